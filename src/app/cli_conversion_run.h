#pragma once

#include <QString>

class TFFmpegVCL;

// The run of the command-line conversion verbs (transcode, convert) on a queue with one task.

// Sets the log level, prints the engine's log on stderr (everything when `verbose`, else the errors)
// and loads the libraries; false, with the reason printed, when they do not load. Call it before the
// files are added: opening them already logs (the file description, encoders this build replaces).
bool PrepareConversion(TFFmpegVCL& convert, bool verbose);

// Runs the queue with a progress line on stderr until it ends; Ctrl-C stops it. Returns the exit code:
// 0 only when the task finished; otherwise the failure is printed. `outputName` names the output in
// the message of a stopped run.
int RunConversionQueue(TFFmpegVCL& convert, const QString& outputName);
