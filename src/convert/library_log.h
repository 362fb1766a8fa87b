#pragma once

class TFFmpegVCL;

// Routes the codec libraries' log lines (av_log, from any thread) to the live conversion components, as
// whole lines, each to the task whose worker thread wrote it.
void RegisterConversionComponent(TFFmpegVCL* component);
void UnregisterConversionComponent(TFFmpegVCL* component);
void InstallLibraryLogCallback();
// The engine verbosity of every task (LogLevel - 1); also the libraries' own log level.
void SetLibraryVerbosity(int verbosity);
int LibraryVerbosity();
void ClearLibraryLogLines();
