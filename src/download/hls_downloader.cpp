#include "download/hls_downloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/aes.h>
#include <libavutil/mem.h>
}

#include "base/ini_file.h"
#include "download/hls_segment_check.h"
#include "web/http_cli.h"
#include "web/page_fetch.h"

namespace {
constexpr qint64 kMaxPlaylist = 16 << 20;
constexpr qint64 kMaxSegment = 128 << 20;  // five of them may be held at once
constexpr int kIdleSeconds = 30;
// A segment whose connection broke off or whose answer was not media is tried this often in all, the
// second time after kRetryMs, each further time after twice as long as before.
constexpr int kSegmentTries = 3;
constexpr int kRetryMs = 500;
constexpr int kSaveMs = 1000;  // the parts file is brought up to date this often while segments arrive

// AES-128-CBC with PKCS#7 padding. False when the data cannot be the output of that key: not whole
// blocks, or no valid padding at the end.
bool DecryptSegment(const QByteArray& key, const QByteArray& ivIn, QByteArray* data) {
    if (data->isEmpty() || data->size() % 16 != 0 || key.size() != 16 || ivIn.size() != 16) return false;
    struct AVAES* aes = av_aes_alloc();
    if (!aes) return false;
    QByteArray plain(data->size(), Qt::Uninitialized);
    QByteArray iv = ivIn;
    av_aes_init(aes, reinterpret_cast<const uint8_t*>(key.constData()), 128, 1);
    av_aes_crypt(aes, reinterpret_cast<uint8_t*>(plain.data()),
                 reinterpret_cast<const uint8_t*>(data->constData()), int(data->size() / 16),
                 reinterpret_cast<uint8_t*>(iv.data()), 1);
    av_free(aes);
    const int pad = quint8(plain.back());
    if (pad < 1 || pad > 16) return false;
    for (int i = 1; i <= pad; ++i)
        if (quint8(plain[plain.size() - i]) != pad) return false;
    plain.chop(pad);
    *data = plain;
    return true;
}

bool WriteAll(int fd, const QByteArray& data, qint64 at) {
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.constData() + done, size_t(data.size() - done), off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

bool SameIdentity(const TPartsIdentity& a, const TPartsIdentity& b) {
    return a.Url == b.Url && a.Page == b.Page && a.Length == b.Length && a.ETag == b.ETag &&
           a.LastModified == b.LastModified;
}

// Removes what a join left in its scratch folder, and the folder; nothing else, should the name have
// come to mean something else (a link is removed, not followed).
void RemoveScratch(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile()) {
        QFile::remove(path);
        return;
    }
    if (!info.isDir()) return;
    QDir dir(path);
    for (const QFileInfo& e :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (e.isSymLink() || !e.isDir()) QFile::remove(e.filePath());
    QDir().rmdir(path);
}

QString HttpFailure(const THttpCli* c, int error) {
    if (error != 0)
        return c->ReasonPhrase().isEmpty() ? QStringLiteral("error %1").arg(error) : c->ReasonPhrase();
    return QStringLiteral("HTTP %1 %2").arg(c->StatusCode()).arg(c->ReasonPhrase()).trimmed();
}
}  // namespace

QString THlsDownloader::JoinScratch(const QString& workPath) {
    const QFileInfo work(workPath);
    return work.dir().filePath(QLatin1Char('.') + work.fileName() + QStringLiteral(".join"));
}

THlsDownloader::THlsDownloader(QObject* parent) : QObject(parent) {
    m_progress.setInterval(500);
    connect(&m_progress, &QTimer::timeout, this, [this] {
        if (m_joining) ++m_joinTicks;
        emit OnProgress();
    });
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kSaveMs);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] {
        if (m_running) FlushState();
    });
}

THlsDownloader::~THlsDownloader() {
    if (m_running) Stop();
    m_stopJoin = true;
    if (m_joiner.joinable()) m_joiner.join();
    if (m_fd >= 0) ::close(m_fd);
}

