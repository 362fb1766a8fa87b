#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "ffmpeg_vcl.h"

namespace {
std::atomic<bool> g_interrupted{false};
void onInterrupt(int) {
    g_interrupted = true;
}

void usage() {
    std::fprintf(stderr,
                 "usage: zenbrook-cli transcode INPUT OUTPUT [-o name=value ...] [-i name=value ...] [-v]\n"
                 "  -o  an engine option for the output (vcodec, acodec, s, r, b, ab, ar, ac, target, ...)\n"
                 "  -i  an engine option for the input (vn, an, ss, f, ...)\n"
                 "  -v  show the conversion log\n");
}
}  // namespace

// zenbrook-cli transcode: converts one file with the engine's options; exit code 0 only for a finished
// output.
int RunTranscodeVerb(const QStringList& args) {
    QStringList positional, outputOptions, inputOptions;
    bool verbose = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == QLatin1String("-o") || a == QLatin1String("-i")) && i + 1 < args.size()) {
            (a == QLatin1String("-o") ? outputOptions : inputOptions) << args[++i];
        } else if (a == QLatin1String("-v")) {
            verbose = true;
        } else if (a.startsWith(QLatin1Char('-'))) {
            usage();
            return 2;
        } else {
            positional << a;
        }
    }
    if (positional.size() != 2) {
        usage();
        return 2;
    }
    TFFmpegVCL convert;
    convert.SetLogLevel(verbose ? TFFmpegVCL::llInfo : TFFmpegVCL::llError);
    if (!convert.LoadLibraries()) {
        std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(convert.LastError()));
        return 1;
    }
    TInputOptions in;
    in.ExtOptions = inputOptions.join(QLatin1Char('\n'));
    TOutputOptions out;
    out.ExtOptions = outputOptions.join(QLatin1Char('\n'));
    // The record's switches are applied after the option text and always win: carry these over.
    for (const QString& o : outputOptions) {
        const QString name = o.section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = o.section(QLatin1Char('='), 1).trimmed();
        const bool on = value.isEmpty() || (value != QLatin1String("0") &&
                                            value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0);
        if (name == QLatin1String("vn"))
            out.DisableVideo = on;
        else if (name == QLatin1String("an"))
            out.DisableAudio = on;
        else if (name == QLatin1String("sn"))
            out.DisableSubtitle = on;
    }
    const int index = convert.AddInputFile(positional[0], &in);
    if (index < 0) {
        std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(convert.LastError()));
        return 1;
    }
    if (!convert.AddOutputFile(index, positional[1], &out)) {
        std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(convert.LastError()));
        return 1;
    }

    std::atomic<bool> finished{false};
    QString failure;
    QObject::connect(
        &convert, &TFFmpegVCL::OnLog, &convert,
        [verbose](int, int level, const QString& msg) {
            if (verbose || level <= TFFmpegVCL::llError)
                std::fprintf(stderr, "%s\n", qPrintable(msg.trimmed()));
        },
        Qt::DirectConnection);
    QObject::connect(
        &convert, &TFFmpegVCL::OnProgress, &convert,
        [](int, int frame, int fps, int ms, float, float kbps, qint64 size, int total) {
            const QString pct =
                total > 0 ? QStringLiteral(" %1%").arg(qMin(100, ms * 100 / total)) : QString();
            std::fprintf(stderr, "\rframe=%6d fps=%4d time=%8.2f size=%8lldkB bitrate=%7.1fkbit/s%s   ",
                         frame, fps, ms / 1000.0, (long long)(size / 1024), kbps, qPrintable(pct));
            std::fflush(stderr);
        },
        Qt::DirectConnection);
    QObject::connect(
        &convert, &TFFmpegVCL::OnTerminate, &convert,
        [&](int i, bool done, bool exception, const QString& msg) {
            if (i >= 0) {
                finished = done && !exception;
                if (exception) failure = msg;
                return;
            }
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        },
        Qt::DirectConnection);

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (g_interrupted.exchange(false)) convert.StopConvert();
    });
    watch.start(100);
    convert.StartConvert(1);
    QCoreApplication::exec();
    std::fprintf(stderr, "\n");
    if (finished) return 0;
    if (!failure.isEmpty())
        std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(failure));
    else
        std::fprintf(stderr, "zenbrook-cli: conversion stopped before the end; %s is incomplete\n",
                     qPrintable(QFileInfo(positional[1]).fileName()));
    return 1;
}
