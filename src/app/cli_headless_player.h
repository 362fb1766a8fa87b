#pragma once

#include <QSize>

#include "playback/ff_player.h"
#include "playback/video_sink.h"

// What zenbrook-cli play and download --play share: a video sink that drops the pictures, and the
// statistics lines.

// Where the headless player's pictures go: converted to the chosen size by the player, then dropped.
class TDiscardSink : public TVideoSink {
public:
    explicit TDiscardSink(QSize size) : m_size(size) {}
    void PresentFrame(const QImage&, double) override {}
    QSize SurfaceSize() const override { return m_size; }
    QSize PictureSize(const QSize&, double aspect) const override {
        return FitPictureRect(m_size, aspect).size();
    }

private:
    const QSize m_size;
};

// Prints frames, dropped, max_av_offset_ms and cpu_s as name=value lines on stdout.
void PrintPlayStats(const TFFPlayer::TPlayStats& stats);
