#pragma once

#include <QStringList>

// The nine status texts a download job picks by index (0 "User Abourt" ... 8 "Has reached the maximum
// number of tasks"). They are shown as they stand, not translated.
QStringList MakeJobStatusTexts();
