#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>
#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "base/growing_file.h"
#include "player_media.h"

// MP4 clips for reading while they arrive: H.264 and AAC, small, with a key frame each half second. With
// faststart the index (moov) comes before the data; without, after it.
inline bool MakeStreamClip(const QString& path, bool faststart, int seconds = 3) {
    QStringList args{
        "-f",   "lavfi",   "-i",       QStringLiteral("testsrc=size=192x108:rate=25:d=%1").arg(seconds),
        "-f",   "lavfi",   "-i",       QStringLiteral("sine=frequency=440:d=%1").arg(seconds),
        "-c:v", "libx264", "-preset",  "veryfast",
        "-g",   "12",      "-pix_fmt", "yuv420p",
        "-c:a", "aac"};
    if (faststart) args += QStringList{"-movflags", "+faststart"};
    return RunFfmpeg(args + QStringList{path});
}

// The order in which a download's chunks arrive.
enum class TArrival { InOrder, FiveRanges, Backwards, Shuffled };

inline QVector<int> ArrivalOrder(TArrival arrival, int chunks) {
    QVector<int> order;
    if (arrival == TArrival::FiveRanges) {
        // Five connections, each through its fifth of the file, a chunk at a time in turn.
        const int per = (chunks + 4) / 5;
        for (int step = 0; step < per; ++step)
            for (int range = 0; range < 5; ++range)
                if (range * per + step < chunks && step < per) order.append(range * per + step);
    } else {
        for (int i = 0; i < chunks; ++i) order.append(i);
        if (arrival == TArrival::Backwards) std::reverse(order.begin(), order.end());
        if (arrival == TArrival::Shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(16));
    }
    return order;
}

// Plays the downloader's part: the working file exists at full length filled with a poison pattern, and
// the chunks of the complete file are written into it in a scripted order, each marked written only once it
// is on disk. At the end the working file is renamed to its final name (Completed), or the task ends with
// `endState` and `message` after `stopAfter` chunks.
class TScriptedDownload {
public:
    static constexpr char kPoison = char(0xA5);

    TScriptedDownload(const QString& source, const QString& workPath, const QString& finalPath)
        : m_finalPath(finalPath) {
        QFile src(source);
        if (src.open(QIODevice::ReadOnly)) m_data = src.readAll();
        QFile work(workPath);
        if (work.open(QIODevice::WriteOnly)) work.write(QByteArray(m_data.size(), kPoison));
        File = std::make_shared<TGrowingFile>(workPath);
        File->SetLength(m_data.size());
    }
    ~TScriptedDownload() { Join(); }

    const QByteArray& Data() const { return m_data; }

    int Chunks(int chunkSize) const { return int((m_data.size() + chunkSize - 1) / chunkSize); }
    void Start(TArrival arrival, int chunkSize, int pauseMs, int stopAfter = -1,
               TGrowingFile::EState endState = TGrowingFile::EState::Completed, const QString& message = {}) {
        StartOrder(ArrivalOrder(arrival, Chunks(chunkSize)), chunkSize, pauseMs, stopAfter, endState,
                   message);
    }
    // Writes the chunks of order only; the task ends as above once they are all there (endState Running:
    // it stays running, the rest never comes).
    void StartOrder(const QVector<int>& order, int chunkSize, int pauseMs, int stopAfter = -1,
                    TGrowingFile::EState endState = TGrowingFile::EState::Completed,
                    const QString& message = {}) {
        const int chunks = Chunks(chunkSize);
        m_thread = std::thread([=, this] {
            const QString path = File->Path();
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
            int done = 0;
            for (int chunk : order) {
                if (stopAfter >= 0 && done == stopAfter) break;
                const qint64 at = qint64(chunk) * chunkSize;
                const qint64 n = std::min<qint64>(chunkSize, m_data.size() - at);
                if (::pwrite(fd, m_data.constData() + at, size_t(n), at) != n) break;
                File->MarkWritten(at, n);
                ++done;
                if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                if (done == HoldAfter && Gate) {
                    for (int waited = 0; !Gate->load() && waited < 20000; waited += 2)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                } else if (done == HoldAfter) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(HoldMs));
                }
            }
            ::close(fd);
            if (done == chunks) {
                QFile::rename(path, m_finalPath);
                File->Finish(TGrowingFile::EState::Completed, {}, m_finalPath);
            } else if (endState != TGrowingFile::EState::Running) {
                File->Finish(endState, message);
            }
        });
    }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }

    std::shared_ptr<TGrowingFile> File;
    // The transfer holds still for HoldMs after HoldAfter chunks (a connection that stalls).
    int HoldAfter = -1;
    int HoldMs = 0;
    // When set, the transfer holds after HoldAfter chunks until the gate opens (at most 20 s) instead:
    // a reader that must catch up with the download, however slow the machine.
    std::atomic<bool>* Gate = nullptr;

private:
    QByteArray m_data;
    QString m_finalPath;
    std::thread m_thread;
};
