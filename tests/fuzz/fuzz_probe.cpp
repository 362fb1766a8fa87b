// The media probe on a memory buffer, opened the way every local file is: any bytes open as a container
// or fail, a playlist never opens, the streams chosen by themselves are ones something is known about,
// and every question the probe answers about an opened input is answered without reading outside it.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cstring>

#include "convert/custom_av_probe.h"
#include "fuzz_text.h"
#include "media/codec_loader.h"
#include "media/media_input.h"
#include "media/stream_choice.h"

namespace {
struct TBuffer {
    const uint8_t* data;
    int64_t size;
    int64_t pos = 0;
};

int readPacket(void* opaque, uint8_t* out, int want) {
    auto* b = static_cast<TBuffer*>(opaque);
    const int64_t n = std::min<int64_t>(want, b->size - b->pos);
    if (n <= 0) return AVERROR_EOF;
    std::memcpy(out, b->data + b->pos, size_t(n));
    b->pos += n;
    return int(n);
}

int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* b = static_cast<TBuffer*>(opaque);
    if (whence & AVSEEK_SIZE) return b->size;
    const int64_t base = (whence & ~AVSEEK_FORCE) == SEEK_CUR   ? b->pos
                         : (whence & ~AVSEEK_FORCE) == SEEK_END ? b->size
                                                                : 0;
    const int64_t to = base + offset;
    if (to < 0 || to > b->size) return -1;
    b->pos = to;
    return to;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool loaded = FFLoader().LoadLibraries(ConversionLibrarySet());
    FUZZ_CHECK(loaded);
    av_log_set_level(AV_LOG_QUIET);
    TBuffer buffer{data, int64_t(size)};
    const int chunk = 4096;
    AVIOContext* io = avio_alloc_context(static_cast<unsigned char*>(av_malloc(chunk)), chunk, 0, &buffer,
                                         readPacket, nullptr, seek);
    AVFormatContext* input = avformat_alloc_context();
    input->pb = io;
    input->flags |= AVFMT_FLAG_CUSTOM_IO;
    input->probesize = 64 * 1024;
    input->max_analyze_duration = AV_TIME_BASE;
    AVDictionary* options = nullptr;
    QString error;
    const int opened =
        OpenMediaInput(&input, QByteArray(), nullptr, &options, QStringLiteral("buffer"), &error);
    av_dict_free(&options);
    FUZZ_CHECK(opened < 0 ? !error.isEmpty() && !input : input && !IsPlaylistFormat(input->iformat->name));
    if (opened == 0) {
        if (avformat_find_stream_info(input, nullptr) >= 0) {
            for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
                const int best = BestStreamOfType(input, type);
                FUZZ_CHECK(best < 0 || StreamChoiceScore(input->streams[best], type) > 0);
            }
            TCustomAVProbe probe;
            probe.AttachInput(input);
            probe.GetInfoText();
            TProbeFormatInfo format;
            probe.GetFormatInfo(format);
            for (int i = 0; i < probe.StreamCount(); ++i) {
                TProbeAudioInfo audio;
                TProbeVideoInfo video;
                probe.GetAudioInfo(i, audio);
                probe.GetVideoInfo(i, video);
            }
            probe.Close();
        }
        avformat_close_input(&input);
    }
    avformat_free_context(input);  // null after a close or a failed open
    av_freep(&io->buffer);
    avio_context_free(&io);
    return 0;
}
