#pragma once

#include <QString>
#include <stdexcept>

// The one error class of the transcoding engine. It never leaves the conversion component: the component
// turns it into LastError or into the end event of a task.
class FFmpegException : public std::runtime_error {
public:
    explicit FFmpegException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& Message() const { return m_message; }

private:
    QString m_message;
};
