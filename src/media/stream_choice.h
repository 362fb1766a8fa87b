#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

struct AVFormatContext;
struct AVStream;

// Which stream of a kind a conversion or the player takes when none is named, as the ffmpeg tool
// chooses: the picture with the most pixels, the sound with the most channels, a stream that sent
// packets while the file was opened or that the file marks as its default before any other. A stream
// the opening learnt nothing about (no size or channels, no packet) is never taken: containers such as
// MPEG-TS keep announcing streams whose packets moved elsewhere. 0 means "not to be taken".
int64_t StreamChoiceScore(const AVStream* st, AVMediaType type);

// The index of the stream of `type` with the best score in `ic`, the first on a tie; -1 when none.
int BestStreamOfType(const AVFormatContext* ic, AVMediaType type);
