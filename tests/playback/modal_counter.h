#pragma once

#include <QApplication>
#include <QTimer>

// Counts the modal windows (message boxes, dialogs) that open while it lives, and closes each one, so that
// a test can require that nothing waits for the user without hanging when something does.
class TModalCounter {
public:
    TModalCounter() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++m_count;
                modal->close();
            }
        });
        m_timer.start(20);
    }
    int Count() const { return m_count; }

private:
    QTimer m_timer;
    int m_count = 0;
};
