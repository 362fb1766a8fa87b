/*
 * Serves the second page layout and the embedding pages of other sites. Each route takes an id
 * from its path, looks it up in the catalog, answers 404 through notFound when there is no entry,
 * and otherwise fills an HTML template with Qt's arg. The results route reuses
 * TResultsQuery::Parse and SliceResults from site_pages, so its paging and directive words follow
 * the same rules as the first layout. The watch and embedding pages name the file at /get_video in
 * several address forms (protocol-relative from the Host header, relative, root-relative,
 * absolute), so a client has to resolve each one against the page address.
 */
#include "site_layout2.h"

#include "site_pages.h"

#include <QString>

namespace {

// The Host header as the client sent it; httplib gives an empty string when it is missing, and the
// addresses built from it then start with "//" followed directly by the path.
std::string host(const httplib::Request& req) {
    return req.get_header_value("Host");
}

void notFound(httplib::Response& res) {
    res.status = 404;
    res.set_content("<html><body><h1>404 Not Found</h1></body></html>\n", "text/html");
}

// One result item. Id and Views go in as they are, while the other texts pass through HtmlEscape.
// All six values are filled in one multi-argument arg call, so a '%' inside a title is never read
// as a placeholder.
QString item(const TSiteVideo& v) {
    // The title and the views sit in other elements than in the first layout, the watch address is
    // relative to the result page and carries "&amp;".
    return QStringLiteral(
               "<li class=\"clip\">\n  <h3><a href=\"watch/%1?from=search&amp;rank=1\">%2</a></h3>\n"
               "  <p class=\"about\">%3</p>\n  <span class=\"plays\">%4 plays</span>\n"
               "  <time class=\"length\">%5</time> <em class=\"when\">%6</em>\n</li>\n")
        .arg(v.Id, HtmlEscape(v.Title), HtmlEscape(v.Description), v.Views, HtmlEscape(v.Duration),
             HtmlEscape(v.Added));
}

std::string resultsPage(const httplib::Request& req, const TSiteCatalog& catalog, int perPage, int pages) {
    const QString raw = QString::fromStdString(req.get_param_value("q"));
    // A missing "p" means page 1. A non-numeric value gives 0 from atoi, and Parse raises any
    // value below 1 to 1.
    const int page = req.has_param("p") ? std::atoi(req.get_param_value("p").c_str()) : 1;
    // Directive words in q, such as perpage:5 or pages:2, can override the route's perPage and
    // pages.
    const TResultsQuery q = TResultsQuery::Parse(raw, page, perPage, pages);
    const TResultsSlice slice = SliceResults(catalog.Search(q.Words), q);
    QString html = QStringLiteral(
                       "<!doctype html>\n<html><head><title>Results for %1</title></head><body>\n"
                       "<ul class=\"results\">\n")
                       .arg(HtmlEscape(raw));
    for (const TSiteVideo* v : slice.Videos) html += item(*v);
    html += QStringLiteral("</ul>\n<nav class=\"pages\">");
    // The "More" link appears only while a later page exists. For example, 25 hits with 10 per
    // page give PageCount 3, so page 3 gets no link.
    if (q.Page < slice.PageCount) {
        // The raw query, directives included, is encoded with spaces kept and then turned into '+'
        // (so "cat video" becomes cat+video). The next page therefore repeats the same search and
        // the same directives.
        const QString query = QString::fromLatin1(QUrl::toPercentEncoding(raw, " ")).replace(' ', '+');
        html += QStringLiteral("<a rel=\"next\" href=\"search?q=%1&amp;p=%2\">More</a>")
                    .arg(query)
                    .arg(q.Page + 1);
    }
    html += QStringLiteral("</nav>\n</body></html>\n");
    return html.toStdString();
}

// number: the entry's place in the catalog, from 1 (zbv00000001 is 1): odd ones get a protocol-relative
// address, even ones a relative one.
std::string watchPage(const httplib::Request& req, const TSiteVideo& v, int number) {
    // Resolved against /v2/watch/ID, the even form "../../get_video" leads to /get_video. Its
    // "&amp;" becomes a plain '&' once the attribute is decoded.
    const QString stream =
        number % 2 == 1
            ? QStringLiteral("//%1/get_video?video_id=%2").arg(QString::fromStdString(host(req)), v.Id)
            : QStringLiteral("../../get_video?video_id=%1&amp;from=v2").arg(v.Id);
    return QStringLiteral(
               "<!doctype html>\n<html><head><title>%1 - second layout</title></head><body>\n"
               "<h2 class=\"headline\">%1</h2>\n<div class=\"player\" data-stream=\"%2\"></div>\n"
               "</body></html>\n")
        .arg(HtmlEscape(v.Title), stream)
        .toStdString();
}

// A page of some other site with the video declared as form says; empty for an unknown form.
QString embeddingPage(const QString& form, const TSiteVideo& v, const std::string& hostName) {
    const QString title = HtmlEscape(v.Title);
    // Always http, with the host taken from the request, so the address points back at whichever
    // host and port the client used.
    const QString absolute =
        QStringLiteral("http://%1/get_video?video_id=%2").arg(QString::fromStdString(hostName), v.Id);
    QString head, body;
    if (form == QLatin1String("og")) {
        head = QStringLiteral(
                   "<meta property=\"og:title\" content=\"%1\">\n"
                   "<meta property=\"og:video\" content=\"/get_video?video_id=%2&amp;via=og\">\n")
                   .arg(title, v.Id);
    } else if (form == QLatin1String("og-secure")) {
        // Single-quoted attributes here, unlike the other forms.
        head = QStringLiteral("<meta property='og:video:secure_url' content='%1'>\n").arg(absolute);
    } else if (form == QLatin1String("twitter")) {
        head = QStringLiteral("<meta name=\"twitter:player:stream\" content=\"%1\">\n").arg(absolute);
    } else if (form == QLatin1String("video")) {
        body = QStringLiteral("<video controls src=\"//%1/get_video?video_id=%2\"></video>\n")
                   .arg(QString::fromStdString(hostName), v.Id);
    } else if (form == QLatin1String("source")) {
        // From /any/source/ID, "../../" climbs back to the root. The type attribute comes from the
        // entry's ContentType without escaping.
        body = QStringLiteral(
                   "<video controls>\n  <source src=\"../../get_video?video_id=%1\" type=\"%2\">\n"
                   "</video>\n")
                   .arg(v.Id, v.ContentType);
    } else if (form == QLatin1String("jsonld")) {
        head =
            QStringLiteral(
                "<script type=\"application/ld+json\">{\"@context\": \"https://schema.org\", \"@graph\": ["
                "{\"@type\": \"WebPage\", \"name\": \"%1\"}, {\"@type\": \"VideoObject\", \"name\": \"%1\", "
                "\"contentUrl\": \"%2\"}]}</script>\n")
                .arg(title, absolute);
    } else if (form == QLatin1String("hls")) {
        // The local site's plain HLS stream (site_hls.cpp), as a page of a streaming site declares it.
        head = QStringLiteral("<meta property=\"og:title\" content=\"%1 (stream)\">\n").arg(title);
        // The same stream address for every entry: only the title depends on v.
        body = QStringLiteral(
            "<video controls>\n  <source src=\"/hls/plain/master.m3u8\" "
            "type=\"application/x-mpegURL\">\n</video>\n");
    } else if (form != QLatin1String("none")) {
        // An unknown form gives an empty page, which the route answers with 404. "none" falls
        // through with an empty head and body, giving a page with no video in it.
        return {};
    }
    return QStringLiteral(
               "<!doctype html>\n<html><head><title>%1 | an embedding page</title>\n%2</head><body>\n"
               "<article><p>A page with a video in it.</p>\n%3</article>\n</body></html>\n")
        .arg(title, head, body);
}

}  // namespace

