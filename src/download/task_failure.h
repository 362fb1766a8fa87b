#pragma once

#include <QString>

// Why a download task failed. The numbers are stored in task.cfg; they never change.
enum class TFailureCode : int {
    None = 0,
    NoAddress = 1,       // the download address could not be found
    FileError = 2,       // the working file could not be made or opened
    StartError = 3,      // the transfer refused to start
    Network = 4,         // the connection failed
    HttpStatus = 5,      // the server refused the file
    Local = 6,           // writing the file failed, or the server's answer cannot be used
    Stalled = 7,         // nothing arrived within the time limit
    Stream = 8,          // an HLS stream could not be fetched or joined
    PrivateAddress = 9,  // a public page or redirection pointed to a loopback or local-network address
};

// A failed task's reason: what kind of failure, and the text the user sees.
struct TTaskFailure {
    TFailureCode Code = TFailureCode::None;
    QString Text;

    bool Failed() const { return Code != TFailureCode::None; }
};
