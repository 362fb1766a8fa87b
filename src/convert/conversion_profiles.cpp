/*
 * Turns a chosen media type into automatic conversion settings. It holds a fixed table of sixteen
 * types whose keys come from their labels, applies per-type rules that overwrite codec, size, rate
 * and target fields of TOutputOptions, and builds output names that skip existing files.
 * MakeAutoOutputOptions starts from the probed bit rates, applies the type rule and then the
 * quality choice, and only then derives the file name from the key and the TargetNorm the rule
 * left, so the rule must run first.
 */
#include "convert/conversion_profiles.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "base/text_utils.h"
#include "convert/custom_av_probe.h"
#include "media/probe_records.h"

namespace {

TMediaType mediaType(const char* label, const char* dialogLabel) {
    const QString l = QString::fromLatin1(label);
    // The key is derived from the Settings label, so both labels of a type share one key.
    return TMediaType{l, QString::fromLatin1(dialogLabel), TypeKeyOf(l)};
}

// The path without its last extension; a leading dot of a file name is part of the name.
QString withoutExtension(const QString& path) {
    // Both separators are considered. "/x/a.tar.gz" gives "/x/a.tar"; "/x/.bashrc" (dot right
    // after the slash) and "C:\a.b\file" (no dot after the last separator) stay whole.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash + 1 ? path.left(dot) : path;
}

}  // namespace

const QList<TMediaType>& MediaTypes() {
    // This is built once, on the first call; the position in the list is the value the "MediaType"
    // setting stores.
    static const QList<TMediaType> types{
        mediaType("iPod", "iPod"),       mediaType("PSP", "PSP"),         mediaType("3GP", "3GP"),
        mediaType("iphone", "iphone"),   mediaType("MP4", "MP4"),         mediaType("VCD", "VCD"),
        mediaType("DVD", "DVD"),         mediaType("AVI", "AVI"),         mediaType("FLV", "FLV"),
        mediaType("WMV", "WMV"),         mediaType("MOV", "MOV"),         mediaType("RM", "RM"),
        mediaType("MP3 (Audio)", "MP3"), mediaType("WAV (Audio)", "WAV"), mediaType("WMA (Audio)", "WMA"),
        mediaType("AAC (Audio)", "AAC"),
    };
    return types;
}

QString TypeKeyOf(const QString& label) {
    return ProfileExtension(label.toLower());
}

QString MediaTypeKey(int index) {
    const auto& types = MediaTypes();
    // Any index outside the list falls back to position 0.
    return types.at(index >= 0 && index < types.size() ? index : 0).Key;
}

void ApplyTypeRule(TOutputOptions& o, const QString& typeKey, TProfileBuilder builder) {
    const QString key = typeKey.toLower();
    // The Dialog builder keeps the dialog's own frame size, frame rate and audio settings where a
    // rule tests `automatic`.
    const bool automatic = builder == TProfileBuilder::Automatic;
    if (key == QLatin1String(".ipod") || key == QLatin1String(".iphone")) {
        o.VideoCodec = QStringLiteral("mpeg4");
        o.AudioCodec = QStringLiteral("libfaac");
        o.FrameSize = key == QLatin1String(".ipod") ? QStringLiteral("320x240") : QStringLiteral("640x480");
    } else if (key == QLatin1String(".psp")) {
        o.FileFormat = QStringLiteral("psp");
        o.VideoCodec = QStringLiteral("mpeg4");
        o.AudioCodec = QStringLiteral("libfaac");
        if (automatic) o.FrameSize = QStringLiteral("320x240");
        o.FrameRate = QStringLiteral("15000/1001");
        o.AudioSampleRate = 24000;
    } else if (key == QLatin1String(".3gp")) {
        o.FrameSize = QStringLiteral("176x144");
        o.AudioChannels = 1;
        o.AudioSampleRate = 8000;
        o.AudioBitrate = 7400;
    } else if (key == QLatin1String(".mp4")) {
        if (automatic) {
            o.FrameRate = QStringLiteral("15");
            o.AudioChannels = 1;
            o.AudioSampleRate = 16000;
            o.FrameAspectRatio = QStringLiteral("1.222");
        }
    } else if (key == QLatin1String(".vcd") || key == QLatin1String(".dvd")) {
        if (key == QLatin1String(".vcd") && automatic) o.FrameSize = QStringLiteral("352x288");
        // OutputNameSuffix turns norm 0 into the "_auto.mpg" suffix.
        o.TargetType = key == QLatin1String(".vcd") ? 1 : 3;
        o.TargetNorm = 0;
        if (key == QLatin1String(".vcd")) {
            // The VCD standard fixes both bit rates (the preset's 1150 and 224 kbit/s); another rate
            // makes a disc players refuse, or an encoder that does not open.
            o.VideoBitrate = -1;
            o.AudioBitrate = -1;
        }
    } else if (key == QLatin1String(".flv")) {
        if (automatic) o.FrameSize = QStringLiteral("320x240");
        // Any other rate, including 0, becomes 22050.
        if (o.AudioSampleRate != 11025 && o.AudioSampleRate != 22050 && o.AudioSampleRate != 44100)
            o.AudioSampleRate = 22050;
    } else if (key == QLatin1String(".rm")) {
        o.VideoCodec = QStringLiteral("rv10");  // RealMedia players know RealVideo only
    } else if (key == QLatin1String(".wmv")) {
        o.VideoCodec = QStringLiteral("wmv2");
        o.AudioCodec = QStringLiteral("wmav2");
    } else if (key == QLatin1String(".wma")) {
        o.AudioCodec = QStringLiteral("wmav2");
        o.DisableVideo = true;
    }
}

