// Target presets: container, codecs and rates of Video CD, Super Video CD, DVD and DV, in the norm of the
// input when it can be told.
#include <cmath>

#include "convert/custom_ffmpeg.h"
#include "media/ffmpeg_exception.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// FILM comes only from normText or defaultNorm, because normOfRate never returns it; a 24000/1001
// stream is classed as NTSC.
enum Norm { PAL, NTSC, FILM, UNKNOWN };

// Rounds the rate to thousandths of a frame per second. 25/1 gives 25000 and PAL. 30000/1001 gives
// 29970 and 24000/1001 gives 23976, and both are NTSC. 50/1 gives 50000 and UNKNOWN.
Norm normOfRate(AVRational r) {
    // A zero denominator returns UNKNOWN before the division is reached.
    if (r.den == 0) return UNKNOWN;
    const long fr = std::lround(r.num * 1000.0 / r.den);
    if (fr == 25000) return PAL;
    if (fr == 29970 || fr == 23976) return NTSC;
    return UNKNOWN;
}

}  // namespace

// Sets the container, codec, size, rate and bit-rate options of the named target through
// SetOption, and writes the audio rate, channels, mux preload and a default aspect straight into
// m_p. A normText of "pal", "ntsc" or "film" fixes the norm; any other text makes the norm be
// guessed.
void TCustomFFmpeg::SetTarget(const QString& target, const QString& normText, const QString& defaultNorm) {
    Norm norm = UNKNOWN;
    if (normText == QLatin1String("pal"))
        norm = PAL;
    else if (normText == QLatin1String("ntsc"))
        norm = NTSC;
    else if (normText == QLatin1String("film"))
        norm = FILM;
    else {
        // Guessing needs a valid output frame rate because that rate is tried first; a zero
        // denominator is rejected here instead of being read as UNKNOWN.
        if (m_p.frameRate.den == 0) throw FFmpegException(QStringLiteral("frame_rate is invalid."));
        norm = normOfRate(m_p.frameRate);
        // If the output rate is not recognised, the first video stream, in input order, with a
        // recognised r_frame_rate decides; both loops stop as soon as the norm is known.
        for (size_t i = 0; norm == UNKNOWN && i < m_inputs.size(); ++i) {
            const AVFormatContext* ic = m_inputs[i].ctx;
            for (unsigned s = 0; norm == UNKNOWN && s < ic->nb_streams; ++s)
                if (ic->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                    norm = normOfRate(ic->streams[s]->r_frame_rate);
        }
        // If nothing is recognised, defaultNorm decides: "film" and "ntsc" give those norms and
        // any other text gives PAL.
        if (norm == UNKNOWN)
            norm = defaultNorm == QLatin1String("film")   ? FILM
                   : defaultNorm == QLatin1String("ntsc") ? NTSC
                                                          : PAL;
        if (m_p.verbose > 0)
            Log(1, QStringLiteral("Assuming %1 for target.")
                       .arg(norm == PAL ? QStringLiteral("PAL") : QStringLiteral("NTSC")));
    }
    // FILM and NTSC share the non-PAL branch of every preset and differ only in the rate string.
    const bool pal = norm == PAL;
    const QString rate = pal            ? QStringLiteral("25")
                         : norm == NTSC ? QStringLiteral("30000/1001")
                                        : QStringLiteral("24000/1001");
    // Fills in the aspect ratio only while it is still 0, so an aspect that was set before this
    // call is kept.
    auto defaultAspect = [&](double aspect, const char* text) {
        if (m_p.frameAspectRatio == 0) {
            m_p.frameAspectRatio = aspect;
            Log(1, QStringLiteral("Assuming %1 for aspect ratio").arg(QLatin1String(text)));
        }
    };
    auto set = [&](const char* name, const QString& value) { SetOption(QString::fromLatin1(name), value); };

    if (target == QLatin1String("vcd")) {
        set("vcodec", QStringLiteral("mpeg1video"));
        set("acodec", QStringLiteral("mp2"));
        set("f", QStringLiteral("vcd"));
        set("s", pal ? QStringLiteral("352x288") : QStringLiteral("352x240"));
        set("r", rate);
        set("g", pal ? QStringLiteral("15") : QStringLiteral("18"));
        set("b", QStringLiteral("1150000"));
        set("maxrate", QStringLiteral("1150000"));
        set("minrate", QStringLiteral("1150000"));
        set("bufsize", QStringLiteral("327680"));  // 40 KiB of bits
        set("ab", QStringLiteral("224000"));
        m_p.audioSampleRate = 44100;
        m_p.audioChannels = 2;
        set("packetsize", QStringLiteral("2324"));
        set("muxrate", QStringLiteral("1411200"));  // 2352 bytes * 75 sectors/s * 8
        // Decoders fill their buffers before the first frame is due: 36000 + 3 * 1200 ticks of 90 kHz.
        m_p.muxPreload = (36000 + 3 * 1200) / 90000.0;
        defaultAspect(4.0 / 3.0, "4:3");
    } else if (target == QLatin1String("svcd")) {
        set("vcodec", QStringLiteral("mpeg2video"));
        set("acodec", QStringLiteral("mp2"));
        set("f", QStringLiteral("svcd"));
        set("s", pal ? QStringLiteral("480x576") : QStringLiteral("480x480"));
        set("r", rate);
        set("g", pal ? QStringLiteral("15") : QStringLiteral("18"));
        set("b", QStringLiteral("2040000"));
        set("maxrate", QStringLiteral("2516000"));
        set("minrate", QStringLiteral("0"));
        set("bufsize", QStringLiteral("1835008"));  // 224 KiB of bits
        set("scan_offset", QStringLiteral("1"));
        set("ab", QStringLiteral("224000"));
        m_p.audioSampleRate = 44100;
        m_p.audioChannels = 2;
        set("packetsize", QStringLiteral("2324"));
        defaultAspect(4.0 / 3.0, "4:3");
    } else if (target == QLatin1String("dvd")) {
        set("vcodec", QStringLiteral("mpeg2video"));
        set("acodec", QStringLiteral("ac3"));
        set("f", QStringLiteral("dvd"));
        set("s", pal ? QStringLiteral("720x576") : QStringLiteral("720x480"));
        set("r", rate);
        set("g", pal ? QStringLiteral("15") : QStringLiteral("18"));
        set("b", QStringLiteral("6000000"));
        set("maxrate", QStringLiteral("9000000"));
        set("minrate", QStringLiteral("0"));
        set("bufsize", QStringLiteral("1835008"));
        set("packetsize", QStringLiteral("2048"));  // one DVD sector
        set("muxrate", QStringLiteral("10080000"));
        set("ab", QStringLiteral("448000"));
        m_p.audioSampleRate = 48000;
        m_p.audioChannels = 2;
        // Only DVD defaults to 16:9. VCD and SVCD default to 4:3, and DV sets no aspect.
        defaultAspect(16.0 / 9.0, "16:9");
    } else if (target == QLatin1String("dv") || target == QLatin1String("dv50")) {
        set("f", QStringLiteral("dv"));
        set("s", pal ? QStringLiteral("720x576") : QStringLiteral("720x480"));
        set("pix_fmt", target == QLatin1String("dv50") ? QStringLiteral("yuv422p")
                       : pal                           ? QStringLiteral("yuv420p")
                                                       : QStringLiteral("yuv411p"));
        set("r", rate);
        // The DV targets set no codecs or bit rates. dv50 always uses yuv422p, while plain dv uses
        // yuv420p for PAL and yuv411p otherwise.
        m_p.audioSampleRate = 48000;
        m_p.audioChannels = 2;
    } else {
        // This throws before any option is set, since every set call lies inside a matched branch;
        // the norm guess above may already have logged a line.
        throw FFmpegException(QStringLiteral("Unknown target type"));
    }
}
