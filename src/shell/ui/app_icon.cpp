/*
 * Draws the program logo at run time onto a transparent square: a rounded tile with a vertical
 * gradient and a white triangle. AppIcon puts several sizes of that drawing into one icon.
 */
#include "shell/ui/app_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

QPixmap AppLogo(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, size);
    g.setColorAt(0, QColor(0x3a, 0xb8, 0x7a));
    g.setColorAt(1, QColor(0x1f, 0x6f, 0x8b));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    // The corner radius scales with the tile, e.g. about 14 pixels at size 64.
    const qreal r = size * 0.22;
    // Inset by one pixel so the antialiased edge stays inside the pixmap.
    p.drawRoundedRect(QRectF(0, 0, size, size).adjusted(1, 1, -1, -1), r, r);
    QPainterPath tri;
    tri.moveTo(size * 0.38, size * 0.28);
    tri.lineTo(size * 0.74, size * 0.5);
    tri.lineTo(size * 0.38, size * 0.72);
    tri.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(tri);
    return pm;
}

QIcon AppIcon() {
    QIcon icon;
    for (int s : {16, 24, 32, 48, 64, 128}) icon.addPixmap(AppLogo(s));
    return icon;
}
