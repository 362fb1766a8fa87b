#pragma once

#include <QString>

class THttpCli;

// Why the last page fetch of client gave no page, in words a user can act on: the time limit that ran
// out, the host or proxy that could not be reached, the HTTP status of the answer (a proxy's refusal
// included), an answer too large, or an empty page. Call it after GetPageText gave empty text.
QString FetchFailureText(const THttpCli& client);

// text followed by the cause: "Fail to get web content. (HTTP 404 Not Found)".
QString WithCause(const QString& text, const THttpCli& client);
