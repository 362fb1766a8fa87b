#pragma once

// Result pages in the site's layout, built in memory for the parser's tests and benchmark.

#include <QString>

#include <memory>

#include "search/site_profile.h"

struct TPageVideo {
    QString Id, Title, Description, Views, Duration, Added;
};

// What a block lacks when it is cut off.
enum class TCut { None, Duration, Views, Description };

inline TPageVideo PageVideo(int i) {
    const QString n = QString::number(i);
    return {QStringLiteral("id%1").arg(i, 8, 10, QLatin1Char('0')),
            QStringLiteral("Video ") + n,
            QStringLiteral("About <b>video</b> ") + n,
            QString::number(1000 + i),
            QStringLiteral("%1:%2").arg(i % 60).arg(i % 60, 2, 10, QLatin1Char('0')),
            QStringLiteral("%1 days ago").arg(i)};
}

// padding: extra description text, to make big pages out of few blocks.
inline QString ResultBlock(const TPageVideo& v, TCut cut = TCut::None, const QString& padding = {}) {
    QString b = QStringLiteral("<div class=\"video-entry\">\n");
    b += QStringLiteral(
             "<div class=\"video-short-title\">\n\t<a id=\"video-short-title-%1\" href=\"/watch?v=%1\" "
             "class=\"video-title-link\"  title=\"%2\" rel=\"nofollow\">%2</a>\n</div>\n")
             .arg(v.Id, v.Title);
    if (cut != TCut::Description)
        b +=
            QStringLiteral("<div id=\"video-description-%1\"  class=\"video-description\">\n\t%2%3\n</div>\n")
                .arg(v.Id, v.Description, padding);
    if (cut != TCut::Views)
        b += QStringLiteral(
                 "<div class=\"video-facets\">\n\t<span id=\"video-num-views-%1\" "
                 "class=\"video-view-count\">%2 views</span>\n</div>\n")
                 .arg(v.Id, v.Views);
    if (cut != TCut::Duration)
        b += QStringLiteral(
                 "<div><span class=\"hovercard-duration\">%1</span> | "
                 "<span class=\"hovercard-upload-date\">%2</span></div>\n")
                 .arg(v.Duration, v.Added);
    b += QStringLiteral("</div>\n");
    return b;
}

inline QString PageHead() {
    return QStringLiteral(
        "<!DOCTYPE html>\n<html><head><title>results</title></head><body>\n"
        "<div id=\"search-results\">\n");
}

inline QString PageTail() {
    return QStringLiteral("</div>\n<div id=\"footer\">the end</div>\n</body></html>\n");
}

// count blocks that lack their duration line, each padded to about blockBytes.
inline QString TruncatedPage(int count, int blockBytes) {
    QString page = PageHead();
    const QString padding(qMax(0, blockBytes - 600), QLatin1Char('x'));
    for (int i = 0; i < count; ++i) page += ResultBlock(PageVideo(i), TCut::Duration, padding);
    return page + PageTail();
}

// A profile whose item pattern backtracks without end on a run of letters (nested alternatives), and a
// page of `blocks` such runs of `letters` letters each: about 3 ms a block at 24 letters, past the match
// limit at 28 and more.
inline std::shared_ptr<const TSiteProfile> BacktrackingProfile() {
    auto profile = std::make_shared<TSiteProfile>();
    QString error;
    if (!TSiteProfile::FromText(QStringLiteral("[Site]\nName=Backtracking\nSearchURL=%BASE%/r?q=%KEYWORDS%\n"
                                               "Block=<li>\nItem=<li>(?<url>(\\w|\\w\\w)+\\d)\n"
                                               "Next=<a rel=\"next\" href=\"([^\"]*)\"\n"
                                               "Resolve=src=\"([^\"]*)\"\n"),
                                QStringLiteral("backtracking"), *profile, &error))
        qFatal("%s", qPrintable(error));
    return profile;
}
inline QString LetterBlocks(int blocks, int letters) {
    QString page = QStringLiteral("<ul>\n");
    for (int i = 0; i < blocks; ++i)
        page += QStringLiteral("<li>") + QString(letters, QLatin1Char('a')) + QStringLiteral("</li>\n");
    return page + QStringLiteral("</ul>\n");
}
