#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>

// Answers the next modal window (message box, dialog) once it is shown: polls for it from the event
// loop, then hands it to answer. Returns at once; the answer happens inside the modal loop.
inline void AnswerNextModal(std::function<void(QWidget*)> answer, int timeoutMs = 10000) {
    auto* timer = new QTimer(qApp);  // a modal that never came: the timer still goes with the application
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, answer, timeoutMs] {
        *waited += 20;
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        } else if (*waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}
