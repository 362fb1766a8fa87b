#include "base/page_address.h"

#include <QUrl>

namespace {

// The value of one character reference starting at text[at] ("&"), with its length; false when the
// text there is not one.
bool reference(const QString& text, qsizetype at, QString* value, qsizetype* length) {
    const qsizetype semi = text.indexOf(QLatin1Char(';'), at + 1);
    if (semi < 0 || semi - at > 12) return false;
    const QString name = text.mid(at + 1, semi - at - 1);
    static const struct {
        const char* name;
        char16_t c;
    } named[] = {{"amp", u'&'}, {"lt", u'<'}, {"gt", u'>'}, {"quot", u'"'}, {"apos", u'\''}};
    for (const auto& n : named) {
        if (name == QLatin1String(n.name)) {
            *value = QChar(n.c);
            *length = semi - at + 1;
            return true;
        }
    }
    if (!name.startsWith(QLatin1Char('#')) || name.size() < 2) return false;
    bool ok = false;
    const bool hex = name[1] == QLatin1Char('x') || name[1] == QLatin1Char('X');
    const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
    // A zero, a surrogate or a value beyond Unicode is no character: the text stays as written.
    if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    const char32_t c = code;
    *value = QString::fromUcs4(&c, 1);
    *length = semi - at + 1;
    return true;
}

bool hasWebScheme(const QString& s) {
    return s.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           s.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

}  // namespace

QString HtmlUnescape(const QString& text) {
    if (!text.contains(QLatin1Char('&'))) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        QString value;
        qsizetype length = 0;
        if (text[i] == QLatin1Char('&') && reference(text, i, &value, &length)) {
            out += value;
            i += length;
        } else {
            out += text[i++];
        }
    }
    return out;
}

QString ResolveAddress(const QString& pageAddress, const QString& ref) {
    const QString r = ref.trimmed();
    if (r.isEmpty()) return {};
    if (hasWebScheme(r)) return r;
    // The page's scheme and authority are taken as written, so an address built from a base keeps the
    // base's spelling: only the parts the reference replaces change.
    const qsizetype schemeEnd = pageAddress.indexOf(QLatin1String("://"));
    if (schemeEnd < 0) return r;
    if (r.startsWith(QLatin1String("//"))) return pageAddress.left(schemeEnd + 1) + r;
    qsizetype pathStart = pageAddress.indexOf(QLatin1Char('/'), schemeEnd + 3);
    const qsizetype queryStart = pageAddress.indexOf(QLatin1Char('?'), schemeEnd + 3);
    if (queryStart >= 0 && (pathStart < 0 || queryStart < pathStart)) pathStart = -1;
    const QString origin = pathStart < 0 ? pageAddress.left(queryStart < 0 ? pageAddress.size() : queryStart)
                                         : pageAddress.left(pathStart);
    if (r.startsWith(QLatin1Char('/'))) return origin + r;
    if (r.startsWith(QLatin1Char('?'))) {
        const qsizetype end = queryStart >= 0 ? queryStart : pageAddress.indexOf(QLatin1Char('#'));
        return (end < 0 ? pageAddress : pageAddress.left(end)) + r;
    }
    // A path relative to the page's folder, with "." and ".." segments: QUrl knows those rules.
    return QUrl(pageAddress).resolved(QUrl(r)).toString(QUrl::FullyEncoded);
}

bool IsWebAddress(const QString& address) {
    if (!hasWebScheme(address)) return false;
    // Blanks and control characters have no place in an address; a pasted text holding some is no
    // address at all rather than one to guess at.
    for (const QChar c : address)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F) return false;
    const QUrl url(address);
    return url.isValid() && !url.host().isEmpty();
}
