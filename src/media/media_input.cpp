#include "media/media_input.h"

#include <cstring>

#include "media/input_open_error.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
}

namespace {

// Demuxers that read what their input lists: HLS and DASH playlists, concatenation lists, IMF
// compositions, session descriptions and stream addresses, filter graphs and scripts.
const char* const kPlaylistFormats[] = {"hls",  "applehttp", "concat", "dash",     "imf",        "sdp",
                                        "rtsp", "rtp",       "lavfi",  "avisynth", "vapoursynth"};

using TIoOpen = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

TIoOpen defaultOpen() {
    static const TIoOpen open = [] {
        AVFormatContext* c = avformat_alloc_context();
        const TIoOpen f = c ? c->io_open : nullptr;
        avformat_free_context(c);
        return f;
    }();
    return open;
}

// The input's own file is opened once; a demuxer that asks for anything more reads what the file
// names, which a media file never needs. Image sequences read their numbered files through here.
int guardedOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    const bool ownFile = pb == &s->pb && !s->pb;
    const bool sequence = s->iformat && std::strcmp(s->iformat->name, "image2") == 0;
    if (!ownFile && !sequence) {
        av_log(s, AV_LOG_ERROR, "'%s' is named inside the input and is not opened\n", url);
        return AVERROR(EPERM);
    }
    return defaultOpen()(s, pb, url, flags, options);
}

// Every demuxer of the libraries but the playlist formats, as a list for "format_whitelist".
const QByteArray& mediaFormats() {
    static const QByteArray list = [] {
        QByteArray names;
        void* it = nullptr;
        while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
            if (IsPlaylistFormat(f->name)) continue;
            if (!names.isEmpty()) names += ',';
            names += f->name;
        }
        return names;
    }();
    return list;
}

// The format the libraries will see in the file, found the way they find it: by the name alone for
// formats that read no file of their own, else by the head of the file. Null when nothing fits (the
// open then fails with its own reason). A reader of the caller's is left at its start.
const AVInputFormat* detectFormat(const QByteArray& url, AVIOContext* reader) {
    AVProbeData byName{url.constData(), nullptr, 0, nullptr};
    int score = AVPROBE_SCORE_RETRY;
    if (!reader)
        if (const AVInputFormat* f = av_probe_input_format2(&byName, 0, &score)) return f;
    AVIOContext* pb = reader;
    if (!pb) {
        AVDictionary* o = nullptr;
        av_dict_set(&o, "protocol_whitelist", "file", 0);
        const int err = avio_open2(&pb, url.constData(), AVIO_FLAG_READ, nullptr, &o);
        av_dict_free(&o);
        if (err < 0) return nullptr;
    }
    const AVInputFormat* f = nullptr;
    if (av_probe_input_buffer2(pb, &f, url.constData(), nullptr, 0, 0) < 0) f = nullptr;
    if (!reader) avio_closep(&pb);
    return f;
}

}  // namespace

bool IsPlaylistFormat(const char* name) {
    if (!name) return false;
    for (const char* p : kPlaylistFormats)
        if (av_match_name(p, name)) return true;
    return false;
}

int OpenMediaInput(AVFormatContext** ctx, const QByteArray& url, const AVInputFormat* forced,
                   AVDictionary** options, const QString& name, QString* error) {
    AVFormatContext* s = *ctx ? *ctx : avformat_alloc_context();
    *ctx = nullptr;
    if (!s) {
        *error = InputOpenErrorText(AVERROR(ENOMEM), name);
        return AVERROR(ENOMEM);
    }
    // An address given on purpose is read through the web protocols only, a file through `file` only.
    const bool remote = url.startsWith("http://") || url.startsWith("https://");
    av_dict_set(options, "protocol_whitelist", remote ? "http,https,tcp,tls" : "file", 0);
    if (!forced) {
        // Refused before the library reads a single entry. An address is not asked twice: the list
        // of formats allowed below refuses a playlist there.
        const AVInputFormat* seen = remote && !s->pb ? nullptr : detectFormat(url, s->pb);
        if (seen && IsPlaylistFormat(seen->name)) {
            avformat_free_context(s);
            *error =
                QStringLiteral("%1: the file is a playlist (%2), not media; the files it names are not read")
                    .arg(name, QString::fromUtf8(seen->name));
            return AVERROR(EPERM);
        }
        // Should the library's own look at the file see something else, it still opens no playlist.
        av_dict_set(options, "format_whitelist", mediaFormats().constData(), 0);
        if (defaultOpen()) s->io_open = guardedOpen;
    }
    const int err = avformat_open_input(&s, url.constData(), forced, options);
    if (err >= 0) {
        *ctx = s;
        return err;
    }
    *error = InputOpenErrorText(err, name);
    return err;
}
