#include "base/text_utils.h"

#include "base/file_utils.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>

#include <iconv.h>

namespace {

// The page patterns are written for an engine whose dot also matches line breaks by default.
QRegularExpression greedyPattern(const char* pattern) {
    return QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::DotMatchesEverythingOption);
}

int hexValue(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// The value of the (at most) two characters after a "%", or -1 when they are not an escape. A second
// character that is a blank leaves the first one alone as the value.
int escapeValue(const QString& digits) {
    if (digits.size() < 2) return -1;
    const int hi = hexValue(digits[0]);
    if (hi < 0) return -1;
    if (digits[1] == QLatin1Char(' ')) return hi;
    const int lo = hexValue(digits[1]);
    return lo < 0 ? -1 : hi * 16 + lo;
}

QString iconvDecode(const QByteArray& bytes, const char* charset, bool* ok) {
    *ok = false;
    iconv_t cd = iconv_open("UTF-16LE", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    QByteArray out(bytes.size() * 4 + 4, Qt::Uninitialized);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char* dst = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != size_t(-1)) break;
        if (errno != EILSEQ && errno != EINVAL) break;
        // A byte the code page does not define becomes U+FFFD, as the UTF-8 decoder does.
        if (outLeft < 2) break;
        *dst++ = char(0xFD);
        *dst++ = char(0xFF);
        outLeft -= 2;
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    *ok = true;
    const qsizetype produced = qsizetype(dst - out.data()) / 2;
    return QString(reinterpret_cast<const QChar*>(out.constData()), produced);
}

}  // namespace

QString TrimBlanksAndControls(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() <= ' ') ++begin;
    while (end > begin && text[end - 1].unicode() <= ' ') --end;
    return text.mid(begin, end - begin);
}

QString CleanHtmlText(const QString& text) {
    static const QRegularExpression tags = greedyPattern(R"(<[^<>]+>)");
    static const QRegularExpression blanks = greedyPattern(R"((\s+|&nbsp;))");
    // Runs on every field of every search result: the steps that are plain characters or plain texts go
    // without the regular expression engine, and a step that cannot match is skipped.
    QString s = text;
    if (s.contains(QLatin1Char('<'))) s.replace(tags, QString());
    static const QString pathChars = QStringLiteral("\\/:*?\"<>|");
    for (qsizetype i = 0; i < s.size(); ++i)
        if (pathChars.contains(s.at(i))) s[i] = QLatin1Char('_');
    if (s.contains(QLatin1Char('&'))) {
        s.replace(QLatin1String("&amp;"), QLatin1String("&"));
        s.replace(QLatin1String("&quot;"), QLatin1String("\""));
        s.replace(QLatin1String("&#39;"), QLatin1String("'"));
    }
    s.replace(blanks, QStringLiteral(" "));
    return TrimBlanksAndControls(s);
}

QString TitleToFileName(const QString& text) {
    static const QRegularExpression removed = greedyPattern(R"([\\/:\*\?""<>\|\-\(\)\\.])");
    QString s = text;
    s.replace(removed, QString());
    // A title becomes a file name: the rules for every name from outside apply as well.
    return CleanFileName(s);
}

QString FileNameFromUrl(const QString& url) {
    // "$" here means the very end of the address; \z says so (a plain "$" would also match before a
    // final line break).
    static const QRegularExpression name = greedyPattern(R"(([^\\/&?:\*\?""<>\|\(\)]*.\.\w{2,4}\z))");
    const QRegularExpressionMatch m = name.match(url);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString DecodeUrl(const QString& url) {
    QString s = url;
    qsizetype from = 0;
    for (;;) {
        const qsizetype pos = s.indexOf(QLatin1Char('%'), from);
        if (pos < 0) break;
        if (pos == s.size() - 1) {
            s.chop(1);
            from = 0;
            continue;
        }
        const QString digits = s.mid(pos + 1, 2);
        const int value = escapeValue(digits);
        if (value < 0) {
            from = pos + 1;  // not an escape: it stays, the search goes on after it
            continue;
        }
        // Each escape is one character with the byte's value; every copy of it anywhere is replaced, and
        // the search starts over so that an escape which produced "%" is decoded in a later pass.
        s.replace(QLatin1Char('%') + digits, QString(QChar(ushort(value))));
        from = 0;
    }
    static const QString http = QStringLiteral("http://");
    const qsizetype last = s.lastIndexOf(http);
    if (last >= 0) s = http + s.mid(last + http.size());
    return s;
}

QString ProfileExtension(const QString& caption) {
    const qsizetype paren = caption.indexOf(QLatin1Char('('));
    const QString head = paren < 0 ? caption : caption.left(paren);
    return QLatin1Char('.') + TrimBlanksAndControls(head);
}

void RandomLetters(int count, QString& text) {
    if (count <= 0) return;
    QString s;
    s.reserve(count);
    for (int i = 0; i < count; ++i) s += QChar(ushort('a' + QRandomGenerator::global()->bounded(26)));
    text = s;
}

QString DecodeCodePage(const QByteArray& bytes, int codePage) {
    switch (codePage) {
        case 0:
        case 65001:
            return QString::fromUtf8(bytes);
        case 28591:
            return QString::fromLatin1(bytes);
        case 1200:
            return QStringDecoder(QStringConverter::Utf16LE).decode(bytes);
        case 1201:
            return QStringDecoder(QStringConverter::Utf16BE).decode(bytes);
        default:
            break;
    }
    const QByteArray charset = QByteArray("CP") + QByteArray::number(codePage);
    bool ok = false;
    const QString text = iconvDecode(bytes, charset.constData(), &ok);
    return ok ? text : QString::fromUtf8(bytes);
}