bool THlsDownloader::Start(const QString& workPath) {
    if (m_running) return false;
    if (m_joiner.joinable()) m_joiner.join();
    m_workPath = workPath;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = ::open(QFile::encodeName(workPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        LastError =
            QStringLiteral("FileError: %1: %2").arg(workPath, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    m_running = true;
    m_scope = OriginScope;
    ++m_run;
    m_received = 0;
    m_segments.clear();
    m_stored.clear();
    m_done = 0;
    m_unsaved.clear();
    m_stateWritten = false;
    m_mediaUrl.clear();
    m_playlistDepth = 0;
    m_audioUrl.clear();
    m_videoUrl.clear();
    m_audioFrom = -1;
    m_joined = false;
    m_sizeSaid = false;
    m_joining = false;
    m_joinTicks = 0;
    // What a join cut short by the end of an earlier run left (earlier versions: an MP4 beside the file).
    RemoveScratch(JoinScratch(workPath));
    QFile::remove(workPath + QStringLiteral(".join"));
    m_failed.clear();
    m_keys.clear();  // a key may have been mended on the server since a failure
    m_stopJoin = false;
    LastError.clear();
    m_clock.start();
    m_progress.start();
    FetchPlaylist(URL);
    return true;
}

THttpCli* THlsDownloader::NewClient() {
    auto* c = new THttpCli(this);
    ApplyProxy(*c, ProxyInfo);
    c->SetOriginScope(m_scope);
    c->SetIdleTimeOut(kIdleSeconds);
    return c;
}

void THlsDownloader::DropClient(THttpCli*& client) {
    if (!client) return;
    QObject::disconnect(client, nullptr, this, nullptr);
    client->Abort();
    client->deleteLater();
    client = nullptr;
}

void THlsDownloader::FetchPlaylist(const QString& url) {
    DropClient(m_meta);
    m_meta = NewClient();
    m_meta->SetMaxBodySize(kMaxPlaylist);
    m_metaUrl = url;
    m_metaBody.clear();
    connect(m_meta, &THttpCli::OnDocData, this, [this](const QByteArray& d) { m_metaBody.append(d); });
    connect(m_meta, &THttpCli::OnRequestDone, this, &THlsDownloader::PlaylistDone);
    m_meta->SetURL(url);
    emit OnLog(QStringLiteral("Playlist %1").arg(url));
    m_meta->GetASync();
}

void THlsDownloader::PlaylistDone(int error) {
    if (!m_running) return;
    if (error != 0 || m_meta->StatusCode() != 200) {
        Fail(QStringLiteral("Playlist %1: %2").arg(m_metaUrl, HttpFailure(m_meta, error)));
        return;
    }
    const QByteArray text = m_metaBody;
    // What a public playlist names may not lead to this machine or the local network.
    if (m_meta->PeerScope() == TAddressScope::Public) m_scope = TAddressScope::Public;
    // Relative addresses count from where the playlist was found, after redirections.
    const QString base = m_meta->Location().isEmpty() ? m_metaUrl : m_meta->Location();
    THlsPlaylist playlist;
    QString why;
    if (!ParseHlsPlaylist(text, base, &playlist, &why)) {
        Fail(QStringLiteral("Playlist %1: %2").arg(m_metaUrl, why));
        return;
    }
    if (playlist.Master) {
        const int pick = PickHlsVariant(playlist.Variants, MaxHeight);
        if (pick < 0 || m_playlistDepth > 0) {
            Fail(QStringLiteral("Playlist %1: no variant to download").arg(m_metaUrl));
            return;
        }
        const THlsVariant& v = playlist.Variants[pick];
        emit OnLog(QStringLiteral("Variant %1x%2, %3 bit/s").arg(v.Width).arg(v.Height).arg(v.Bandwidth));
        // Its sound may come from a rendition of its own: both playlists are read, then both downloaded.
        m_audioUrl = v.AudioGroup.isEmpty() ? QString() : playlist.AudioRenditions.value(v.AudioGroup);
        if (!m_audioUrl.isEmpty()) emit OnLog(QStringLiteral("Sound from %1").arg(m_audioUrl));
        ++m_playlistDepth;
        FetchPlaylist(v.Url);
        return;
    }
    if (!m_audioUrl.isEmpty() && m_videoUrl.isEmpty()) {
        m_videoUrl = m_metaUrl;
        m_videoPlaylist = playlist;
        FetchPlaylist(m_audioUrl);
        return;
    }
    if (!m_videoUrl.isEmpty()) {
        // The variant's segments first, then those of its sound.
        THlsPlaylist both = m_videoPlaylist;
        both.EndList = both.EndList && playlist.EndList;
        m_audioFrom = int(both.Segments.size());
        both.Segments += playlist.Segments;
        UsePlaylist(both, m_videoUrl + QLatin1Char(' ') + m_metaUrl);
        return;
    }
    UsePlaylist(playlist, m_metaUrl);
}

void THlsDownloader::UsePlaylist(const THlsPlaylist& media, const QString& url) {
    if (!media.EndList) {
        Fail(
            QStringLiteral("The stream is live (its playlist has no end): only complete streams can be "
                           "downloaded."));
        return;
    }
    if (media.Segments.isEmpty()) {
        Fail(QStringLiteral("Playlist %1 has no segments.").arg(url));
        return;
    }
    m_mediaUrl = url;
    m_segments = media.Segments;
    LoadState();
    int unknown = 0;
    const double seconds = HlsKnownDuration(m_segments, &unknown);
    emit OnLog(QStringLiteral("%1 segments, %2 s%3, %4 already here")
                   .arg(m_segments.size())
                   .arg(seconds, 0, 'f', 1)
                   .arg(unknown > 0 ? QStringLiteral(" and %1 of unknown length").arg(unknown) : QString())
                   .arg(m_done));
    if (!m_joined) {
        WriteState();
        SayEstimatedSize();
    }
    if (m_joined) {
        m_running = false;
        m_progress.stop();
        QMetaObject::invokeMethod(
            this, [this] { emit OnDone(true); }, Qt::QueuedConnection);
        return;
    }
    FetchNextKey();
}

void THlsDownloader::LoadState() {
    const int n = int(m_segments.size());
    m_stored = QVector<THlsPiece>(n);
    for (int i = 0; i < n; ++i) m_stored[i].Duration = m_segments[i].Duration;
    m_tries = QVector<int>(n, 0);
    m_inFlight = QVector<bool>(n, false);
    m_done = m_next = m_keyNext = m_waiting = 0;
    m_joinedSize = -1;
    m_again.clear();
    m_storeEnd = 0;
    m_digest = HlsSegmentsDigest(m_segments, m_audioFrom < 0 ? n : m_audioFrom);
    struct stat st {};
    const qint64 size = ::fstat(m_fd, &st) == 0 ? qint64(st.st_size) : 0;
    IniFile ini;
    if (QFileInfo::exists(PartsPath)) ini.load(PartsPath);
    THlsState saved;
    if (ReadHlsState(ini, &saved)) {
        const bool anything = saved.Joined || !saved.Stored.isEmpty();
        if (saved.Digest.isEmpty() && anything) {
            emit OnLog(QStringLiteral(
                "The parts file does not say which playlist its segments came from: starting over"));
        } else if (saved.Digest != m_digest && anything) {
            emit OnLog(QStringLiteral("The playlist has changed since the last run: starting over"));
        } else if (saved.Joined) {
            m_joined = true;
            return;
        } else {
            const QVector<THlsPiece> pieces = UsableHlsPieces(saved.Stored, n, size);
            for (int i = 0; i < n; ++i) {
                if (pieces[i].Length <= 0) continue;
                m_stored[i].Offset = pieces[i].Offset;
                m_stored[i].Length = pieces[i].Length;
                m_storeEnd = qMax(m_storeEnd, pieces[i].Offset + pieces[i].Length);
                ++m_done;
            }
            // The MP4 took the file's place, but the run ended before the parts file said so.
            char head[8] = {};
            if (saved.JoinedSize > 0 && size == saved.JoinedSize && ::pread(m_fd, head, 8, 0) == 8 &&
                std::memcmp(head + 4, "ftyp", 4) == 0) {
                m_joined = true;
                return;
            }
        }
    }
    if (m_done == 0) m_storeEnd = 0;
    // Bytes past the last recorded segment belong to none.
    if (size > m_storeEnd && ::ftruncate(m_fd, off_t(m_storeEnd)) != 0)
        emit OnLog(QStringLiteral("Can not shorten %1").arg(m_workPath));
}

void THlsDownloader::WriteState() {
    if (PartsPath.isEmpty()) return;
    THlsState state;
    state.Playlist = m_mediaUrl;
    state.Segments = int(m_segments.size());
    state.Digest = m_digest;
    state.Joined = m_joined;
    state.JoinedSize = m_joinedSize;
    for (int i = 0; i < m_stored.size(); ++i)
        if (m_stored[i].Length > 0) state.Stored.append({i, m_stored[i].Offset, m_stored[i].Length});
    if (!WriteHlsState(PartsPath, Identity, m_storeEnd, state)) {
        emit OnLog(QStringLiteral("Can not write ") + PartsPath);
        return;
    }
    m_stateWritten = true;
    m_writtenIdentity = Identity;
    m_unsaved.clear();
}

bool THlsDownloader::FlushState() {
    m_saveTimer.stop();
    if (m_unsaved.isEmpty() || PartsPath.isEmpty()) return true;
    // The bytes reach the disk before the parts file records them.
    if (m_fd < 0 || ::fdatasync(m_fd) != 0) {
        emit OnLog(
            QStringLiteral("FileError: %1: %2").arg(m_workPath, QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    if (!m_stateWritten || !SameIdentity(Identity, m_writtenIdentity)) {
        WriteState();
        return m_unsaved.isEmpty();
    }
    if (!AppendHlsRecords(PartsPath, m_unsaved)) {
        emit OnLog(QStringLiteral("Can not write ") + PartsPath);  // the records are tried again later
        return false;
    }
    m_unsaved.clear();
    return true;
}

void THlsDownloader::FetchNextKey() {
    if (!m_running) return;
    // Every segment before m_keyNext has its key: each segment is looked at once, however many keys.
    for (; m_keyNext < m_segments.size(); ++m_keyNext) {
        const THlsSegment& s = m_segments[m_keyNext];
        if (!s.Encrypted || m_keys.contains(s.KeyUrl) || m_stored[m_keyNext].Length > 0) continue;
        DropClient(m_meta);
        m_meta = NewClient();
        m_meta->SetMaxBodySize(1024);
        m_metaUrl = s.KeyUrl;
        m_metaBody.clear();
        connect(m_meta, &THttpCli::OnDocData, this, [this](const QByteArray& d) { m_metaBody.append(d); });
        connect(m_meta, &THttpCli::OnRequestDone, this, &THlsDownloader::KeyDone);
        m_meta->SetURL(s.KeyUrl);
        m_meta->GetASync();
        return;
    }
    Fill();
}

void THlsDownloader::KeyDone(int error) {
    if (!m_running) return;
    const QByteArray key = m_metaBody;
    if (error != 0 || m_meta->StatusCode() != 200) {
        Fail(QStringLiteral("Key %1: %2").arg(m_metaUrl, HttpFailure(m_meta, error)));
        return;
    }
    if (key.size() != 16) {
        Fail(QStringLiteral("Key %1: %2 bytes instead of 16: not an AES-128 key")
                 .arg(m_metaUrl)
                 .arg(key.size()));
        return;
    }
    m_keys.insert(m_metaUrl, key);
    FetchNextKey();
}

QString THlsDownloader::SegmentName(int index) const {
    if (m_audioFrom >= 0 && index >= m_audioFrom)
        return QStringLiteral("Audio segment %1 of %2 (%3)")
            .arg(index - m_audioFrom + 1)
            .arg(m_segments.size() - m_audioFrom)
            .arg(m_segments[index].Url);
    return QStringLiteral("Segment %1 of %2 (%3)")
        .arg(index + 1)
        .arg(m_audioFrom >= 0 ? m_audioFrom : m_segments.size())
        .arg(m_segments[index].Url);
}

void THlsDownloader::Fill() {
    if (!m_running) return;
    while (m_slots.size() < qMax(1, Connections)) {
        const int next = NextSegment();
        if (next < 0) break;
        StartSegment(next);
    }
    if (!m_slots.isEmpty() || m_waiting > 0) return;
    if (!m_failed.isEmpty()) {
        const int more = int(m_failed.size()) - 1;
        Fail(m_failed.first() +
             (more > 0 ? QStringLiteral(" (and %1 more segments failed)").arg(more) : QString()));
    } else if (m_done == m_segments.size()) {
        StartJoin();
    }
}

int THlsDownloader::NextSegment() {
    const auto open = [this](int i) {
        return m_stored[i].Length == 0 && !m_inFlight[i] && !m_failed.contains(i);
    };
    while (!m_again.isEmpty()) {
        const int i = m_again.takeLast();
        if (open(i)) return i;
    }
    while (m_next < m_segments.size() && !open(m_next)) ++m_next;
    return m_next < m_segments.size() ? m_next++ : -1;
}

void THlsDownloader::StartSegment(int index) {
    auto* slot = new TSlot;
    slot->Segment = index;
    slot->Client = NewClient();
    slot->Client->SetMaxBodySize(kMaxSegment);
    const THlsSegment& s = m_segments[index];
    if (s.RangeOffset >= 0) slot->Client->SetRange(s.RangeOffset, s.RangeOffset + s.RangeLength - 1);
    slot->Client->SetURL(s.Url);
    connect(slot->Client, &THttpCli::OnDocData, this, [this, slot](const QByteArray& d) {
        slot->Data.append(d);
        m_received += d.size();
    });
    connect(slot->Client, &THttpCli::OnRequestDone, this,
            [this, slot](int error) { SegmentDone(slot, error); });
    m_inFlight[index] = true;
    m_slots.append(slot);
    slot->Client->GetASync();
}

void THlsDownloader::TryAgainLater(int index, const QString& why) {
    const int delay = kRetryMs << qMin(8, m_tries[index] - 1);
    emit OnLog(
        QStringLiteral("%1: %2; trying again in %3 s").arg(SegmentName(index), why).arg(delay / 1000.0));
    ++m_waiting;
    QTimer::singleShot(delay, this, [this, index, run = m_run] {
        if (run != m_run || !m_running) return;  // a retry of a run that has ended
        --m_waiting;
        m_again.append(index);
        Fill();
    });
}

void THlsDownloader::SegmentDone(TSlot* slot, int error) {
    m_slots.removeOne(slot);
    std::unique_ptr<TSlot> owned(slot);
    const int index = slot->Segment;
    m_inFlight[index] = false;
    THttpCli* client = slot->Client;
    const int status = client->StatusCode();
    const THlsSegment& s = m_segments[index];
    QByteArray data = std::move(slot->Data);
    const QString failure = HttpFailure(client, error);
    DropClient(slot->Client);
    if (!m_running) return;
    // A refused address is refused again: only transfers that may go better are tried again.
    if (error != 0 && error != THttpCli::ErrTooLarge && error != THttpCli::ErrPrivateAddress &&
        ++m_tries[index] < kSegmentTries) {
        TryAgainLater(index, failure);
        Fill();
        return;
    }
    const bool ranged = s.RangeOffset >= 0;
    if (error != 0 || !(status == 200 || (ranged && status == 206))) {
        // The other segments are still fetched, so that the next run only needs the failed ones.
        m_failed.insert(index, QStringLiteral("%1: %2").arg(SegmentName(index), failure));
        emit OnLog(m_failed.value(index));
        Fill();
        return;
    }
    if (ranged && status == 200) {  // the server sent the whole resource: the range is cut out here
        if (data.size() - s.RangeLength < s.RangeOffset) {
            Fail(QStringLiteral("%1: the resource is shorter than its byte range").arg(SegmentName(index)));
            return;
        }
        data = data.mid(s.RangeOffset, s.RangeLength);
    } else if (ranged && data.size() != s.RangeLength) {
        Fail(QStringLiteral("%1: %2 bytes instead of %3")
                 .arg(SegmentName(index))
                 .arg(data.size())
                 .arg(s.RangeLength));
        return;
    }
    if (!TakeContent(index, &data)) {
        Fill();
        return;
    }
    if (!StoreSegment(index, data)) return;
    SayEstimatedSize();
    Fill();
}

bool THlsDownloader::TakeContent(int index, QByteArray* data) {
    const THlsSegment& s = m_segments[index];
    QString why;
    THlsContent content = THlsContent::Unknown;
    if (s.Encrypted) {
        QByteArray plain = *data;
        const bool decrypted = DecryptSegment(m_keys.value(s.KeyUrl), s.Iv, &plain);
        if (decrypted) content = CheckHlsSegment(plain, &why);
        if (content == THlsContent::Media) {
            *data = plain;
            return true;
        }
        // Text in place of a segment is the server's doing (a page sent with status 200). Other bytes that
        // do not decrypt to media point at the key: a wrong key rarely leaves valid padding, and never media.
        QString sent;
        if (CheckHlsSegment(*data, &sent) == THlsContent::Text) {
            content = THlsContent::Text;
            why = sent;
        } else if (!decrypted || content == THlsContent::Unknown) {
            Fail(QStringLiteral("%1: cannot be decrypted with key %2 (a wrong key?)")
                     .arg(SegmentName(index), s.KeyUrl));
            return false;
        }
    } else {
        content = CheckHlsSegment(*data, &why);
        if (content == THlsContent::Media) return true;
    }
    // Joined, it would leave a hole in the video: tried again, then the task fails naming it.
    if (++m_tries[index] < kSegmentTries) {
        TryAgainLater(index, why);
        return false;
    }
    m_failed.insert(index, QStringLiteral("%1: %2").arg(SegmentName(index), why));
    emit OnLog(m_failed.value(index));
    return false;
}

bool THlsDownloader::StoreSegment(int index, const QByteArray& data) {
    // Appended now, synced and recorded with the others of the same second (FlushState).
    const qint64 at = m_storeEnd;
    if (!WriteAll(m_fd, data, at)) {
        Fail(QStringLiteral("FileError: %1: %2").arg(m_workPath, QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    m_storeEnd = at + data.size();
    m_stored[index].Offset = at;
    m_stored[index].Length = data.size();
    ++m_done;
    m_unsaved.append({index, at, qint64(data.size())});
    if (!m_saveTimer.isActive()) m_saveTimer.start();
    return true;
}

void THlsDownloader::SaveState() {
    if (PartsPath.isEmpty()) return;
    if (m_mediaUrl.isEmpty()) {
        // Before the playlist is read this run knows no segments: what an earlier run recorded stays.
        if (QFileInfo::exists(PartsPath)) return;
        TPartInfo row;
        if (!WritePartsFile(PartsPath, {row}, Identity, IniFile()))
            emit OnLog(QStringLiteral("Can not write ") + PartsPath);
        return;
    }
    if (m_stateWritten && SameIdentity(Identity, m_writtenIdentity)) {
        FlushState();
        return;
    }
    if (m_fd >= 0) ::fdatasync(m_fd);
    WriteState();
}

void THlsDownloader::StartJoin() {
    // Every segment is recorded before the join: a run that ends during it only joins again.
    if (!FlushState()) {
        Fail(QStringLiteral("Can not write ") + PartsPath);
        return;
    }
    m_joining = true;  // the progress timer keeps ticking: joining a long stream is progress too
    emit OnLog(QStringLiteral("Joining %1 segments into an MP4").arg(m_segments.size()));
    const QString scratch = JoinScratch(m_workPath);
    RemoveScratch(scratch);
    if (!QDir().mkdir(scratch)) {
        Fail(QStringLiteral("FileError: cannot make the folder %1").arg(scratch));
        return;
    }
    const QString output = QDir(scratch).filePath(QStringLiteral("joined.mp4"));
    m_joiner = std::thread([this, scratch, output, store = m_workPath, pieces = m_stored,
                            audioFrom = m_audioFrom < 0 ? int(m_stored.size()) : m_audioFrom] {
        QString error;
        const bool ok = JoinHlsSegments(store, pieces, audioFrom, scratch, output, &error, &m_stopJoin);
        QMetaObject::invokeMethod(
            this, [this, ok, error] { JoinDone(ok, error); }, Qt::QueuedConnection);
    });
}

void THlsDownloader::JoinDone(bool ok, const QString& error) {
    m_joining = false;
    m_progress.stop();
    if (m_joiner.joinable()) m_joiner.join();
    const QString scratch = JoinScratch(m_workPath);
    const QString output = QDir(scratch).filePath(QStringLiteral("joined.mp4"));
    if (!m_running) {
        RemoveScratch(scratch);
        return;
    }
    if (!ok) {
        RemoveScratch(scratch);
        Fail(QStringLiteral("Joining the segments failed: ") + error);
        return;
    }
    // The MP4 replaces the segments in one step. The parts file names its size first, and says it is done
    // after: a run that ends in between finds the MP4 by its size, or else the segments.
    const int fd = ::open(QFile::encodeName(output).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0) {
        ::fdatasync(fd);
        if (::fstat(fd, &st) == 0) m_joinedSize = qint64(st.st_size);
        ::close(fd);
    }
    WriteState();
    if (::rename(QFile::encodeName(output).constData(), QFile::encodeName(m_workPath).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(strerror(errno));
        RemoveScratch(scratch);
        m_joinedSize = -1;
        Fail(QStringLiteral("FileError: %1: %2").arg(m_workPath, why));
        return;
    }
    RemoveScratch(scratch);
    m_joined = true;
    WriteState();
    m_running = false;
    ::close(m_fd);
    m_fd = -1;
    emit OnProgress();
    emit OnDone(true);
}

void THlsDownloader::Fail(const QString& text) {
    LastError = text;
    emit OnLog(text);
    Stop();
    emit OnDone(false);
}

void THlsDownloader::Stop() {
    if (!m_running) return;
    m_running = false;
    ++m_run;  // retries waiting on a timer are dropped
    m_waiting = 0;
    m_progress.stop();
    m_joining = false;
    DropClient(m_meta);
    for (TSlot* slot : m_slots) {
        DropClient(slot->Client);
        delete slot;
    }
    m_slots.clear();
    m_stopJoin = true;
    if (m_joiner.joinable()) m_joiner.join();
    RemoveScratch(JoinScratch(m_workPath));
    if (!m_mediaUrl.isEmpty()) SaveState();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

double THlsDownloader::PercentDone() const {
    if (m_joined) return 100;
    if (m_segments.isEmpty()) return 0;
    // The join is the last step: 100 only once it is done.
    return qMin(99.9, 100.0 * m_done / m_segments.size());
}

double THlsDownloader::ElapsedDays() const {
    return m_clock.isValid() ? m_clock.elapsed() / 86400000.0 : 0;
}

double THlsDownloader::Speed() const {
    const qint64 ms = m_clock.isValid() ? m_clock.elapsed() : 0;
    return ms > 0 ? double(m_received) / double(ms) : 0;
}

void THlsDownloader::SayEstimatedSize() {
    if (m_sizeSaid || m_done == 0) return;
    m_sizeSaid = true;
    emit OnSizeKnown(m_storeEnd / m_done * m_segments.size());
}
