/*
 * Reads a site profile from INI text and turns captured text into page addresses. FromText checks
 * that the required keys are present and that Decode and SearchURL are usable, then compiles the
 * Item, Next and Resolve patterns under the match limit, each with its options, and writes the
 * caller's profile only when every check passes. Load adds reading the file and taking the id from
 * its name. FirstPageAddress fills the search address template, and PageAddress, which
 * FindMediaAddress also uses, unescapes, optionally decodes and resolves one capture.
 */
#include "search/site_profile.h"

#include <QFile>
#include <algorithm>

#include "base/ini_file.h"
#include "base/page_address.h"
#include "base/text_utils.h"

namespace {

// The one section every key of a profile is read from.
const QString kSection = QStringLiteral("Site");

// Compiles pattern now (JIT where PCRE2 has it) so that a bad one is reported with the profile, not on
// the first page. The error names the key, PCRE2's own text and the offset in the pattern.
bool compile(const QString& key, const QString& pattern, QRegularExpression::PatternOptions options,
             QRegularExpression& re, QString* error) {
    // The limit goes in front of the pattern, where the engine reads such settings; a profile's own
    // setting can lower it further, never raise it above the engine's default.
    const QString limit = QStringLiteral("(*LIMIT_MATCH=%1)").arg(TSiteProfile::kMatchLimit);
    re = QRegularExpression(limit + pattern, options);
    // The engine's error offset counts the prefix too, so its length is taken off:
    // "(*LIMIT_MATCH=1000000)" is 22 characters, so an error at offset 30 is reported at 8; an
    // error inside the prefix is clamped to 0.
    if (!re.isValid()) {
        *error = QStringLiteral("%1: %2 at offset %3")
                     .arg(key, re.errorString())
                     .arg(std::max<qsizetype>(0, re.patternErrorOffset() - limit.size()));
        return false;
    }
    // Compiles now, with JIT where available, rather than at the first match.
    re.optimize();
    return true;
}

// An empty string gives no options and a repeated letter changes nothing; letters are
// case-sensitive, so "I" is unknown.
bool itemOptions(const QString& letters, QRegularExpression::PatternOptions* options, QString* error) {
    *options = QRegularExpression::NoPatternOption;
    for (const QChar c : letters) {
        if (c == QLatin1Char('i'))
            *options |= QRegularExpression::CaseInsensitiveOption;
        else if (c == QLatin1Char('s'))
            *options |= QRegularExpression::DotMatchesEverythingOption;
        else if (c == QLatin1Char('U'))
            *options |= QRegularExpression::InvertedGreedinessOption;
        else {
            *error = QStringLiteral("ItemOptions: unknown letter '%1' (i, s and U are known)").arg(c);
            return false;
        }
    }
    return true;
}

}  // namespace

