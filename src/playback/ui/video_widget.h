#pragma once

#include <QImage>
#include <QWidget>
#include <mutex>

#include "playback/video_sink.h"

// Shows the player's current picture fitted into the widget with its aspect ratio (or the waveform view,
// which fills it). Frames arrive from the player's event thread and are painted on the widget's thread.
class TVideoWidget : public QWidget, public TVideoSink {
    Q_OBJECT
public:
    explicit TVideoWidget(QWidget* parent = nullptr);

    void PresentFrame(const QImage& frame, double aspect) override;
    QSize SurfaceSize() const override;
    // Pictures arrive already fitted, so painting them does not scale on the widget's thread.
    QSize PictureSize(const QSize& frame, double aspect) const override;
    // Forgets the last picture, so the placeholder returns.
    void Clear();
    bool HasFrame() const;
    // Where the current picture is painted, in widget coordinates (empty without a picture).
    QRect PictureRect() const;

signals:
    void DoubleClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    mutable std::mutex m_lock;
    QImage m_frame;       // guarded by m_lock
    double m_aspect = 0;  // guarded by m_lock
    QSize m_surface;      // guarded by m_lock
};
