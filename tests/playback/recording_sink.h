#pragma once

#include <QImage>
#include <QSize>
#include <mutex>

#include "playback/video_sink.h"

// A video sink that records what the player shows, for the player's tests.
class TRecordingSink : public TVideoSink {
public:
    void PresentFrame(const QImage& frame, double aspect) override {
        std::lock_guard<std::mutex> g(lock);
        ++frames;
        lastSize = frame.size();
        lastAspect = aspect;
    }
    QSize SurfaceSize() const override { return QSize(320, 200); }
    int frameCount() const {
        std::lock_guard<std::mutex> g(lock);
        return frames;
    }
    mutable std::mutex lock;
    int frames = 0;
    QSize lastSize;
    double lastAspect = -1;
};
