#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <mutex>
#include <vector>

// Small media files made by the ffmpeg tool from its test sources, in a temporary folder per test run.
class MediaFixture {
public:
    bool ok() const { return m_dir.isValid(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Runs `ffmpeg -y -v error ARGS... OUTPUT`; returns the output path or an empty text.
    QString make(const QString& name, const QStringList& args) const {
        QProcess p;
        p.start(QStringLiteral("ffmpeg"),
                QStringList{"-nostdin", "-y", "-v", "error"} + args + QStringList{path(name)});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            qWarning("ffmpeg failed for %s: %s", qPrintable(name), p.readAllStandardError().constData());
            return QString();
        }
        return path(name);
    }

    // testsrc video of `seconds` at `rate` and `size`, with a sine tone when `withAudio`.
    QString makeClip(const QString& name, double seconds, const QString& rate = QStringLiteral("25"),
                     const QString& size = QStringLiteral("160x120"), bool withAudio = true,
                     const QStringList& codecArgs = {}) const {
        QStringList a{"-f", "lavfi", "-i",
                      QStringLiteral("testsrc=size=%1:rate=%2:duration=%3").arg(size, rate).arg(seconds)};
        if (withAudio)
            a += QStringList{"-f", "lavfi", "-i",
                             QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)};
        a += codecArgs;
        return make(name, a);
    }

private:
    QTemporaryDir m_dir;
};

// Collects the libraries' log lines (av_log) while alive.
class LibraryLogCapture {
public:
    LibraryLogCapture();
    ~LibraryLogCapture();
    QStringList lines() const;
    bool contains(const QString& text) const;

private:
    static void callback(void*, int, const char*, va_list);
};
