/*
 * Loads the conversion engine with its log routed to stderr, then runs a one-task queue inside the
 * Qt event loop until the engine reports its end. PrepareConversion must run before any file is
 * added. RunConversionQueue's connected handlers record the task's outcome, print the progress
 * line and post the loop's quit. Ctrl-C and TERM only set g_interrupted, which a 100 ms timer on
 * the loop turns into StopConvert.
 */
#include "app/cli_conversion_run.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "convert/ffmpeg_vcl.h"

namespace {
// Set by the signal handler and cleared by the timer; atomic, so the handler only stores a flag
// and the stopping happens on the event loop.
std::atomic<bool> g_interrupted{false};
void onInterrupt(int) {
    g_interrupted = true;
}
}  // namespace

bool PrepareConversion(TFFmpegVCL& convert, bool verbose) {
    convert.SetLogLevel(verbose ? TFFmpegVCL::llInfo : TFFmpegVCL::llError);
    QObject::connect(
        &convert, &TFFmpegVCL::OnLog, &convert,
        [verbose](int, int level, const QString& msg) {
            // Without verbose, anything less severe than an error is dropped here, besides the
            // level already set on the engine.
            if (verbose || level <= TFFmpegVCL::llError)
                std::fprintf(stderr, "%s\n", qPrintable(msg.trimmed()));
        },
        Qt::DirectConnection);
    if (convert.LoadLibraries()) return true;
    std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(convert.LastError()));
    return false;
}

int RunConversionQueue(TFFmpegVCL& convert, const QString& outputName) {
    std::atomic<bool> finished{false};
    QString failure;
    QObject::connect(
        &convert, &TFFmpegVCL::OnProgress, &convert,
        [](int, int frame, int fps, int ms, float, float kbps, qint64 size, int total) {
            // Share of the output duration reached, capped at 100: ms 45000 of total 90000 prints
            // " 50%"; a total of 0 or less prints no percentage.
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
            // A non-negative index reports one task's end and only records it; any other index
            // ends the run by posting quit, which the loop handles after this handler returns.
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
        // exchange clears the flag, so a later Ctrl-C asks StopConvert again.
        if (g_interrupted.exchange(false)) convert.StopConvert();
    });
    watch.start(100);
    convert.StartConvert(1);
    QCoreApplication::exec();
    std::fprintf(stderr, "\n");
    // Success needs the task's report to say done with no exception; a stopped or failed run
    // returns 1 with the reason.
    if (finished) return 0;
    if (!failure.isEmpty())
        std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(failure));
    else
        std::fprintf(stderr, "zenbrook-cli: conversion stopped before the end; %s was not written\n",
                     qPrintable(QFileInfo(outputName).fileName()));
    return 1;
}
