#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <memory>

#include "base/growing_file.h"
#include "download/down_item_info.h"
#include "download/multipart_http_downloader.h"
#include "download/speed_meter.h"
#include "download/task_failure.h"
#include "download/task_state.h"
#include "shell/job_status_texts.h"
#include "web/proxy_info.h"

class THlsDownloader;
class THttpCli;
class TGetDownURLThread;

// One download task: from a watch page (through the address resolver) or a file address to a saved file,
// in 5 ranges when the server serves ranges, else 1. Beside the target it keeps the working file
// (target + ".bkd") and the parts file (target + ".cfg", what is in the working file). An HLS playlist is
// downloaded by THlsDownloader instead, into an MP4 (its segment states in the same parts file). Every method
// and event runs on the owner's thread.
class TJob : public QObject {
    Q_OBJECT
public:
    // The pattern every task hands to the resolver: empty, for the Resolve pattern of the site profile.
    static const QString DownPattern;

    TJob(const QString& pageURL, const TDownItemInfo& info, const QString& pattern,
         QObject* parent = nullptr);
    ~TJob() override;

    QString Pattern;
    QString PageURL;
    bool AcceptsRanges = false;
    int TimeOut = 30;  // seconds without progress before the task gives up ("Downloading overtime.")
    bool AutoName = true;
    QStringList StatusTexts;
    QString FullPath;
    TProxyInfo ProxyInfo;
    TDownItemInfo Info;

    TTaskState State() const { return m_state; }
    // Why the task failed; Code None unless State() is Failed.
    const TTaskFailure& Failure() const { return m_failure; }
    // Looking up, downloading or paused: the task holds a transfer that Stop ends.
    bool Active() const {
        return m_state == TTaskState::LookingUp || m_state == TTaskState::Downloading ||
               m_state == TTaskState::Paused;
    }
    bool Deleted() const { return m_state == TTaskState::Deleted; }
    // A failed task brought back from task.cfg: it shows its reason and waits for the user's Start.
    void RestoreFailed(const TTaskFailure& failure);
    TMultipartHttpDownloader* Downloader() const { return m_downloader; }
    // What the running transfer has written, for a player that reads the file as it arrives; null until
    // the working file is open. Each start makes a new one; the previous one has ended by then (completed
    // with the final path, failed with the task's reason, or paused).
    std::shared_ptr<TGrowingFile> GrowingFile() const { return m_growing; }
    QString WorkingFile() const { return FullPath + QStringLiteral(".bkd"); }
    QString PartsFile() const { return FullPath + QStringLiteral(".cfg"); }

    void SetStatusTexts(const QStringList& texts) { StatusTexts = texts; }
    void Start();
    void Wait();
    void Pause();
    void Stop(bool report);
    void Delete();

    // Reads the parts file into the downloader's table when it belongs to this download.
    bool LoadPartsConfig();
    // Writes the whole parts file anew (atomically), with what identifies the download.
    void SavePartsConfig(const QVector<TPartInfo>& rows);
    // The working file and parts file this task made or took over; empty until the transfer starts.
    QString OwnedWorkingFile() const { return m_workPath; }
    QString OwnedPartsFile() const { return m_partsPath; }

    // The name a Content-Disposition header line proposes, reduced to a plain file name; empty when the
    // line has none or it names nothing usable.
    static QString DispositionFileName(const QString& headerLine);
    // Characters a file name cannot hold removed, only the last path component kept; "", "." and ".."
    // give empty text.
    static QString SafeFileName(const QString& name);

    // How often the parts file is written while a transfer runs.
    static constexpr int PartsSaveIntervalMs = 3000;

signals:
    void OnStatus(TJob* job, TTaskState state, const TDownItemInfo& info);
    void OnSize(TJob* job, const TDownItemInfo& info);
    void OnProgress(TJob* job, const TDownItemInfo& info);
    void OnDone(TJob* job, const TDownItemInfo& info);
    // The task's row is to leave the list (a deleted task has finished).
    void OnRemoveRow(TJob* job);

private:
    void SetStatus(const QString& text, TTaskState state);
    // Enters the failed state with its reason (shown and logged).
    void Fail(TFailureCode code, const QString& text);
    void Resolve();
    void Resolved(const QString& address);
    void Query();
    void ProbeHeaderData(const QString& line);
    void ProbeDone(int error);
    void StartTransfer();
    void Finish();
    void DownloaderDisplay(const QString& msg);
    void DownloaderShowStats();
    void DownloaderRequestDone(const TTransferResult& result);
    void StallCheck();
    void SavePartsNow();
    void CancelLookups();
    void NewProbe();
    QString StatusText(TJobStatus which) const { return StatusTexts.value(int(which)); }
    void MoveToFinalName();
    bool OpenOwnWorkingFile();
    // Opens the working file of a new transfer: this download's own one to continue, else a fresh name.
    // False when neither can be had; the task has then failed and finished.
    bool TakeWorkingFile();
    bool ReserveWorkingFile(QString* error);
    // Takes over the working file name when its parts file is damaged, emptying the file; false when the
    // parts file is not damaged or the file cannot be had (error says why when it cannot be opened).
    bool TakeOverDamaged(QString* error);
    // The file's first bytes (or its type) name its container: the name, the working file and the parts
    // file take that container's extension when theirs says another one.
    void FollowContainer(const QByteArray& head);
    void TakeName(const QString& name);
    bool BelongsHere(const TPartsIdentity& id, const QVector<TPartInfo>& rows) const;
    TPartsIdentity CurrentIdentity() const;
    QString FailureText(const QString& reason) const;
    void SyncWorkingFile();
    void EndGrowingFile(TGrowingFile::EState state, const QString& message);
    // An HLS playlist instead of a file: its segments are fetched and joined into an MP4.
    void StartHls();
    void HlsDone(bool ok);
    qint64 ReceivedCount() const;
    // Reads the first bytes of a plain text answer (or one without a type): a playlist starts "#EXTM3U".
    void SniffPlaylist(const QString& url);
    void DropSniff();

    TTaskState m_state = TTaskState::LookingUp;
    TTaskFailure m_failure;
    bool m_destroying = false;
    bool m_deletionDone = false;     // the deleted task's files and row are gone and it has said so
    bool m_keepWorkingFile = false;  // the finished file could not take its name: it holds the download
    QString m_workPath;              // the working file this task owns
    QString m_partsPath;             // its parts file
    qint64 m_probeLength = -1;       // the file length the probe saw; -1 when not known
    // The scope of the page the address was found on; the probe and the transfer keep to it.
    TAddressScope m_originScope = TAddressScope::Unknown;
    QFile* m_opened = nullptr;  // the working file opened for the next transfer
    TMultipartHttpDownloader* m_downloader = nullptr;
    std::shared_ptr<TGrowingFile> m_growing;
    THttpCli* m_probe = nullptr;
    TGetDownURLThread* m_resolver = nullptr;
    THlsDownloader* m_hls = nullptr;  // made when the address turns out to be a playlist
    THttpCli* m_sniff = nullptr;      // reads the first bytes of a plain text answer
    QByteArray m_sniffed;             // those bytes; null until read for this probe
    TSpeedMeter m_speed;
    QElapsedTimer m_clock;  // the speed meter's clock
    QTimer m_stallTimer;
    QTimer m_partsTimer;
};
