// zenbrook-testsite: the local video site for tests, benchmarks and the demo.

#include "request_log.h"
#include "site_catalog.h"
#include "site_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

void usage() {
    std::fputs(
        "usage: zenbrook-testsite [options]\n"
        "  --port N         port on 127.0.0.1 (0, the default: a free port)\n"
        "  --host ADDR      address to bind (default 127.0.0.1)\n"
        "  --videos N       generated catalog entries (default 24)\n"
        "  --catalog FILE   catalog as JSON instead of generated entries\n"
        "  --media DIR      sample media folder (default: testmedia beside bin/)\n"
        "  --per-page N     results per page (default 10)\n"
        "  --pages N        most result pages (default 5)\n"
        "  --build N        build number in /verinfo/info.txt (default 125)\n"
        "  --get-url URL    GetUrl in /verinfo/info.txt\n"
        "  --big SIZE       add entry zbbig000001 of SIZE synthetic bytes (suffixes K, M, G)\n"
        "  --log FILE       request log (JSON lines); default stdout\n"
        "  --threads N      worker threads, one per open connection (default 128)\n"
        "The first line on stdout is the site's address.\n",
        stderr);
}

qint64 parseSize(const std::string& s) {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    switch (end && *end ? *end : 0) {
        case 'k':
        case 'K':
            v *= 1024;
            break;
        case 'm':
        case 'M':
            v *= 1024 * 1024;
            break;
        case 'g':
        case 'G':
            v *= 1024.0 * 1024 * 1024;
            break;
        default:
            break;
    }
    return qint64(v);
}

}  // namespace

int main(int argc, char** argv) {
    // Signals are taken by one thread with sigwait; the server threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before any other thread starts, because new threads inherit this mask; SIGINT and
    // SIGTERM then stay pending until the sigwait thread takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a client that has closed returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    TSiteOptions options;
    std::string catalogPath, logPath;
    // By default the media folder is testmedia beside the folder that holds the binary.
    QString mediaDir = QDir(QCoreApplication::applicationDirPath()).filePath("../testmedia");
    int videos = 24;
    qint64 big = 0;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        const std::string a = args[i].toStdString();
        const bool hasValue = i + 1 < args.size();
        const std::string v = hasValue ? args[i + 1].toStdString() : std::string();
        // Exits with status 2 when the option is last; otherwise it moves i past the value so the
        // loop does not read the value as an option.
        auto take = [&]() {
            if (!hasValue) {
                std::fprintf(stderr, "zenbrook-testsite: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            ++i;
            return v;
        };
        if (a == "--port")
            options.Port = std::atoi(take().c_str());
        else if (a == "--host")
            options.Host = take();
        else if (a == "--videos")
            videos = std::atoi(take().c_str());
        else if (a == "--catalog")
            catalogPath = take();
        else if (a == "--media")
            mediaDir = QString::fromStdString(take());
        else if (a == "--per-page")
            options.PerPage = qMax(1, std::atoi(take().c_str()));
        else if (a == "--pages")
            options.Pages = qMax(1, std::atoi(take().c_str()));
        else if (a == "--build")
            options.Build = std::atoi(take().c_str());
        else if (a == "--get-url")
            options.GetUrl = take();
        else if (a == "--big")
            big = parseSize(take());
        else if (a == "--log")
            logPath = take();
        else if (a == "--threads")
            options.Threads = std::atoi(take().c_str());
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "zenbrook-testsite: unknown option %s\n", a.c_str());
            usage();
            return 2;
        }
    }

    options.HlsDir = QDir(mediaDir).filePath("hls").toStdString();
    TSiteCatalog catalog;
    // A catalog file replaces the generated entries, so --videos has no effect with --catalog.
    if (!catalogPath.empty()) {
        QString error;
        if (!catalog.Load(QString::fromStdString(catalogPath), mediaDir, &error)) {
            std::fprintf(stderr, "zenbrook-testsite: %s\n", qPrintable(error));
            return 1;
        }
    } else {
        catalog.Generate(videos, mediaDir);
    }
    // The big entry is appended after either kind of catalog.
    if (big > 0) catalog.AddBig(big);

    TRequestLog log;
    // An empty --log path opens nothing and keeps stdout.
    if (!log.Open(logPath)) {
        std::fprintf(stderr, "zenbrook-testsite: cannot write the log %s: %s\n", logPath.c_str(),
                     std::strerror(errno));
        return 1;
    }
    TSiteServer server(options, catalog, log);
    if (!server.Bind()) {
        std::fprintf(stderr, "zenbrook-testsite: cannot listen on %s:%d\n", options.Host.c_str(),
                     options.Port);
        return 1;
    }
    // The port comes from the server after Bind, so with --port 0 the line shows the port actually
    // taken. The flush lets a parent reading the pipe see it at once.
    std::printf("http://%s:%d\n", options.Host.c_str(), server.Port());
    std::fflush(stdout);

    // Waits for SIGINT or SIGTERM and stops the server, which lets Run return so main ends with 0.
    // The signal set is copied into the thread, which is detached and never joined.
    std::thread([&server, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.Stop();
    }).detach();
    server.Run();
    return 0;
}
