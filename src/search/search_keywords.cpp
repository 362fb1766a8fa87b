/*
 * Turns typed keywords into the text the site's search query takes, escaping byte by byte, and
 * builds the first result page address by filling in the SearchURL of the profile in use.
 */
#include "search/search_keywords.h"

#include "base/text_utils.h"
#include "search/site_profiles.h"

QString EncodeKeywords(const QString& keywords) {
    const QByteArray bytes = TrimBlanksAndControls(keywords).toUtf8();
    static const char hex[] = "0123456789abcdef";
    QString out;
    // At most three characters per byte, the length of one "%xx".
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x20) {
            out += QLatin1Char('+');
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0x0f]);
        }
    }
    return out;
}

QString FirstPageAddress(const QString& baseUrl, const QString& encodedKeywords) {
    return SiteProfiles::Current()->FirstPageAddress(baseUrl, encodedKeywords);
}
