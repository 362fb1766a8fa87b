/*
 * Finds the video a page declares by scanning its HTML with regular expressions, not a parser.
 * FindEmbeddedVideo tries meta tags, then the src of video and source tags, then JSON-LD script
 * blocks, and stops at the first usable address. Each candidate is resolved against the page
 * address and kept only when IsWebAddress accepts it. A title is looked up only once an address is
 * found. Two small tests decide whether an address or an answer's Content-Type means media to
 * download as it is.
 */
#include "download/embedded_video.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include "base/page_address.h"
#include "base/text_utils.h"

namespace {

using TAttributes = QList<QPair<QString, QString>>;

// The attributes of one start tag's inside ("meta property=\"og:video\" content='...'"), names in lower
// case, values as written (quoted or not).
TAttributes attributes(QStringView tag) {
    // Group 1 is the name and exactly one of groups 2 to 4 holds the value: double-quoted,
    // single-quoted or bare.
    static const QRegularExpression re(
        QStringLiteral(R"re(([A-Za-z_:][-A-Za-z0-9_:.]*)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re"));
    TAttributes list;
    for (auto it = re.globalMatch(tag); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Group 2 is taken first and replaced when group 3 or 4 took part; a group that did not
        // take part starts at -1. For content='x', group 3 gives "x".
        QString value = m.captured(2);
        if (m.capturedStart(3) >= 0) value = m.captured(3);
        if (m.capturedStart(4) >= 0) value = m.captured(4);
        list.append({m.captured(1).toLower(), value});
    }
    return list;
}

QString attribute(const TAttributes& list, const char* name) {
    // The first attribute of that name wins. Names were lower-cased, so the name asked for must be
    // lower case too.
    for (const auto& [n, v] : list)
        if (n == QLatin1String(name)) return v;
    return {};
}

// Every start tag of one element name in the page, with its attributes.
QList<TAttributes> tags(const QString& page, const char* name) {
    // The \b stops "<meta" from matching "<metadata", and the match is case-insensitive, so
    // "<META" counts.
    const QRegularExpression re(QStringLiteral("<%1\\b([^>]*)>").arg(QLatin1String(name)),
                                QRegularExpression::CaseInsensitiveOption);
    QList<TAttributes> list;
    for (auto it = re.globalMatch(page); it.hasNext();) list.append(attributes(it.next().capturedView(1)));
    return list;
}

QString webAddress(const QString& value, const QString& pageAddress) {
    // The value is trimmed and HTML-unescaped before resolution, so "&amp;" in a query becomes
    // "&".
    const QString address = ResolveAddress(pageAddress, HtmlUnescape(value.trimmed()));
    return IsWebAddress(address) ? address : QString();
}

QString metaVideo(const QList<TAttributes>& metas, const QString& pageAddress) {
    // The keys are tried in priority order, each against every meta tag. An og:video:secure_url
    // anywhere in the page beats an earlier og:video.
    for (const char* key : {"og:video:secure_url", "og:video", "og:video:url", "twitter:player:stream"}) {
        for (const TAttributes& m : metas) {
            // The property attribute is used when it is non-empty, else name, so Twitter's name=
            // tags are found too.
            const QString name =
                attribute(m, "property").isEmpty() ? attribute(m, "name") : attribute(m, "property");
            if (name.compare(QLatin1String(key), Qt::CaseInsensitive) != 0) continue;
            const QString address = webAddress(attribute(m, "content"), pageAddress);
            if (!address.isEmpty()) return address;
        }
    }
    return {};
}

QString srcOf(const QString& page, const char* element, const QString& pageAddress) {
    for (const TAttributes& t : tags(page, element)) {
        const QString address = webAddress(attribute(t, "src"), pageAddress);
        if (!address.isEmpty()) return address;
    }
    return {};
}

bool isVideoObject(const QJsonObject& o) {
    const QJsonValue type = o.value(QStringLiteral("@type"));
    // @type may be a single string or an array of types.
    if (type.isString()) return type.toString() == QLatin1String("VideoObject");
    for (const QJsonValue& t : type.toArray())
        if (t.toString() == QLatin1String("VideoObject")) return true;
    return false;
}

// The contentUrl of the first VideoObject anywhere in a JSON-LD value (its @graph and nested objects
// included); depth keeps a hostile nesting from running deep.
QString contentUrl(const QJsonValue& v, int depth) {
    // Values nested deeper than 16 levels are not searched and give an empty result.
    if (depth > 16) return {};
    if (v.isArray()) {
        for (const QJsonValue& item : v.toArray()) {
            const QString found = contentUrl(item, depth + 1);
            if (!found.isEmpty()) return found;
        }
        return {};
    }
    if (!v.isObject()) return {};
    const QJsonObject o = v.toObject();
    // A VideoObject whose contentUrl is not a string is still searched through its children.
    if (isVideoObject(o) && o.value(QStringLiteral("contentUrl")).isString())
        return o.value(QStringLiteral("contentUrl")).toString();
    for (const QJsonValue& child : o) {
        const QString found = contentUrl(child, depth + 1);
        if (!found.isEmpty()) return found;
    }
    return {};
}

QString jsonLdVideo(const QString& page, const QString& pageAddress) {
    static const QRegularExpression re(
        QStringLiteral(R"re(<script\b[^>]*type\s*=\s*["']?application/ld\+json["']?[^>]*>(.*?)</script>)re"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    for (auto it = re.globalMatch(page); it.hasNext();) {
        // The script blocks are tried in page order, and the first that yields a web address wins.
        const QJsonDocument doc = QJsonDocument::fromJson(it.next().captured(1).toUtf8());
        const QJsonValue root = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
        // JSON strings carry no HTML references; only the resolution against the page applies.
        const QString address = ResolveAddress(pageAddress, contentUrl(root, 0).trimmed());
        if (IsWebAddress(address)) return address;
    }
    return {};
}

