#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <memory>
#include <thread>

#include "download/hls_joiner.h"
#include "download/hls_playlist.h"
#include "download/hls_state.h"
#include "download/parts_table.h"
#include "web/address_guard.h"
#include "web/proxy_info.h"

class THttpCli;

// Downloads an HLS stream into one MP4. The playlist (a master playlist: its highest-bandwidth variant
// under the height cap) gives the segments; they are fetched over several connections at once, AES-128
// ones decrypted, checked to be media by their content (hls_segment_check.h; tried again a few times
// when they are not, then the task fails naming the segment), and appended to the working file in the
// order they arrive. The parts file says where each finished segment lies (hls_state.h): about once a
// second the working file is synced and the segments stored since are appended to it, so a segment is
// recorded only once its bytes are on disk, and a run killed at any moment loses at most the last second
// and the segments in flight. The next run fetches only the others, when the segment list is still the
// same (its digest); when the playlist changed it starts over. When all are there they are joined into an
// MP4 (hls_joiner.h) in a hidden folder beside the working file, and the MP4 then takes the working
// file's place. Runs on the owner's thread, driven by its event loop; the cost of a segment does not grow
// with the number of segments.
class THlsDownloader : public QObject {
    Q_OBJECT
public:
    explicit THlsDownloader(QObject* parent = nullptr);
    ~THlsDownloader() override;

    QString URL;        // the playlist given to the task (master or media)
    int MaxHeight = 0;  // variants higher than this are passed over; 0: no cap
    int Connections = 5;
    TProxyInfo ProxyInfo;
    // Where the playlist's address came from (the page that named it). Once a public place is on the way
    // (the page, or any playlist), no playlist, key or segment may lead to a private address.
    TAddressScope OriginScope = TAddressScope::Unknown;
    TPartsIdentity Identity;  // written into the parts file: whose working file it is
    QString PartsPath;        // the task's parts file

    // Starts, or continues what the parts file records, into workPath. False (LastError) when the
    // working file cannot be opened; every later failure comes as OnDone(false).
    bool Start(const QString& workPath);
    // Ends every transfer now and writes the parts file; no done event follows.
    void Stop();
    bool Running() const { return m_running; }
    // Makes the parts file say what is on disk: the segments stored since the last time are synced and
    // appended (the whole file is written when the identity changed or nothing was written yet).
    void SaveState();

    QString LastError;
    // Bytes received in this run (segments in flight too), and the join's ticks: what the stall check
    // watches.
    qint64 TotalCount() const { return m_received + m_joinTicks; }
    int SegmentCount() const { return int(m_segments.size()); }
    int SegmentsDone() const { return m_done; }
    double PercentDone() const;
    double ElapsedDays() const;
    double Speed() const;  // bytes per millisecond, this run
    qint64 StoredBytes() const { return m_storeEnd; }

    // The hidden folder beside a working file that the join's scratch files go into.
    static QString JoinScratch(const QString& workPath);

signals:
    void OnLog(const QString& line);
    void OnProgress();
    // Once a run has a segment stored: the MP4's size as far as it can be told yet (the stored bytes per
    // segment times the segments).
    void OnSizeKnown(qint64 estimate);
    // ok: the working file now holds the joined MP4. Otherwise LastError says what failed; what was
    // stored stays recorded for the next run.
    void OnDone(bool ok);

private:
    struct TSlot {
        THttpCli* Client = nullptr;
        int Segment = -1;
        QByteArray Data;
    };
    void FetchPlaylist(const QString& url);
    void PlaylistDone(int error);
    void UsePlaylist(const THlsPlaylist& media, const QString& url);
    void LoadState();
    void WriteState();
    bool FlushState();
    void FetchNextKey();
    void KeyDone(int error);
    void Fill();
    int NextSegment();
    void StartSegment(int index);
    void SegmentDone(TSlot* slot, int error);
    // Checks what a segment holds (decrypting it); false when it failed, counted or not.
    bool TakeContent(int index, QByteArray* data);
    void TryAgainLater(int index, const QString& why);
    bool StoreSegment(int index, const QByteArray& data);
    void SayEstimatedSize();
    void StartJoin();
    void JoinDone(bool ok, const QString& error);
    void Fail(const QString& text);
    THttpCli* NewClient();
    void DropClient(THttpCli*& client);
    QString SegmentName(int index) const;

    bool m_running = false;
    QString m_workPath, m_mediaUrl;
    int m_fd = -1;
    THttpCli* m_meta = nullptr;  // playlists and keys
    QString m_metaUrl;
    QByteArray m_metaBody;
    int m_playlistDepth = 0;  // master playlist followed once
    QString m_audioUrl;       // the chosen variant's separate audio rendition, if any
    QString m_videoUrl;       // the variant's playlist, kept while the audio one is fetched
    THlsPlaylist m_videoPlaylist;
    int m_audioFrom = -1;  // the first of the audio rendition's segments in m_segments; -1: none
    QVector<THlsSegment> m_segments;
    QString m_digest;             // of m_segments, as the parts file keeps it
    QVector<THlsPiece> m_stored;  // per segment: where it lies; length 0 when not there yet
    int m_done = 0;               // segments stored
    int m_next = 0;               // no segment before it is left to start, but those in m_again
    int m_keyNext = 0;            // keys are fetched for the segments from here on
    QVector<int> m_again;         // segments to try again now
    int m_waiting = 0;            // segments waiting to be tried again
    quint64 m_run = 0;            // tells a retry of an earlier run from one of this run
    QVector<int> m_tries;         // failed tries per segment (connections, content)
    QVector<bool> m_inFlight;
    QMap<int, QString> m_failed;        // segments that failed this run, and why
    QHash<QString, QByteArray> m_keys;  // key address -> 16 bytes
    QVector<TSlot*> m_slots;
    qint64 m_storeEnd = 0;
    QVector<THlsRecord> m_unsaved;  // stored, but not recorded in the parts file yet
    bool m_stateWritten = false;    // the parts file holds this run's state: records are appended
    TPartsIdentity m_writtenIdentity;
    TAddressScope m_scope = TAddressScope::Unknown;  // the scope new clients are given
    QTimer m_saveTimer;
    bool m_joined = false;
    qint64 m_joinedSize = -1;  // the joined MP4's size, once it is about to take the working file's place
    bool m_sizeSaid = false;   // OnSizeKnown raised in this run
    bool m_joining = false;
    qint64 m_joinTicks = 0;
    qint64 m_received = 0;
    QElapsedTimer m_clock;
    QTimer m_progress;
    std::atomic<bool> m_stopJoin{false};
    std::thread m_joiner;
};
