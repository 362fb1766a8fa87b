/*
 * Draws a 32×32 clickable badge, a yellow disc behind a dark downward arrow, whose opacity pulses
 * while a QTimer steps m_phase through kSteps values and repaints. It starts hidden and still:
 * Start begins the pulse, SetSpeed sets its pace, and showing it is left to the caller.
 */
#include "shell/ui/update_icon.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cmath>

namespace {
const int kNormalFrameMs = 400;  // one step of the glow at speed 100
const int kSteps = 12;
}  // namespace

TUpdateIcon::TUpdateIcon(QWidget* parent) : QLabel(parent), m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("img2"));
    setToolTip(QStringLiteral("Find new version."));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(32, 32);
    m_timer->setInterval(kNormalFrameMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_phase = (m_phase + 1) % kSteps;
        update();
    });
    hide();
}

void TUpdateIcon::SetSpeed(int speed) {
    // The interval is inversely proportional to speed: 100 gives 400 ms, 200 gives 200 ms, 50
    // gives 800 ms; speed 0 or below counts as 1 (40 s), and speeds above 4000 stop at the 10 ms
    // floor.
    m_timer->setInterval(qMax(10, kNormalFrameMs * 100 / qMax(1, speed)));
}

void TUpdateIcon::Start() {
    m_timer->start();
}

bool TUpdateIcon::IsAnimating() const {
    return m_timer->isActive();
}

void TUpdateIcon::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) emit clicked();
}

void TUpdateIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // One sine period over the 12 steps: phase 0 gives glow 0.5 (alpha 187), phase 3 gives 1
    // (alpha 255), phase 9 gives 0 (alpha 120).
    const double glow = 0.5 + 0.5 * std::sin(m_phase * 2 * M_PI / kSteps);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 200, 40, int(120 + 135 * glow)));
    p.drawEllipse(r);
    // A downward arrow: a newer build waits.
    QPainterPath arrow;
    const double cx = r.center().x(), top = r.top() + r.height() * 0.2,
                 bottom = r.bottom() - r.height() * 0.2;
    arrow.moveTo(cx - 3, top);
    arrow.lineTo(cx + 3, top);
    arrow.lineTo(cx + 3, bottom - 7);
    arrow.lineTo(cx + 8, bottom - 7);
    arrow.lineTo(cx, bottom);
    arrow.lineTo(cx - 8, bottom - 7);
    arrow.lineTo(cx - 3, bottom - 7);
    arrow.closeSubpath();
    p.setBrush(QColor(40, 40, 40));
    p.drawPath(arrow);
}
