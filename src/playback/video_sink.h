#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

// Where the player shows its pictures. The player calls both members from its event thread; an
// implementation keeps the frame under its own lock and repaints on its own thread.
class TVideoSink {
public:
    virtual ~TVideoSink() = default;
    // `aspect` is the display aspect ratio of the picture (width / height); 0 means the image already has
    // the surface's size and fills it (the waveform view).
    virtual void PresentFrame(const QImage& frame, double aspect) = 0;
    // The size of the drawing surface in pixels.
    virtual QSize SurfaceSize() const = 0;
    // The size the player converts a picture of `frame` pixels and display aspect `aspect` to before
    // presenting it (in the decoding thread). The default keeps the decoded size; a sink that shows the
    // picture fitted answers the fitted size, so that nothing is scaled on its own thread.
    virtual QSize PictureSize(const QSize& frame, double aspect) const {
        (void)aspect;
        return frame;
    }
};

// The rectangle a picture of the given display aspect takes in a surface: as high as the surface unless
// that makes it too wide, centred, with an even width and height when it had to be narrowed.
QRect FitPictureRect(const QSize& surface, double aspect);
