/*
 * Builds the fixed English status texts in TJobStatus order, since each status value is used as
 * its text's index; moving or inserting an entry shifts every status after it.
 */
#include "shell/job_status_texts.h"

QStringList MakeJobStatusTexts() {
    return {
        QStringLiteral("User Abourt"),
        QStringLiteral("Downloading overtime."),
        QStringLiteral("Download task has completed."),
        QStringLiteral("Start Download task."),
        QStringLiteral("Fail to resume the download task."),
        QStringLiteral("Resume the download task."),
        QStringLiteral("Fail to start the download task."),
        QStringLiteral("User pause."),
        QStringLiteral("Has reached the maximum number of tasks"),
    };
}
