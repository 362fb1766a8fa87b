#pragma once

#include "site_catalog.h"

#include <string>

// The page layout of the video site: result pages and watch pages.

// How a result page is asked for: the words of the query and the directives among them
// ("perpage:5", "pages:2", "dup:1", "broken:2", "zero:1", "status:404", "silent:1").
struct TResultsQuery {
    QStringList Words;  // search words without the directives
    QString Raw;        // the search_query value as received (decoded)
    int Page = 1;
    int PerPage = 10;
    int Pages = 5;
    bool Duplicate = false;  // the last video of a page is also the first of the next one
    int Broken = 0;          // the first N blocks of the page lack their duration line
    bool ZeroByte = false;   // a zero byte after the first block
    int Status = 0;
    bool Silent = false;

    static TResultsQuery Parse(const QString& searchQuery, int page, int perPage, int pages);
};

// The videos of one page (indices into found) and whether a next page exists.
struct TResultsSlice {
    QVector<const TSiteVideo*> Videos;
    int PageCount = 0;
};
TResultsSlice SliceResults(const QVector<const TSiteVideo*>& found, const TResultsQuery& q);

std::string ResultsPage(const TResultsQuery& q, const TResultsSlice& slice);

// A watch page whose "fmt_url_map" value holds several percent-encoded addresses separated by
// encoded commas; the last one is the file at base + "/get_video?video_id=ID", or fileAddress when given.
std::string WatchPage(const TSiteVideo& v, const QString& base, const QString& fileAddress = {});

QString HtmlEscape(const QString& text);
// Every byte other than letters, digits and "-_.~" as %XX (upper case).
QString PercentEncodeAll(const QString& text);
