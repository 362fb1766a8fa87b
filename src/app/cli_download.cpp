#include <curl/curl.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>

#include <unistd.h>
#include <cstdio>

#include "app_paths.h"
#include "download/embedded_video.h"
#include "download_job.h"
#include "download_list.h"
#include "file_utils.h"
#include "job_status_texts.h"
#include "search/page_address.h"
#include "settings_store.h"
#include "unix_signal_watcher.h"

namespace {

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
    QString address, dir, name;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == QLatin1String("--dir") || a == QLatin1String("--name")) && i + 1 < args.size())
            (a == QLatin1String("--dir") ? dir : name) = args[++i];
        else if (address.isEmpty() && !a.startsWith(QLatin1String("--")))
            address = a;
        else
            address.clear(), i = int(args.size());
    }
    if (address.isEmpty()) {
        std::fprintf(stderr, "usage: zenbrook-cli download ADDRESS [--dir DIR] [--name NAME]\n");
        return 2;
    }
    if (!IsWebAddress(address)) {
        std::fprintf(stderr, "zenbrook-cli: not a web address (http:// or https://): %s\n",
                     qPrintable(address));
        return 2;
    }
    TConfigInfo cfg;
    SettingsStore::Load(cfg, AppDir(), false);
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
    TJob job(address, info, dir, TJob::DownPattern);
    if (!info.FileName.isEmpty()) job.FullPath = dir + info.FileName;
    job.SetStatusTexts(MakeJobStatusTexts());
    job.ProxyInfo = cfg.Proxy;
    job.AutoName = cfg.AutoName;
    job.TimeOut = cfg.TimeOut;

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
    // A failed task ends the command once nothing of it runs any more (the stall check included).
    bool reported = false;
    auto fail = [&](const TDownItemInfo& i) {
        if (completed || reported) return;
        reported = true;
        // The end of the task's log first, then one line that names the cause.
        if (terminal) std::fputc('\n', stderr);
        for (const QString& l : i.Log->mid(qMax(0, int(i.Log->size()) - 6)))
            if (!l.isEmpty()) std::fprintf(stderr, "  %s\n", qPrintable(l));
        QString why = job.LastError;
        static const QRegularExpression codeLine(QStringLiteral("ErrorCode = (\\d+)"));
        for (auto it = i.Log->crbegin(); it != i.Log->crend() && why.isEmpty(); ++it) {
            const QRegularExpressionMatch m = codeLine.match(*it);
            const int code = m.hasMatch() ? m.captured(1).toInt() : 0;
            if (code > 0 && code < CURL_LAST) why = QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
        }
        if (why.isEmpty()) why = i.Log->isEmpty() ? QString() : i.Log->last();
        std::fprintf(stderr, "zenbrook-cli: download failed%s%s\n", why.isEmpty() ? "" : ": ", qPrintable(why));
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    };
    QObject::connect(&job, &TJob::OnDone, [&](TJob*, const TDownItemInfo& i) {
        if (completed)
            QCoreApplication::exit(0);
        else
            fail(i);
    });
    QObject::connect(&job, &TJob::OnStatus, [&](TJob* j, TTaskState state, const TDownItemInfo& i) {
        if (state == TTaskState::Failed && !j->Downloader()->Running()) fail(i);
    });
    TUnixSignalWatcher watcher;
    QObject::connect(&watcher, &TUnixSignalWatcher::terminationRequested, [&](int) {
        job.Stop(false);  // the parts file is written: the same command continues later
        std::fprintf(stderr, "%sstopped; run the same command again to continue\n", terminal ? "\n" : "");
        QCoreApplication::exit(130);
    });
    job.Start();
    const int loop = QCoreApplication::exec();
    return completed ? 0 : (loop != 0 ? loop : exitCode);
}
