/*
 * Turns a client's last failed fetch into one short cause for the user. It checks, in order, a
 * time-out, any other failure code (using ReasonPhrase, which Finish set), the HTTP status, and
 * finally an answer that was received but empty.
 */
#include "web/fetch_failure.h"

#include "web/http_cli.h"

QString FetchFailureText(const THttpCli& client) {
    const int error = client.ErrorCode();
    if (error == THttpCli::ErrTimedOut) {
        // A total limit was set by the caller (the TimeOut setting); otherwise the idle limit ended it.
        if (client.TimeOutMs() > 0)
            return QStringLiteral("no complete answer within %1 s").arg((client.TimeOutMs() + 999) / 1000);
        return QStringLiteral("the server stopped sending");
    }
    if (error != 0) {
        const QString reason = client.ReasonPhrase().trimmed();
        return reason.isEmpty() ? QStringLiteral("request failed (%1)").arg(error) : reason;
    }
    const int status = client.StatusCode();
    if (status == 407)
        return QStringLiteral("the proxy refused: HTTP 407 %1").arg(client.ReasonPhrase()).trimmed();
    if (status != 0 && status != 200)
        return QStringLiteral("HTTP %1 %2").arg(status).arg(client.ReasonPhrase()).trimmed();
    // Status 0 with no error means no answer line was read; a 200 with no error reaches the last
    // line.
    if (status == 0) return QStringLiteral("no answer");
    return QStringLiteral("the page is empty");
}

QString WithCause(const QString& text, const THttpCli& client) {
    return text + QStringLiteral(" (") + FetchFailureText(client) + QLatin1Char(')');
}
