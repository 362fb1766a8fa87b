/*
 * Fits a picture into a surface; a non-positive aspect counts as square.
 */
#include "playback/video_sink.h"

#include <cmath>

QRect FitPictureRect(const QSize& surface, double aspect) {
    const float a = aspect > 0 ? float(aspect) : 1.0f;
    int height = surface.height();
    int width = int(std::lround(height * a)) & ~1;
    // E.g. 640x480 at 16:9: the width 852 is too wide, so the result is 640x360 at y 60.
    if (width > surface.width()) {
        width = surface.width();
        height = int(std::lround(width / a)) & ~1;
    }
    const int x = (surface.width() - width) / 2;
    const int y = (surface.height() - height) / 2;
    return QRect(x, y, width, height);
}
