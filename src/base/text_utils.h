#pragma once

#include <QByteArray>
#include <QString>

// Text and address helpers for what comes from web pages: titles, descriptions, download addresses.

// Turns a fragment of a result page into display text: tags removed, path characters made "_", the
// entities &amp; &quot; &#39; decoded, runs of white space (and &nbsp;) made one blank, ends trimmed.
QString CleanHtmlText(const QString& text);

// A video title as a file name without extension: removes \ / : * ? " < > | - ( ) and the full stop,
// then cleans the rest as CleanFileName (file_utils.h) does.
QString TitleToFileName(const QString& text);

// The file name at the very end of an address ("clip.flv" of ".../clip.flv"), or empty.
QString FileNameFromUrl(const QString& url);

// Decodes percent escapes (repeatedly, so twice-escaped text comes out plain), then keeps the address
// after the last "http://". A malformed escape ("%zz", "%4" at the end) stays as it is; a "%" that ends
// the text is removed.
QString DecodeUrl(const QString& url);

// "." + the caption up to its first "(" with the blanks around it removed: "mp3 (audio)" gives ".mp3".
QString ProfileExtension(const QString& caption);

// Sets text to count random letters from "a" to "z"; leaves it untouched when count is 0 or less.
void RandomLetters(int count, QString& text);

// 8-bit text in a Windows code page number (65001 UTF-8, 28591 Latin-1, 1252 and others through iconv;
// 0, the system code page, is UTF-8 here) as Unicode text. Unknown code pages decode as UTF-8.
QString DecodeCodePage(const QByteArray& bytes, int codePage);

// Removes leading and trailing characters up to the blank (blanks and control characters), keeping
// other white space such as U+00A0.
QString TrimBlanksAndControls(const QString& text);