// The handlers keep a reference to catalog, so it has to outlive the server. perPage and pages are
// copied.
void AddLayout2Routes(httplib::Server& server, const TSiteCatalog& catalog, int perPage, int pages) {
    using Req = const httplib::Request&;
    using Res = httplib::Response&;
    server.Get("/v2/search", [&catalog, perPage, pages](Req req, Res res) {
        res.set_content(resultsPage(req, catalog, perPage, pages), "text/html; charset=utf-8");
    });
    server.Get(R"(/v2/watch/([A-Za-z0-9_-]+))", [&catalog](Req req, Res res) {
        const TSiteVideo* v = catalog.Find(QString::fromStdString(req.matches[1].str()));
        if (!v) return notFound(res);
        // The number passed on is the entry's offset in Videos() plus one, which decides which
        // address form watchPage uses.
        res.set_content(watchPage(req, *v, int(v - catalog.Videos().data()) + 1), "text/html; charset=utf-8");
    });
    // The extension must be lowercase letters or digits. Only the id is captured, so the extension
    // does not affect the answer.
    server.Get(R"(/v2/file/([A-Za-z0-9_-]+)\.[a-z0-9]+)", [&catalog](Req req, Res res) {
        const TSiteVideo* v = catalog.Find(QString::fromStdString(req.matches[1].str()));
        if (!v) return notFound(res);
        // A redirection with no body. The id is echoed from the catalog entry, not from the
        // request path.
        res.status = 302;
        res.set_header("Location", "/get_video?video_id=" + v->Id.toStdString());
    });
    server.Get(R"(/any/([a-z-]+)/([A-Za-z0-9_-]+))", [&catalog](Req req, Res res) {
        const TSiteVideo* v = catalog.Find(QString::fromStdString(req.matches[2].str()));
        // An unknown id and an unknown form both end in the empty-page check below and get the
        // same 404.
        const QString page =
            v ? embeddingPage(QString::fromStdString(req.matches[1].str()), *v, host(req)) : QString();
        if (page.isEmpty()) return notFound(res);
        res.set_content(page.toStdString(), "text/html; charset=utf-8");
    });
}
