#pragma once

#include <QString>

// Keywords as the site's search query takes them: blanks and control characters removed at both ends,
// UTF-8, each byte 0x20 written "+" and every other byte "%xx" (two lower-case hex digits; letters and
// digits are escaped too). "a b" gives "%61+%62". Empty when nothing is left after trimming.
QString EncodeKeywords(const QString& keywords);

// The first result page of a search with the site profile in use: its SearchURL with %BASE% and
// %KEYWORDS% replaced (the shipped profile: baseUrl + "/results?search_query=" + encoded +
// "&search_type=&aq=f").
QString FirstPageAddress(const QString& baseUrl, const QString& encodedKeywords);
