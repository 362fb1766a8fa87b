/*
 * Prints the text description of one media file for the probe verb. The conversion libraries are
 * loaded, TAVProbe reads the file, and its info text goes to stdout.
 */
#include <QStringList>
#include <cstdio>

#include "convert/av_probe.h"
#include "media/codec_loader.h"
#include "media/ffmpeg_exception.h"

extern "C" {
#include <libavutil/log.h>
}

// zenbrook-cli probe FILE: prints the description of a media file.
int RunProbeVerb(const QStringList& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: zenbrook-cli probe FILE\n");
        return 2;
    }
    if (!FFLoader().LoadLibraries(ConversionLibrarySet())) {
        std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(FFLoader().LastErrorText()));
        return 1;
    }
    // Both ways probing can fail, LoadFile returning false or an FFmpegException being thrown,
    // print the message and give exit code 1.
    av_log_set_level(AV_LOG_ERROR);
    try {
        TAVProbe probe;
        if (!probe.LoadFile(args[0])) {
            std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(probe.LastError()));
            return 1;
        }
        std::fputs(probe.GetInfoText().toUtf8().constData(), stdout);
    } catch (const FFmpegException& e) {
        std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
