#pragma once

#include <QStringList>

// Which of the job status texts a task shows; the value is the text's index.
enum class TJobStatus : int {
    UserAbort = 0,
    Overtime = 1,
    Completed = 2,
    Started = 3,
    ResumeFailed = 4,
    Resumed = 5,
    StartFailed = 6,
    UserPause = 7,
    TaskLimit = 8,
};

// The nine status texts a download job picks by index (0 "User Abourt" ... 8 "Has reached the maximum
// number of tasks"). They are shown as they stand, not translated.
QStringList MakeJobStatusTexts();