bool TSiteProfile::FromText(const QString& text, const QString& id, TSiteProfile& profile, QString* error) {
    QString ignored;
    // Callers may pass no error; messages then go to a local string and are dropped.
    if (!error) error = &ignored;
    IniFile ini;
    ini.setText(text);
    if (!ini.sectionExists(kSection)) {
        *error = QStringLiteral("no [Site] section");
        return false;
    }
    TSiteProfile p;
    p.Id = id;
    // FromText is given text, not a path, so File is kept from the caller's profile; Load sets it
    // on its own.
    p.File = profile.File;
    for (const char* key : {"Name", "SearchURL", "Block", "Item", "Next", "Resolve"}) {
        // A key present but empty counts as missing; all six are checked before any is used, so
        // the first one missing is named.
        if (ini.readString(kSection, QLatin1String(key)).isEmpty()) {
            *error = QStringLiteral("missing key %1").arg(QLatin1String(key));
            return false;
        }
    }
    p.Name = ini.readString(kSection, QStringLiteral("Name"));
    p.BaseURL = ini.readString(kSection, QStringLiteral("BaseURL"));
    while (p.BaseURL.endsWith(QLatin1Char('/'))) p.BaseURL.chop(1);
    p.SearchURL = ini.readString(kSection, QStringLiteral("SearchURL"));
    p.Block = ini.readString(kSection, QStringLiteral("Block"));
    p.Item = ini.readString(kSection, QStringLiteral("Item"));
    p.ItemOptions = ini.readString(kSection, QStringLiteral("ItemOptions"));
    p.Next = ini.readString(kSection, QStringLiteral("Next"));
    p.Resolve = ini.readString(kSection, QStringLiteral("Resolve"));
    // Defaults to "none" and is lower-cased, so "URL" passes as "url".
    p.Decode = ini.readString(kSection, QStringLiteral("Decode"), QStringLiteral("none")).toLower();
    if (p.Decode != QLatin1String("url") && p.Decode != QLatin1String("none")) {
        *error = QStringLiteral("Decode: '%1' is neither url nor none").arg(p.Decode);
        return false;
    }
    if (!p.SearchURL.contains(QLatin1String("%KEYWORDS%"))) {
        *error = QStringLiteral("SearchURL: no %KEYWORDS% in it");
        return false;
    }
    QRegularExpression::PatternOptions options;
    if (!itemOptions(p.ItemOptions, &options, error)) return false;
    if (!compile(QStringLiteral("Item"), p.Item, options, p.ItemPattern, error)) return false;
    // The parser takes each record's address from the url group, so a pattern without it is
    // refused here.
    if (!p.ItemPattern.namedCaptureGroups().contains(QStringLiteral("url"))) {
        *error = QStringLiteral("Item: no group named url");
        return false;
    }
    // Next gets no caseless or lazy option: it runs case-sensitive and greedy.
    if (!compile(QStringLiteral("Next"), p.Next, QRegularExpression::DotMatchesEverythingOption,
                 p.NextPattern, error))
        return false;
    if (!compile(QStringLiteral("Resolve"), p.Resolve,
                 QRegularExpression::CaseInsensitiveOption | QRegularExpression::InvertedGreedinessOption,
                 p.ResolvePattern, error))
        return false;
    for (const auto& [key, re] :
         {std::pair{"Next", &p.NextPattern}, std::pair{"Resolve", &p.ResolvePattern}}) {
        // Both are read through captured(1); captureCount counts named groups too, so a named
        // first group also serves.
        if (re->captureCount() < 1) {
            *error = QStringLiteral("%1: no group 1 to take the address from").arg(QLatin1String(key));
            return false;
        }
    }
    // Reached only when every check passed; on any failure the caller's profile is left as it was.
    profile = std::move(p);
    return true;
}

bool TSiteProfile::Load(const QString& path, TSiteProfile& profile, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot read the file (%1)").arg(f.errorString());
        return false;
    }
    TSiteProfile p;
    p.File = path;
    // The last "/" segment without ".ini" in any case: "profiles/tube.INI" gives "tube". Only "/"
    // is a separator.
    QString id = path.section(QLatin1Char('/'), -1);
    if (id.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive)) id.chop(4);
    // The file's bytes are read as UTF-8.
    if (!FromText(QString::fromUtf8(f.readAll()), id, p, error)) return false;
    profile = std::move(p);
    return true;
}

QString TSiteProfile::FirstPageAddress(const QString& base, const QString& encodedKeywords) const {
    QString address = SearchURL;
    address.replace(QLatin1String("%BASE%"), base);
    // Last, so that keywords holding "%BASE%" (they cannot: every byte but the blank is escaped) stay.
    address.replace(QLatin1String("%KEYWORDS%"), encodedKeywords);
    return address;
}

QString TSiteProfile::PageAddress(const QString& captured, const QString& pageAddress, bool decode) const {
    QString address = HtmlUnescape(captured);
    // Decoding happens only when the caller asks: the result page parser passes false,
    // FindMediaAddress true; unescaping comes first.
    if (decode && Decode == QLatin1String("url")) address = DecodeUrl(address);
    return ResolveAddress(pageAddress, address);
}

QString TSiteProfile::FindMediaAddress(const QString& page, const QString& pageAddress) const {
    // An empty page gives an empty address without running the pattern.
    if (page.isEmpty()) return {};
    const QRegularExpressionMatch m = ResolvePattern.match(page);
    if (!m.hasMatch()) return {};
    return PageAddress(m.captured(1), pageAddress, true);
}
