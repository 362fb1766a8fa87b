#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "base/growing_file.h"

struct AVIOContext;

// An FFmpeg input over a file that is still being downloaded. Reads hand the decoder only bytes the
// downloader has marked written; a read of a missing byte waits for it (the reader is then "waiting",
// which the player shows as buffering) and ends with an error when the task fails or is paused. The
// downloader is told where reading goes on after each jump and as it advances. The file is read through one
// descriptor opened at the start: the rename at completion keeps it valid.
class TGrowingReader {
public:
    explicit TGrowingReader(std::shared_ptr<TGrowingFile> file);
    ~TGrowingReader();
    TGrowingReader(const TGrowingReader&) = delete;
    TGrowingReader& operator=(const TGrowingReader&) = delete;

    // Opens the working file and makes the I/O context; false with Error() set when it cannot.
    bool Open();
    AVIOContext* Context() const { return m_avio; }
    QString Error() const;
    const std::shared_ptr<TGrowingFile>& File() const { return m_file; }

    // Polled while waiting: true ends the wait with AVERROR_EXIT (the player is closing or seeking).
    std::function<bool()> Aborted;
    // Called on the reading thread when a wait begins (true) and ends (false).
    std::function<void(bool)> WaitingChanged;
    bool Waiting() const { return m_waiting; }

    // Reads up to size bytes at the current position (the context's read callback).
    int Read(uint8_t* buf, int size);
    int64_t Seek(int64_t offset, int whence);

private:
    bool waitForBytes(qint64 pos, qint64* avail);
    void setWaiting(bool waiting);

    std::shared_ptr<TGrowingFile> m_file;
    AVIOContext* m_avio = nullptr;
    int m_fd = -1;
    qint64 m_pos = 0;         // reading thread only
    qint64 m_announced = -1;  // reading thread only: the offset last given to SetWanted
    qint64 m_readEnd = -1;    // reading thread only: where the last read ended
    std::atomic<bool> m_waiting{false};
    QString m_error;  // reading thread only until the read thread has ended
};
