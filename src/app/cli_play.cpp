/*
 * Plays a media file with no window for the play verb, and supplies the statistics printer that
 * download --play also uses. The options are parsed into TPlayOptions and the player loads its
 * libraries. It then opens the file onto a TDiscardSink of the chosen size and may seek. A local
 * event loop runs until the player reports psEnd or the --seconds timer fires, and the statistics
 * are read before the file is closed.
 */
#include <sys/resource.h>

#include <QEventLoop>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <mutex>

#include "app/cli_headless_player.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {
constexpr char kUsage[] =
    "usage: zenbrook-cli play FILE [--seconds N] [--no-video] [--stats] [--size WxH] [--start SECONDS] "
    "[-v]\n";

// Sums the whole process's user and system CPU time in seconds: 1 s 400000 µs of user time plus 0
// s 200000 µs of system time gives 1.6.
double cpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

struct TPlayOptions {
    QString File;
    double Seconds = 0;  // 0: until the end
    double Start = 0;
    bool NoVideo = false;
    bool Stats = false;
    bool Verbose = false;
    QSize Size{640, 360};
};

// Returns false on the first unknown word, a second file name, an option without its value or a
// value out of range, and also when no file was named; an option given twice keeps its last value.
bool parseOptions(const QStringList& args, TPlayOptions& o) {
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (a == QLatin1String("--seconds") && hasValue) {
            o.Seconds = args[++i].toDouble(&ok);
            ok = ok && o.Seconds > 0;
        } else if (a == QLatin1String("--start") && hasValue) {
            o.Start = args[++i].toDouble(&ok);
            ok = ok && o.Start >= 0;
        } else if (a == QLatin1String("--size") && hasValue) {
            // Each side takes 1 to 5 digits, so "1280x720" gives 1280 by 720; a side below 2, as
            // in "1x720", is refused after the match.
            const auto m = QRegularExpression(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$")).match(args[++i]);
            ok = m.hasMatch();
            if (ok) o.Size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
            ok = ok && o.Size.width() >= 2 && o.Size.height() >= 2;
        } else if (a == QLatin1String("--no-video")) {
            o.NoVideo = true;
        } else if (a == QLatin1String("--stats")) {
            o.Stats = true;
        } else if (a == QLatin1String("-v")) {
            o.Verbose = true;
        } else if (!a.startsWith(QLatin1Char('-')) && o.File.isEmpty()) {
            o.File = a;
        } else {
            ok = false;
        }
        if (!ok) return false;
    }
    return !o.File.isEmpty();
}
}  // namespace

void PrintPlayStats(const TFFPlayer::TPlayStats& stats) {
    std::printf("frames=%d\n", stats.Frames);
    std::printf("dropped=%d\n", stats.Dropped);
    std::printf("max_av_offset_ms=%.0f\n", stats.MaxAvOffsetMs);
    std::printf("cpu_s=%.2f\n", cpuSeconds());
}

// zenbrook-cli play FILE: plays a file with the player engine and no window. Sound goes to the sound
// device, or to SDL's silent driver when there is none, which keeps the same pace; pictures are converted
// to the chosen size and dropped. Ends at the end of the file or after --seconds.
int RunPlayVerb(const QStringList& args) {
    TPlayOptions o;
    if (!parseOptions(args, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Without -v the libraries print nothing; with it their warnings, and the player's log lines,
    // go to stderr.
    av_log_set_level(o.Verbose ? AV_LOG_WARNING : AV_LOG_QUIET);
    TFFPlayer player;
    if (!player.LoadAVLibraries(QString())) {
        std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(player.LastError()));
        return 1;
    }
    player.DisableVideo = o.NoVideo;
    player.ScreenWidth = o.Size.width();
    player.ScreenHeight = o.Size.height();
    if (o.Verbose)
        QObject::connect(&player, &TCustomPlayer::OnLog, [](int, const QString& msg) {
            std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(msg));
        });
    QEventLoop loop;
    bool ended = false;
    // psEnd comes from the player's event thread.
    QObject::connect(
        &player, &TCustomPlayer::OnState, &loop,
        [&](int state) {
            // Only the end state counts; ended later tells the verbose line whether the file ran
            // out or the time did.
            if (state != psEnd) return;
            ended = true;
            loop.quit();
        },
        Qt::QueuedConnection);

    TDiscardSink sink(o.Size);
    if (!player.OpenFile(o.File, &sink)) {
        std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(player.LastError()));
        return 1;
    }
    // The offset is in microseconds, so --start 2.5 seeks to 2500000.
    if (o.Start > 0) player.SeekTo(qint64(o.Start * 1e6));
    // --seconds 1.5 gives a 1500 ms timer owned by the loop, which only quits the loop; playback
    // stops wherever it has got to.
    if (o.Seconds > 0) QTimer::singleShot(int(o.Seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    // Statistics are read before CloseFile, and the exit code is 0 both at the end of the file and
    // when time is up.
    const TFFPlayer::TPlayStats stats = player.Stats();
    player.CloseFile(true);
    if (o.Stats) PrintPlayStats(stats);
    if (o.Verbose) std::fprintf(stderr, "zenbrook-cli: %s\n", ended ? "end of file" : "time is up");
    return 0;
}
