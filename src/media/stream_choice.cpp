/*
 * Scores the streams of one media type and picks the highest-scoring one for a conversion or for
 * playback.
 */
#include "media/stream_choice.h"

extern "C" {
#include <libavformat/avformat.h>
}

int64_t StreamChoiceScore(const AVStream* st, AVMediaType type) {
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != type || st->discard == AVDISCARD_ALL) return 0;
    // With these weights, a default 1280x720 stream (921600 + 5000000) beats a non-default
    // 1920x1080 one (2073600), and both lose to any stream that sent packets. A cover picture
    // scores 1, so it loses to any other picture stream that has a size or sent packets.
    const int64_t seen = (st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) ? 100000000 : 0;
    const int64_t preferred = (st->disposition & AV_DISPOSITION_DEFAULT) ? 5000000 : 0;
    if (type == AVMEDIA_TYPE_VIDEO) {
        // A cover picture counts only when nothing else is there.
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return 1;
        return int64_t(par->width) * par->height + seen + preferred;
    }
    if (type == AVMEDIA_TYPE_AUDIO) return par->ch_layout.nb_channels + seen + preferred;
    return 1;  // subtitles and data: the first of the kind
}

int BestStreamOfType(const AVFormatContext* ic, AVMediaType type) {
    int best = -1;
    int64_t bestScore = 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const int64_t score = StreamChoiceScore(ic->streams[i], type);
        // The strict comparison keeps the first stream on a tie, and a best score of 0 leaves the
        // result at -1.
        if (score > bestScore) {
            bestScore = score;
            best = int(i);
        }
    }
    return best;
}
