#pragma once

#include <QString>

// The first command-line argument as this copy passes it on, to its own window or to a copy already
// running: a local file (a path, relative to the current folder or absolute, or a file:// URL) becomes
// its absolute path, since the running copy may have been started in another folder; anything else is an
// address to download and stays as it is.
QString CommandLineTarget(const QString& argument);

// Whether a request from the command line or a hand-over names a local file to open and play (an absolute
// path of an existing file) rather than an address to download.
bool IsLocalFileRequest(const QString& request);
