#pragma once

#include <QtGlobal>
#include <atomic>
#include <thread>

#include "convert/av_probe.h"
#include "convert/convert_options.h"
#include "convert/custom_ffmpeg.h"

// The task: one conversion job of the queue, an engine with its option records and a probe on its input.
class TFFmpeg : public TCustomFFmpeg {
public:
    TFFmpeg() = default;
    ~TFFmpeg() override { Probe.Close(); }

    std::atomic<int> Index{-1};  // position in the task list; -1 when not (or no longer) listed
    quint64 Id = 0;              // given by the component when the task is made; never reused
    std::thread::id ThreadID;    // the thread that runs it; guarded by the component's lock
    TInputOptions InputOptions;
    TOutputOptions OutputOptions;
    TAVProbe Probe;
};
