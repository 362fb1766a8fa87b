#pragma once

#include <QString>

// How a transfer of the multipart downloader ended. Code carries the transport's error code for Network
// and the server's status for HttpStatus; it means nothing for the other outcomes.
enum class TTransferOutcome {
    Completed,   // every byte of the file is in place
    Paused,      // stopped by Pause; the parts table says what is present
    Aborted,     // stopped by Abort
    Network,     // the connection failed (Code: the transport's error code)
    HttpStatus,  // the server refused the file (Code: its status)
    Local,       // this side failed: the disk, or an answer that cannot be used
    Refused,     // a hop led from a public address to a private one: not followed
};

struct TTransferResult {
    TTransferOutcome Outcome = TTransferOutcome::Aborted;
    int Code = 0;
    QString Reason;
};