QString OutputNameSuffix(const QString& typeKey, int targetNorm) {
    const QString key = typeKey.toLower();
    if (key == QLatin1String(".ipod")) return QStringLiteral("_ipod.mp4");
    if (key == QLatin1String(".psp")) return QStringLiteral("_psp.mp4");
    if (key == QLatin1String(".iphone")) return QStringLiteral("_iphone.mp4");
    // The check is a substring test of one string. ".dvd" with norm 2 gives "_dvd_ntsc.mpg", and
    // ".vcd" with norm 0 gives "_vcd_auto.mpg". The size test keeps out the empty key and the bare
    // ".".
    if (key.size() > 1 && QStringLiteral(".vcd.svcd.dvd").contains(key)) {
        const char* norm = targetNorm == 1 ? "_pal.mpg" : targetNorm == 2 ? "_ntsc.mpg" : "_auto.mpg";
        return QLatin1Char('_') + key.mid(1) + QLatin1String(norm);
    }
    // Every other key is used as it is, so ".avi" gives "clip_(new).avi".
    return key;
}

QString MakeOutputFileName(const QString& inputFile, const QString& outputFolder, const QString& suffix) {
    QString base;
    if (outputFolder.isEmpty()) {
        base = withoutExtension(inputFile);
    } else {
        base = outputFolder;
        // A separator is added only when the folder lacks one, so "out" and "out/" give the same
        // name.
        if (!base.endsWith(QLatin1Char('/')) && !base.endsWith(QDir::separator())) base += QLatin1Char('/');
        base += withoutExtension(QFileInfo(inputFile).fileName());
    }
    QString name = base + QStringLiteral("_(new)") + suffix;
    // If "clip_(new).avi" exists, the loop tries "clip_(new_1).avi", "clip_(new_2).avi" and so on
    // until a name is free.
    for (int n = 1; QFileInfo::exists(name); ++n) name = base + QStringLiteral("_(new_%1)").arg(n) + suffix;
    return name;
}

TOutputOptions MakeAutoOutputOptions(const TCustomAVProbe& probe, const QString& typeKey, bool speed) {
    TOutputOptions o;
    TProbeVideoInfo video;
    probe.GetVideoInfo(-1, video);
    TProbeAudioInfo audio;
    probe.GetAudioInfo(-1, audio);
    // The probed bit rates are only starting values; the type rule may replace them (VCD sets both
    // to -1).
    o.VideoBitrate = video.BitRate;
    o.AudioBitrate = audio.BitRate;
    o.CustomHook = false;
    o.CopyTimestamp = false;
    ApplyTypeRule(o, typeKey, TProfileBuilder::Automatic);
    // Quality Priority asks for H.264 unless the type names its own codec or its target preset fixes one
    // (MPEG-1 for VCD, MPEG-2 for DVD): the devices play nothing else.
    if (!speed && o.VideoCodec.isEmpty() && o.TargetType == 0) o.VideoCodec = QStringLiteral("libx264");
    o.Timestamp = 0;
    // TargetNorm is read after the rule has set it, which picks the VCD/DVD norm suffix.
    o.FileName = MakeOutputFileName(probe.GetFileName(), QString(), OutputNameSuffix(typeKey, o.TargetNorm));
    o.DisableSubtitle = true;
    return o;
}

QString InputExtOptionsFor(const QString& typeName) {
    const QString name = typeName.toLower();
    // This is a substring test. "wav" or "mp3" gives "vn=1", while "mp4" or an empty name gives an
    // empty string.
    return !name.isEmpty() && QStringLiteral("aac ac3 mp2 mp3 wav wma").contains(name)
               ? QStringLiteral("vn=1")
               : QString();
}

TInputOptions MakeAutoInputOptions(const TCustomAVProbe& probe, const QString& typeKey) {
    TInputOptions i;
    i.FileName = probe.GetFileName();
    i.FileFormat = probe.ForcedFormat();
    // The leading dot of the key is cut, so ".mp3" is tested as "mp3".
    i.ExtOptions = InputExtOptionsFor(typeKey.mid(typeKey.startsWith(QLatin1Char('.')) ? 1 : 0));
    return i;
}
