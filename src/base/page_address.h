#pragma once

#include <QString>

// Addresses as pages write them: with HTML character references, and relative to the page.

// Decodes the character references of an attribute value: &amp; &lt; &gt; &quot; &apos; &#39; and every
// decimal (&#38;) or hexadecimal (&#x26;) one. Anything else, "&aq=f" of a query included, stays as it is.
QString HtmlUnescape(const QString& text);

// ref resolved against the address of the page it was found on: an absolute http/https address stays,
// "//host/path" takes the page's scheme, "/path" the page's scheme and host, "?query" the page's path,
// anything else is taken relative to the page's folder ("../" included). Empty for an empty ref.
QString ResolveAddress(const QString& pageAddress, const QString& ref);

// True for an absolute http:// or https:// address with a host: the only addresses the program fetches.
bool IsWebAddress(const QString& address);
