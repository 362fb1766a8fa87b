#pragma once

// The states of a download task. The numbers are those stored in and read from the task's files and
// events; they never change.
enum class TTaskState : int {
    LookingUp = 0,    // the download address is being found
    Downloading = 1,  // the transfer runs (or is about to)
    Paused = 2,
    Stopped = 3,
    Waiting = 4,  // for a free slot under the running-tasks limit
    Failed = 5,
    Completed = 6,
    Deleted = 7,
};
