/*
 * Builds the first layout's results and watch pages, and the search paging that both layouts
 * share. Parse splits the raw query into search words and directive words that change paging or
 * inject faults. SliceResults cuts the catalog's hits into the requested page, and ResultsPage
 * renders that slice with a pager whose links carry the raw query back. WatchPage puts the file
 * address into a percent-encoded format map inside a script, changed by the entry's watch faults.
 * Text fields are HTML-escaped before they go into markup.
 */
#include "site_pages.h"

#include <QRegularExpression>
#include <QUrl>

// Replaces the five characters &, ", ', < and > with references and copies everything else, so Tom
// & "Jerry" becomes Tom &amp; &quot;Jerry&quot;. The reserve only guesses at a few escapes; the
// string grows past it as needed.
QString HtmlEscape(const QString& text) {
    QString s;
    s.reserve(text.size() + 16);
    for (QChar c : text) {
        switch (c.unicode()) {
            case '&':
                s += QLatin1String("&amp;");
                break;
            case '"':
                s += QLatin1String("&quot;");
                break;
            case '\'':
                s += QLatin1String("&#39;");
                break;
            case '<':
                s += QLatin1String("&lt;");
                break;
            case '>':
                s += QLatin1String("&gt;");
                break;
            default:
                s += c;
        }
    }
    return s;
}

QString PercentEncodeAll(const QString& text) {
    // Encodes the UTF-8 bytes, leaving only letters, digits and - . _ ~ unescaped, so the '|',
    // '&', '=', ':' and '/' of a format map all become % escapes.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

TResultsQuery TResultsQuery::Parse(const QString& searchQuery, int page, int perPage, int pages) {
    TResultsQuery q;
    q.Raw = searchQuery;
    // A page below 1 (for example a 0 from a non-numeric parameter) becomes 1.
    q.Page = qMax(1, page);
    q.PerPage = perPage;
    q.Pages = pages;
    // A directive is one whitespace-free word NAME:VALUE. The name is matched case-insensitively,
    // and the value is read with toInt, so "dup:x" counts as 0.
    static const QRegularExpression directive(QStringLiteral("^(\\w+):(.*)$"));
    const QStringList words =
        searchQuery.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& w : words) {
        const QRegularExpressionMatch m = directive.match(w);
        const QString key = m.hasMatch() ? m.captured(1).toLower() : QString();
        const int value = m.hasMatch() ? m.captured(2).toInt() : 0;
        // perpage and pages take only positive values. Otherwise they fall through to the else
        // branch, so "perpage:0" is searched for as an ordinary word, as is any unknown
        // NAME:VALUE.
        if (key == "perpage" && value > 0)
            q.PerPage = value;
        else if (key == "pages" && value > 0)
            q.Pages = value;
        else if (key == "dup")
            q.Duplicate = value != 0;
        else if (key == "broken")
            q.Broken = value;
        else if (key == "zero")
            q.ZeroByte = value != 0;
        else if (key == "status")
            q.Status = value;
        else if (key == "silent")
            q.Silent = value != 0;
        else
            q.Words.append(w);
    }
    return q;
}

TResultsSlice SliceResults(const QVector<const TSiteVideo*>& found, const TResultsQuery& q) {
    TResultsSlice slice;
    // With duplicates every page after the first starts with the last video of the page before.
    const int step = q.Duplicate ? qMax(1, q.PerPage - 1) : q.PerPage;
    int pages = 0;
    for (qsizetype start = 0; start < found.size(); start += step) {
        ++pages;
        // The counting stops at the first page that reaches the end of the hits. With no hits the
        // loop never runs, so the count is 0.
        if (start + q.PerPage >= found.size()) break;
    }
    slice.PageCount = qMin(pages, q.Pages);
    // A page past the end, which includes page 1 of an empty search, returns no videos but still
    // carries the page count.
    if (q.Page > slice.PageCount) return slice;
    const qsizetype start = qsizetype(q.Page - 1) * step;
    for (qsizetype i = start; i < found.size() && i < start + q.PerPage; ++i) slice.Videos.append(found[i]);
    return slice;
}

