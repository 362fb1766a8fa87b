#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <memory>

#include <unistd.h>
#include <cstdio>

#include "app/cli_headless_player.h"
#include "base/app_paths.h"
#include "base/file_utils.h"
#include "base/growing_file.h"
#include "base/page_address.h"
#include "download/download_job.h"
#include "download/download_list.h"
#include "download/embedded_video.h"
#include "shell/job_status_texts.h"
#include "shell/settings_store.h"
#include "shell/unix_signal_watcher.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/time.h>
}

namespace {

// The headless player of --play: opens the task's file as soon as it exists and plays it while it
// arrives; a task that had no file to follow (it ended first) plays its finished file.
class TStreamPlayback : public QObject {
    Q_OBJECT
public:
    explicit TStreamPlayback(TJob& job) : m_job(job), m_sink(QSize(640, 360)) {
        m_player.ScreenWidth = 640;
        m_player.ScreenHeight = 360;
        QObject::connect(&m_player, &TFFPlayer::OnOpenDone, this, [this](bool ok) {
            if (!ok)
                finish(true);
            else
                seekToStart();
        });
        QObject::connect(
            &m_player, &TCustomPlayer::OnState, this,
            [this](int state) {
                if (state != psEnd) return;
                const std::shared_ptr<TGrowingFile> file = m_job.GrowingFile();
                finish(file && (file->State() == TGrowingFile::EState::Failed ||
                                file->State() == TGrowingFile::EState::Paused));
            },
            Qt::QueuedConnection);
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, this, [this] { openWhenPresent(); });
        // The transfer's file is there when the task says it is downloading: the player opens at once,
        // so that its first read reaches the downloader before the ranges are handed out.
        QObject::connect(&job, &TJob::OnStatus, this, [this](TJob*, TTaskState state, const TDownItemInfo&) {
            if (state == TTaskState::Downloading) openWhenPresent();
        });
    }

    bool Load() {
        av_log_set_level(AV_LOG_QUIET);
        if (m_player.LoadAVLibraries(QString())) return true;
        std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(m_player.LastError()));
        return false;
    }
    void Start() { m_poll.start(); }
    void DownloadCompleted(const QString& path) {
        m_poll.stop();
        if (m_started) {
            if (m_ended) emit Ended();
            return;
        }
        m_started = true;
        if (!m_player.OpenFile(path, &m_sink))
            finish(true);
        else
            seekToStart();
    }
    TFFPlayer::TPlayStats Stop() {
        m_poll.stop();
        const TFFPlayer::TPlayStats stats = m_player.Stats();
        m_player.CloseFile(true);
        return stats;
    }

    double StartAt = 0;  // seconds into the video where playing begins

signals:
    void Ended();

private:
    void seekToStart() {
        if (StartAt > 0) m_player.SeekTo(qint64(StartAt * 1e6));
    }
    void openWhenPresent() {
        const std::shared_ptr<TGrowingFile> file = m_job.GrowingFile();
        if (m_started || !file || !QFileInfo::exists(file->Path())) return;
        m_poll.stop();
        m_started = true;
        if (!m_player.OpenGrowingFile(file, &m_sink)) finish(true);
    }
    void finish(bool failed) {
        if (m_ended) return;
        m_ended = true;
        if (failed)
            std::fprintf(stderr, "zenbrook-cli: playback ended: %s\n", qPrintable(m_player.LastError()));
        emit Ended();
    }

    TJob& m_job;
    TFFPlayer m_player;
    TDiscardSink m_sink;
    QTimer m_poll;
    bool m_started = false;
    bool m_ended = false;
};

void printProgress(const TDownItemInfo& info, bool final) {
    const QString line = QStringLiteral("%1  %2  %3  %4")
                             .arg(TDownloadList::SizeText(info.FileSize), 12)
                             .arg(TDownloadList::PercentText(info.Percent), 8)
                             .arg(TDownloadList::SpeedText(info.Speed), 16)
                             .arg(TDownloadList::ElapsedText(info.Elapsed));
    std::printf("\r%s%s", qPrintable(line), final ? "\n" : "");
    std::fflush(stdout);
}

}  // namespace

