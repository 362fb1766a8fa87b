#include "playback/growing_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {
constexpr int kBufferSize = 64 * 1024;
constexpr int kWaitSliceMs = 100;  // how often a wait looks at the abort flag
// Reading on sequentially, the downloader is told again once the reader is this far past the last offset
// it was given, so the range that holds the play position keeps being the one favoured.
constexpr qint64 kAnnounceStep = 512 * 1024;

int readPacket(void* opaque, uint8_t* buf, int size) {
    return static_cast<TGrowingReader*>(opaque)->Read(buf, size);
}

int64_t seekPacket(void* opaque, int64_t offset, int whence) {
    return static_cast<TGrowingReader*>(opaque)->Seek(offset, whence);
}
}  // namespace

TGrowingReader::TGrowingReader(std::shared_ptr<TGrowingFile> file) : m_file(std::move(file)) {}

TGrowingReader::~TGrowingReader() {
    if (m_avio) {
        av_freep(&m_avio->buffer);
        avio_context_free(&m_avio);
    }
    if (m_fd >= 0) ::close(m_fd);
    if (m_file && m_announced >= 0) m_file->SetWanted(-1);
}

QString TGrowingReader::Error() const {
    return m_error;
}

bool TGrowingReader::Open() {
    const QString path = m_file->Path();
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    m_avio =
        buffer ? avio_alloc_context(buffer, kBufferSize, 0, this, readPacket, nullptr, seekPacket) : nullptr;
    if (!m_avio) {
        av_free(buffer);
        m_error = QStringLiteral("%1: out of memory").arg(path);
        return false;
    }
    // Every container is read from its head first: said now, the downloader can start there.
    m_announced = 0;
    m_readEnd = 0;
    m_file->SetWanted(0);
    return true;
}

void TGrowingReader::setWaiting(bool waiting) {
    if (m_waiting.exchange(waiting) != waiting && WaitingChanged) WaitingChanged(waiting);
}

// Waits until bytes at pos are present; false with *avail = an FFmpeg error when they never will be.
bool TGrowingReader::waitForBytes(qint64 pos, qint64* avail) {
    *avail = m_file->ContiguousFrom(pos);
    if (*avail > 0) return true;
    for (;;) {
        if (Aborted && Aborted()) {
            *avail = AVERROR_EXIT;
            break;
        }
        const TGrowingFile::EState state = m_file->State();
        *avail = m_file->ContiguousFrom(pos);
        if (*avail > 0) break;
        const qint64 length = m_file->Length();
        if (length >= 0 && pos >= length) {
            *avail = AVERROR_EOF;
            break;
        }
        if (state == TGrowingFile::EState::Failed || state == TGrowingFile::EState::Paused) {
            m_error = m_file->Message();
            *avail = AVERROR(EIO);
            break;
        }
        if (state == TGrowingFile::EState::Completed) {
            // Completed yet missing: the length was unknown and pos is past the end.
            *avail = AVERROR_EOF;
            break;
        }
        setWaiting(true);
        m_file->WaitFor(pos, 1, kWaitSliceMs);  // any byte will do: the decoder takes short reads
    }
    setWaiting(false);
    return *avail > 0;
}

int TGrowingReader::Read(uint8_t* buf, int size) {
    if (size <= 0) return 0;
    const qint64 length = m_file->Length();
    if (length >= 0 && m_pos >= length) return AVERROR_EOF;
    // Announced: a jump (a seek), and every step of sequential reading. Not each wait at the edge of what
    // has arrived: the downloader already fetches on from the last offset it was given, and a new offset
    // each time makes it rearrange its requests for nothing.
    if (m_announced < 0 || m_pos != m_readEnd || m_pos >= m_announced + kAnnounceStep) {
        m_announced = m_pos;
        m_file->SetWanted(m_pos);
    }
    qint64 avail = 0;
    if (!waitForBytes(m_pos, &avail)) return int(avail);
    const size_t want = size_t(std::min<qint64>(avail, size));
    ssize_t got;
    do got = ::pread(m_fd, buf, want, m_pos);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int error = errno;
        m_error = QString::fromLocal8Bit(std::strerror(error));
        return AVERROR(error);
    }
    if (got == 0) return AVERROR_EOF;  // marked written yet absent: the file was cut behind our back
    m_pos += got;
    m_readEnd = m_pos;
    return int(got);
}

int64_t TGrowingReader::Seek(int64_t offset, int whence) {
    whence &= ~AVSEEK_FORCE;
    const qint64 length = m_file->Length();
    if (whence == AVSEEK_SIZE) return length >= 0 ? length : AVERROR(ENOSYS);
    qint64 target;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = m_pos + offset;
    else if (whence == SEEK_END && length >= 0)
        target = length + offset;
    else
        return AVERROR(EINVAL);
    if (target < 0) return AVERROR(EINVAL);
    m_pos = target;
    return target;
}