namespace {

// The text is escaped before the tags are added, so the <b> tags stay markup while the text's own
// '<' does not. A description with no space, or one that starts with a space, is left without
// bold.
QString description(const QString& text) {
    // The first word in bold, so that pages carry tags inside descriptions.
    QString html = HtmlEscape(text);
    const qsizetype blank = html.indexOf(QLatin1Char(' '));
    if (blank > 0) html = QStringLiteral("<b>") + html.left(blank) + QStringLiteral("</b>") + html.mid(blank);
    return html;
}

QString resultBlock(const TSiteVideo& v, bool broken) {
    const QString title = HtmlEscape(v.Title);
    QString b;
    b += QStringLiteral("<div class=\"video-entry\">\n");
    b += QStringLiteral(
             "<div class=\"video-short-title\">\n\t<a id=\"video-short-title-%1\" href=\"/watch?v=%1\" "
             "class=\"video-title-link\"  title=\"%2\" rel=\"nofollow\">%2</a>\n</div>\n")
             .arg(v.Id, title);
    b += QStringLiteral("<div id=\"video-description-%1\"  class=\"video-description\">\n\t%2\n</div>\n")
             .arg(v.Id, description(v.Description));
    b += QStringLiteral(
             "<div class=\"video-facets\">\n\t<span id=\"video-num-views-%1\" "
             "class=\"video-view-count\">%2 views</span>\n</div>\n")
             .arg(v.Id, v.Views);
    // A broken block has no duration and date line.
    if (!broken)
        b += QStringLiteral(
                 "<div><span class=\"hovercard-duration\">%1</span> | "
                 "<span class=\"hovercard-upload-date\">%2</span></div>\n")
                 .arg(HtmlEscape(v.Duration), HtmlEscape(v.Added));
    b += QStringLiteral("</div>\n");
    return b;
}

QString pageLink(const TResultsQuery& q, int page, const QString& text) {
    // The same encoding as the second layout's next link: spaces kept, then turned into '+'.
    QString query = QString::fromLatin1(QUrl::toPercentEncoding(q.Raw, " ")).replace(' ', '+');
    return QStringLiteral(
               "<a href='/results?search_query=%1&search_type=&aq=f&page=%2' class=\"pagerNotCurrent\" "
               "rel=\"nofollow\">%3</a>\n")
        .arg(query, QString::number(page), text);  // one pass: the query holds "%" escapes
}

QString pager(const TResultsQuery& q, int pageCount) {
    // With fewer than two pages there is no pager at all. Otherwise the current page is a plain
    // span between links.
    if (pageCount < 2) return {};
    QString p = QStringLiteral("<div class=\"yt-uix-pager\">\n");
    if (q.Page > 1) p += pageLink(q, q.Page - 1, QStringLiteral("&laquo; Previous"));
    for (int i = 1; i <= pageCount; ++i) {
        if (i == q.Page)
            p += QStringLiteral("<span class=\"pagerCurrent\">%1</span>\n").arg(i);
        else
            p += pageLink(q, i, QString::number(i));
    }
    if (q.Page < pageCount) p += pageLink(q, q.Page + 1, QStringLiteral("Next &raquo;"));
    p += QStringLiteral("</div>\n");
    return p;
}

}  // namespace

std::string ResultsPage(const TResultsQuery& q, const TResultsSlice& slice) {
    // The escaped query goes into both the title and the input's value attribute.
    const QString escaped = HtmlEscape(q.Raw);
    QString head =
        QStringLiteral(
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>Zenbrook test site - %1</title>\n"
            "</head><body>\n<form action=\"/results\" method=\"get\"><input name=\"search_query\" "
            "value=\"%1\"></form>\n<div id=\"search-results\">\n")
            .arg(escaped);
    if (slice.Videos.isEmpty())
        head += QStringLiteral("<p class=\"no-results\">No videos found for %1</p>\n").arg(escaped);
    std::string page = head.toStdString();
    // The page is assembled as a std::string from here on. The first q.Broken blocks (none if
    // Broken is 0 or negative) lose their duration line, and with ZeroByte a NUL byte follows the
    // first block.
    for (qsizetype i = 0; i < slice.Videos.size(); ++i) {
        page += resultBlock(*slice.Videos[i], i < q.Broken).toStdString();
        if (i == 0 && q.ZeroByte) page.push_back('\0');
    }
    // The footer repeats the requested page even past the end, so a request for page 5 of a 3-page
    // search reads "Page 5 of 3".
    page += QStringLiteral("</div>\n%1<div id=\"footer\">Page %2 of %3</div>\n</body></html>\n")
                .arg(pager(q, slice.PageCount), QString::number(q.Page), QString::number(slice.PageCount))
                .toStdString();
    return page;
}

std::string WatchPage(const TSiteVideo& v, const QString& base, const QString& fileAddress) {
    // An explicit fileAddress replaces the base + /get_video address in all three map entries.
    const QString file =
        fileAddress.isEmpty() ? base + QStringLiteral("/get_video?video_id=") + v.Id : fileAddress;
    // The map has three comma-separated entries of the form N|address. The first two append their
    // own fmt parameter, and the last uses the address as it is. The whole map is percent-encoded
    // as a single value below.
    const QString map = QStringLiteral("34|%1&fmt=34,18|%1&fmt=18,5|%1").arg(file);
    const QString key = v.Watch.UpperKey ? QStringLiteral("FMT_URL_MAP") : QStringLiteral("fmt_url_map");
    std::string page = QStringLiteral(
                           "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>%1</title>\n"
                           "</head><body>\n<h1 id=\"watch-headline-title\">%1</h1>\n"
                           "<div id=\"watch-player-div\"></div>\n")
                           .arg(HtmlEscape(v.Title))
                           .toStdString();
    // The NUL byte goes in after the conversion to std::string, so it sits between the heading
    // block and the script.
    if (v.Watch.ZeroByte) page.push_back('\0');
    QString script = QStringLiteral(
                         "<script type=\"text/javascript\">\nvar swfArgs = {\"video_id\": \"%1\", "
                         "\"t\": \"vjVQa1PpcFN\", \"%2\": \"%3\", \"length_seconds\": \"5\"};\n")
                         .arg(v.Id, key, PercentEncodeAll(map));
    // A second variable with the lowercase key follows the first one and points at another video
    // id, so a parser that takes the last match would get the wrong address.
    if (v.Watch.SecondKey)
        script +=
            QStringLiteral("var other = {\"fmt_url_map\": \"%1\"};\n")
                .arg(PercentEncodeAll(QStringLiteral("5|%1/get_video?video_id=wrongkey&fmt=5").arg(base)));
    script += QStringLiteral("</script>\n<div id=\"watch-description\">%1</div>\n</body></html>\n")
                  .arg(HtmlEscape(v.Description));
    page += script.toStdString();
    return page;
}
