// The conversion option parser: any name and value is applied or refused, never more.
#include "convert/custom_ffmpeg.h"
#include "fuzz_text.h"
#include "media/ffmpeg_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = FuzzText(data, size);
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    TCustomFFmpeg engine;
    try {
        engine.SetOption(eq < 0 ? text : text.left(eq), eq < 0 ? QString() : text.mid(eq + 1));
    } catch (const FFmpegException&) {
    }
    return 0;
}
