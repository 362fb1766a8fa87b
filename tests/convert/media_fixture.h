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

    // A downloaded video stand-in: 1 s of FLV with stated bit rates (300k video, 64k mono MP3), as the
    // automatic conversion records take them from the probe.
    QString makeDownloadedClip(const QString& name = QStringLiteral("clip.flv")) const {
        return makeClip(name, 1, "25", "160x120", true,
                        {"-c:v", "flv", "-b:v", "300k", "-c:a", "libmp3lame", "-ac", "1", "-b:a", "64k"});
    }

private:
    QTemporaryDir m_dir;
};

// One run of a program with its exit and output; `crashed` when it died of a signal or was killed
// after `timeoutMs`.
struct ProcessRun {
    int code = -1;
    bool crashed = false, timedOut = false;
    QString out, err;
};

ProcessRun runProgram(const QString& program, const QStringList& args, int timeoutMs = 60000,
                      const QString& home = QString());

// `zenbrook-cli ARGS...` of this build (ZB_BIN_DIR), with ZENBROOK_HOME at `home` when given.
ProcessRun runCli(const QStringList& args, int timeoutMs = 60000, const QString& home = QString());

// The decoder's complaints when `file` is decoded whole by the ffmpeg tool (empty when it decodes
// cleanly; "cannot open" text when it does not open).
QString decodeErrors(const QString& file);

// The sound and picture streams of `file` as the ffprobe tool sees them, sorted ("audio=aac
// video=h264"); other streams (a DVD's navigation packets) are left out; empty when it does not open.
QString streamCodecs(const QString& file);

// Seconds of the first sample at or after `fromSeconds` on the time line of the first audio stream
// whose level is above silence; -1 when none. Frame time stamps place the samples, so a gap in the
// time stamps counts as silence.
double firstSoundAfter(const QString& file, double fromSeconds);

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
