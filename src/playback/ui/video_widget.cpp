/*
 * Keeps the latest frame and its aspect under one lock, shared by the player's thread
 * (PresentFrame, SurfaceSize, PictureSize) and the widget's thread (paint, resize, Clear). Each
 * paint fills black, then draws the stored frame into PictureRect.
 */
#include "playback/ui/video_widget.h"

#include <QPainter>

TVideoWidget::TVideoWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Seeds the surface size so that SurfaceSize has an answer before the first resize event.
    m_surface = size();
}

void TVideoWidget::PresentFrame(const QImage& frame, double aspect) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_frame = frame;
        m_aspect = aspect;
    }
    // Queued so that update runs on the widget's thread, not on the presenting thread.
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

QSize TVideoWidget::SurfaceSize() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_surface;
}

QSize TVideoWidget::PictureSize(const QSize& frame, double aspect) const {
    std::lock_guard<std::mutex> g(m_lock);
    // A surface under 2 pixels either way, such as one not yet laid out, keeps the decoded size.
    if (m_surface.width() < 2 || m_surface.height() < 2) return frame;
    return FitPictureRect(m_surface, aspect).size();
}

void TVideoWidget::Clear() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_frame = QImage();
    }
    update();
}

bool TVideoWidget::HasFrame() const {
    std::lock_guard<std::mutex> g(m_lock);
    return !m_frame.isNull();
}

QRect TVideoWidget::PictureRect() const {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_frame.isNull()) return QRect();
    if (m_aspect <= 0) return QRect(QPoint(0, 0), m_surface);
    return FitPictureRect(m_surface, m_aspect);
}

void TVideoWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // PictureRect takes the lock itself, so it must run before the lock below: std::mutex is not
    // recursive.
    const QRect target = PictureRect();
    std::lock_guard<std::mutex> g(m_lock);
    if (m_frame.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, m_frame);
}

void TVideoWidget::resizeEvent(QResizeEvent*) {
    std::lock_guard<std::mutex> g(m_lock);
    m_surface = size();
}

void TVideoWidget::mouseDoubleClickEvent(QMouseEvent*) {
    emit DoubleClicked();
}
