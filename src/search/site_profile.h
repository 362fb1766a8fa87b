#pragma once

#include <QRegularExpression>
#include <QString>

// A site profile: how one video site's pages are read. An INI file with one section [Site]:
//
//   Name         shown in the Settings page and by zenbrook-cli sites
//   BaseURL      the site's default address (config.ini's [Site] BaseURL wins when set)
//   SearchURL    the first result page; %BASE% and %KEYWORDS% are replaced
//   Block        literal text that starts each result block (the item pattern reads one block at a time)
//   Item         pattern with the named groups url (required), title, description, views, time, date
//   ItemOptions  letters: i caseless, s dot matches line breaks, U lazy quantifiers
//   Next         pattern whose group 1 is the next result page's address
//   Resolve      pattern whose group 1, on a watch page, is the media address
//   Decode       url (percent-decode until stable) or none
//
// Next runs case-sensitive, greedy, the dot matching line breaks; Resolve caseless with lazy quantifiers.
// Every pattern is compiled (and JIT-compiled) when the profile is read, so a bad one is found then, and
// runs under kMatchLimit: a match that would need more gives up (the match is not valid).
struct TSiteProfile {
    // The engine's steps one match of a pattern may take (a tenth of its own default): what a pattern
    // that backtracks without end can cost on one result block, or on a whole page for Next and Resolve.
    static constexpr int kMatchLimit = 1000000;

    QString Id;    // the file name without ".ini"
    QString File;  // where it was read from
    QString Name;
    QString BaseURL;  // no trailing "/"
    QString SearchURL;
    QString Block;
    QString Item;
    QString ItemOptions;
    QString Next;
    QString Resolve;
    QString Decode;  // "url" or "none"

    QRegularExpression ItemPattern;
    QRegularExpression NextPattern;
    QRegularExpression ResolvePattern;

    // Reads a profile from INI text; false with the reason in error ("Item: missing closing parenthesis
    // at offset 12", "missing key SearchURL") when a key is missing or wrong or a pattern does not compile.
    static bool FromText(const QString& text, const QString& id, TSiteProfile& profile, QString* error);
    // The same from a file; a file that cannot be read is reported too.
    static bool Load(const QString& path, TSiteProfile& profile, QString* error);

    // The search's first result page for base (no trailing "/") and keywords already encoded.
    QString FirstPageAddress(const QString& base, const QString& encodedKeywords) const;
    // Resolve's group 1 on a watch page, HTML-unescaped, decoded as Decode says and resolved against the
    // page's address; empty when the pattern does not match.
    QString FindMediaAddress(const QString& page, const QString& pageAddress) const;
    // A captured address: HTML-unescaped, decoded as Decode says, resolved against pageAddress.
    QString PageAddress(const QString& captured, const QString& pageAddress, bool decode) const;
};