QString pageTitle(const QString& page, const QList<TAttributes>& metas) {
    for (const TAttributes& m : metas) {
        // Only property="og:title" counts here. An og:title that cleans to empty text falls back
        // to the title element.
        if (attribute(m, "property").compare(QLatin1String("og:title"), Qt::CaseInsensitive) == 0) {
            const QString title = CleanHtmlText(attribute(m, "content"));
            if (!title.isEmpty()) return title;
        }
    }
    static const QRegularExpression re(
        QStringLiteral("<title[^>]*>(.*?)</title>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // The lazy match takes the first title element and may span lines.
    const QRegularExpressionMatch m = re.match(page);
    return m.hasMatch() ? CleanHtmlText(m.captured(1)) : QString();
}

}  // namespace

TEmbeddedVideo FindEmbeddedVideo(const QString& page, const QString& pageAddress) {
    TEmbeddedVideo v;
    // An empty page gives an empty address and an empty title.
    if (page.isEmpty()) return v;
    const QList<TAttributes> metas = tags(page, "meta");
    v.Address = metaVideo(metas, pageAddress);
    if (v.Address.isEmpty()) v.Address = srcOf(page, "video", pageAddress);
    if (v.Address.isEmpty()) v.Address = srcOf(page, "source", pageAddress);
    if (v.Address.isEmpty()) v.Address = jsonLdVideo(page, pageAddress);
    // The title is looked up only when an address was found.
    if (!v.Address.isEmpty()) v.Title = pageTitle(page, metas);
    return v;
}

bool IsMediaAddress(const QString& url) {
    // Only the lower-cased path is checked, so "/a.MP4?x=1" counts as media: its path is "/a.mp4".
    const QString path = QUrl(url).path().toLower();
    static const char* const extensions[] = {".mp4", ".m4v",  ".mov",  ".flv", ".webm", ".mkv", ".avi",
                                             ".wmv", ".3gp",  ".ogv",  ".ogg", ".mp3",  ".m4a", ".aac",
                                             ".wav", ".opus", ".flac", ".ts",  ".m3u8"};
    for (const char* e : extensions)
        if (path.endsWith(QLatin1String(e))) return true;
    return false;
}

bool IsPageContentType(const QByteArray& contentType) {
    // For "text/html; charset=utf-8" the type is "text/html". An empty header leaves one empty
    // part, so first() always has a value, and that empty type counts as a page.
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type.isEmpty() || type.startsWith("text/") || type == "application/xhtml+xml";
}
