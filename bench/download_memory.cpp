// Resident memory of a process that has run many download tasks. The task list (as the Download page
// holds it) gets tasks against the local site, five running at a time, each a synthetic file fetched in
// ranges; the file is removed when its task completes. At 0, 1/4, 1/2 and all of the tasks the feeding
// pauses until every started task has finished, and VmRSS is read (then again after malloc_trim, which
// tells memory still held from freed memory the allocator keeps).
//
//   zb-build bench_download_memory && build/bin/bench_download_memory [TASKS=200] [SIZE=1048576]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "download/download_list.h"
#include "shell/config_info.h"
#include "shell/job_status_texts.h"
#include "test_site.h"

namespace {

long vmRssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine())
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? qMax(1, std::atoi(argv[1])) : 200;
    const qint64 size = argc > 2 ? qMax<qint64>(1, std::atoll(argv[2])) : qint64(1) << 20;

    TTestSite site;
    if (!site.Start({"--videos", "0", "--threads", "64"})) {
        std::fprintf(stderr, "bench_download_memory: %s\n", qPrintable(site.Error()));
        return 1;
    }
    QTemporaryDir dir;
    TConfigInfo cfg;
    cfg.SaveDir = dir.path();
    cfg.MaxTask = 5;
    TDownloadList list(&cfg, MakeJobStatusTexts());

    const std::vector<int> checkpoints{total / 4, total / 2, total};
    size_t next = 0;  // index of the checkpoint being worked towards
    int added = 0, finished = 0;
    QElapsedTimer sinceProgress;
    sinceProgress.start();

    auto report = [&](int tasks) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const long rss = vmRssKb();
        malloc_trim(0);
        std::printf("%6d  %12ld  %22ld\n", tasks, rss, vmRssKb());
        std::fflush(stdout);
    };
    // Keeps five tasks running until the current checkpoint's number has been started.
    auto feed = [&] {
        while (added < checkpoints[next] && added - finished < 5) {
            const QString url = site.Url(QStringLiteral("/bytes/%1?key=mem%2").arg(size).arg(added));
            list.AddTaskFromDialog(url, QStringLiteral("task%1.flv").arg(added), dir.path());
            ++added;
        }
    };
    QObject::connect(&list, &TDownloadList::TaskCompleted,
                     [&](const QString& path, const QString&, qint64, const QString&) {
                         QFile::remove(path);
                         ++finished;
                         sinceProgress.restart();
                         // Later, not inside the list's own handling of the completed task.
                         QTimer::singleShot(0, [&] {
                             if (finished == checkpoints[next] && added == finished) {
                                 report(finished);
                                 if (++next == checkpoints.size()) {
                                     QCoreApplication::exit(0);
                                     return;
                                 }
                             }
                             feed();
                         });
                     });
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (sinceProgress.elapsed() < 60000) return;
        std::fprintf(stderr, "bench_download_memory: no task finished for 60 s (%d of %d done)\n", finished,
                     total);
        QCoreApplication::exit(1);
    });
    watchdog.start(1000);

    std::printf("%d tasks of %lld bytes against %s, 5 at a time\n", total, size, qPrintable(site.Base()));
    std::printf("%6s  %12s  %22s\n", "tasks", "VmRSS (kB)", "after malloc_trim (kB)");
    report(0);
    feed();
    return QCoreApplication::exec();
}
