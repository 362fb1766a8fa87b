#pragma once

#include <QString>

// The text shown when the libraries refuse to open a file (or a numbered image name), chosen by what the
// library's error code means. `name` fills the text's %s.
QString InputOpenErrorText(int avError, const QString& name);

// The library's own short description of an error code.
QString AVErrorString(int avError);