// Downloads a watch page's video or a file address into the save folder, as the Download page would:
// 5 ranges when the server serves them, a parts file beside the working file. Ctrl-C stops like the
// program's exit (parts file written); the same command again continues. Exit code 0 only for a
// complete file.
int RunDownloadVerb(const QStringList& args) {
    const int64_t started = av_gettime();
    QString address, dir, name;
    bool play = false, stats = false;
    double start = 0;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == QLatin1String("--dir") || a == QLatin1String("--name")) && i + 1 < args.size())
            (a == QLatin1String("--dir") ? dir : name) = args[++i];
        else if (a == QLatin1String("--play"))
            play = true;
        else if (a == QLatin1String("--stats"))
            stats = true;
        else if (a == QLatin1String("--start") && i + 1 < args.size() && args[i + 1].toDouble() > 0)
            start = args[++i].toDouble();
        else if (address.isEmpty() && !a.startsWith(QLatin1String("--")))
            address = a;
        else
            address.clear(), i = int(args.size());
    }
    if (address.isEmpty() || ((stats || start > 0) && !play)) {
        std::fprintf(stderr,
                     "usage: zenbrook-cli download ADDRESS [--dir DIR] [--name NAME] "
                     "[--play [--stats] [--start SECONDS]]\n");
        return 2;
    }
    if (!IsWebAddress(address)) {
        std::fprintf(stderr, "zenbrook-cli: not a web address (http:// or https://): %s\n",
                     qPrintable(address));
        return 2;
    }
    TConfigInfo cfg;
    SettingsStore::Load(cfg, AppDir(), false);
    if (!cfg.Site.ProfileError.isEmpty())
        std::fprintf(stderr, "zenbrook-cli: the site profile '%s' is not used (%s)\n",
                     qPrintable(cfg.Site.Profile), qPrintable(cfg.Site.ProfileError));
    if (dir.isEmpty()) dir = cfg.SaveDir;
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "zenbrook-cli: cannot create the folder %s\n", qPrintable(dir));
        return 1;
    }
    dir = IncludeBackslash(QDir(dir).absolutePath());

    TDownItemInfo info;
    info.SaveDir = dir;
    info.FileName = TJob::SafeFileName(name);
    // A media file's address is downloaded as it is; any other one is looked up first (a watch page of
    // the site profile, a page with a video in it, or an answer that turns out to be media).
    if (IsMediaAddress(address)) info.DownURL = address;
    TJob job(address, info, TJob::DownPattern);
    if (!info.FileName.isEmpty()) job.FullPath = dir + info.FileName;
    job.SetStatusTexts(MakeJobStatusTexts());
    job.ProxyInfo = cfg.Proxy;
    job.AutoName = cfg.AutoName;
    job.TimeOut = cfg.TimeOut;

    // --play: the file plays while it arrives; the command ends when both the download and the playback
    // have ended, with the download's exit code.
    std::unique_ptr<TStreamPlayback> playback;
    if (play) {
        playback = std::make_unique<TStreamPlayback>(job);
        if (!playback->Load()) return 1;
        playback->StartAt = start;
    }
    int downloadCode = -1;  // set once the download has ended
    int64_t downloadEnded = 0;
    auto endDownload = [&](int code) {
        if (downloadCode >= 0) return;
        downloadCode = code;
        downloadEnded = av_gettime();
        if (!playback || code != 0) {
            QMetaObject::invokeMethod(
                qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
            return;
        }
        playback->DownloadCompleted(job.FullPath);
    };
    if (playback)
        QObject::connect(playback.get(), &TStreamPlayback::Ended, [&] {
            if (downloadCode >= 0) QCoreApplication::exit(downloadCode);
        });

    const bool terminal = ::isatty(STDOUT_FILENO);
    int exitCode = 1;
    bool completed = false;
    QElapsedTimer lastLine;
    lastLine.start();
    QObject::connect(&job, &TJob::OnStatus, [&](TJob* j, TTaskState state, const TDownItemInfo& i) {
        if (state == TTaskState::Completed) {
            completed = true;
            if (terminal) printProgress(i, true);
            std::printf("%s\n", qPrintable(j->FullPath));
            exitCode = 0;
            j->Delete();  // the parts file goes; the finished file stays
        }
    });
    QObject::connect(&job, &TJob::OnProgress, [&](TJob*, const TDownItemInfo& i) {
        if (terminal) printProgress(i, false);
    });
    // The task has ended (OnDone comes once nothing of it runs any more): complete, or failed with the
    // reason the task holds.
    bool reported = false;
    QObject::connect(&job, &TJob::OnDone, [&](TJob* j, const TDownItemInfo& i) {
        if (completed) {
            endDownload(0);
            return;
        }
        if (reported) return;
        reported = true;
        // The end of the task's log first, then one line that names the cause.
        if (terminal) std::fputc('\n', stderr);
        for (const QString& l : i.Log->mid(qMax(0, int(i.Log->size()) - 6)))
            if (!l.isEmpty()) std::fprintf(stderr, "  %s\n", qPrintable(l));
        const QString why =
            j->Failure().Failed() ? j->Failure().Text : QStringLiteral("the transfer ended unfinished");
        std::fprintf(stderr, "zenbrook-cli: download failed: %s\n", qPrintable(why));
        endDownload(1);
    });
    TUnixSignalWatcher watcher;
    QObject::connect(&watcher, &TUnixSignalWatcher::terminationRequested, [&](int) {
        job.Stop(false);  // the parts file is written: the same command continues later
        std::fprintf(stderr, "%sstopped; run the same command again to continue\n", terminal ? "\n" : "");
        QCoreApplication::exit(130);
    });
    job.Start();
    if (playback) playback->Start();
    const int loop = QCoreApplication::exec();
    if (playback) {
        const TFFPlayer::TPlayStats played = playback->Stop();
        if (stats) {
            PrintPlayStats(played);
            if (played.FirstPictureTime > 0)
                std::printf("first_picture_s=%.2f\n", double(played.FirstPictureTime - started) / 1e6);
            std::printf("stalls=%d\n", played.Stalls);
            std::printf("stall_s=%.2f\n", played.StallSeconds);
            if (played.SeekPictureTime > 0)
                std::printf("start_picture_s=%.2f\n",
                            double(played.SeekPictureTime - played.SeekAskedTime) / 1e6);
            if (downloadEnded > 0) std::printf("download_s=%.2f\n", double(downloadEnded - started) / 1e6);
        }
    }
    return completed ? 0 : (loop != 0 ? loop : exitCode);
}

#include "cli_download.moc"
