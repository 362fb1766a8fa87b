#include "shell/ui/startup_report.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <cstdio>

namespace {
class TExposeWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            std::fputs("visible\n", stderr);
            std::fflush(stderr);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};
}  // namespace

void ReportWhenVisible(QWidget* window) {
    if (!window || qEnvironmentVariableIsEmpty("ZENBROOK_STARTUP_REPORT")) return;
    // The native window exists from here on; its first expose is the first frame the user can see.
    window->winId();
    QWindow* handle = window->windowHandle();
    if (handle) handle->installEventFilter(new TExposeWatch(handle));
}
