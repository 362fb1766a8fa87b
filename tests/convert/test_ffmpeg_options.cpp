/*
 * Drives TCustomFFmpeg through its option setter, its target choice and its file opening, checking
 * parsed pending values and the exact text of each refusal. setOption applies any before pairs and
 * then one option. It reads the changed field back through pendingValue, or takes the thrown
 * FFmpegException message instead. The target-norm tests open a generated input first, because an
 * auto norm is picked from that input's frame rate. openErrors shows that opening fails by
 * returning false with ErrorText rather than by throwing. It also shows that some option clashes
 * surface only when the output is opened.
 */
#include <QtTest>

#include "convert/custom_ffmpeg.h"
#include "media/codec_loader.h"
#include "media/ffmpeg_exception.h"
#include "media_fixture.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace {

// The pending value an option changes, as text.
QString pendingValue(const TCustomFFmpeg& e, const QString& name) {
    const TPendingSettings& p = e.Pending();
    // Size prints as widthxheight, so s=qvga reads back as 320x240.
    if (name == "s") return QStringLiteral("%1x%2").arg(p.frameWidth).arg(p.frameHeight);
    // The stored fraction is printed as it is, so r=pal reads back as 25/1 rather than 25.
    if (name == "r") return QStringLiteral("%1/%2").arg(p.frameRate.num).arg(p.frameRate.den);
    // Four decimals: 16:9 is 1.77777… and prints as 1.7778.
    if (name == "aspect") return QString::number(p.frameAspectRatio, 'f', 4);
    // The stored pixel format is turned back into the library's name for it.
    if (name == "pix_fmt") return QString::fromLatin1(av_get_pix_fmt_name(p.pixelFormat));
    if (name == "croptop") return QString::number(p.cropTop);
    if (name == "cropbottom") return QString::number(p.cropBottom);
    if (name == "padright") return QString::number(p.padRight);
    // The three stored colour components, printed in index order.
    if (name == "padcolor")
        return QStringLiteral("%1,%2,%3").arg(p.padColor[0]).arg(p.padColor[1]).arg(p.padColor[2]);
    if (name == "qscale") return QString::number(p.videoQScale);
    if (name == "vtag") return p.videoTag;
    if (name == "atag") return p.audioTag;
    if (name == "ar") return QString::number(p.audioSampleRate);
    if (name == "ac") return QString::number(p.audioChannels);
    if (name == "vol") return QString::number(p.audioVolume);
    if (name == "t") return QString::number(p.recordingTime);
    if (name == "ss") return QString::number(p.startTime);
    if (name == "timestamp") return QString::number(p.recTimestamp);
    if (name == "f") return QString::fromLatin1(p.outputFormat ? p.outputFormat->name : "");
    if (name == "vcodec") return p.codecName[skVideo];
    if (name == "acodec") return p.codecName[skAudio];
    // Reads the audio entry of the per-kind disable array.
    if (name == "an") return QString::number(p.disable[skAudio]);
    if (name == "vsync") return QString::number(p.videoSyncMethod);
    if (name == "copyts") return QString::number(p.copyTs);
    if (name == "vfilters") return p.videoFilters;
    // Only the latest metadata pair is shown, as key=value.
    if (name == "metadata")
        return p.metadata.isEmpty() ? QString() : p.metadata.last().first + "=" + p.metadata.last().second;
    // Only the latest map is shown, printed as file.stream:syncFile.syncStream, so 0.1:0.0 reads
    // back unchanged.
    if (name == "map")
        return p.streamMaps.isEmpty() ? QString()
                                      : QStringLiteral("%1.%2:%3.%4")
                                            .arg(p.streamMaps.last().file)
                                            .arg(p.streamMaps.last().stream)
                                            .arg(p.streamMaps.last().syncFile)
                                            .arg(p.streamMaps.last().syncStream);
    // Unlisted names read back as empty, which is what the unknown-option row expects once
    // SetOption returns without error.
    return QString();
}

}  // namespace

class TestFFmpegOptions : public QObject {
    Q_OBJECT
    MediaFixture m_media;

private slots:
    void initTestCase() { QVERIFY(FFLoader().LoadLibraries(ConversionLibrarySet())); }

    void setOption_data() {
        QTest::addColumn<QStringList>("before");  // name=value pairs applied first
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("result");  // pending value, or the exact error text
        auto row = [](const char* tag, QStringList before, const char* n, const char* v, QString r) {
            QTest::newRow(tag) << before << QString(n) << QString(v) << r;
        };
        row("size", {}, "s", "640x480", "640x480");
        // Named sizes are accepted: qvga becomes 320x240.
        row("size name", {}, "s", "qvga", "320x240");
        // An odd width is refused.
        row("odd size", {}, "s", "641x480", "Frame size must be a multiple of 2");
        row("bad size", {}, "s", "big", "Incorrect frame size");
        row("rate fraction", {}, "r", "30000/1001", "30000/1001");
        // pal as a rate name gives 25/1.
        row("rate name", {}, "r", "pal", "25/1");
        row("bad rate", {}, "r", "fast", "Incorrect frame rate");
        // A w:h ratio is divided, while a plain decimal is taken as given.
        row("aspect ratio", {}, "aspect", "16:9", "1.7778");
        row("aspect decimal", {}, "aspect", "1.222", "1.2220");
        row("aspect zero", {}, "aspect", "0", "Incorrect aspect ratio value.");
        // A zero height is refused rather than divided by.
        row("aspect zero height", {}, "aspect", "4:0", "Incorrect aspect ratio value.");
        row("pixel format", {}, "pix_fmt", "yuv422p", "yuv422p");
        row("pixel format unknown", {}, "pix_fmt", "yuv999", "Unknown pixel format requested: yuv999");
        // Crop sides must be even, so 3 is refused before any size is known.
        row("odd crop", {}, "croptop", "3", "Top crop size must be a multiple of 2");
        row("crop", {"s=320x240"}, "cropbottom", "20", "20");
        // With 320x240, 120 rows off the top plus 120 off the bottom remove all 240 rows, so the
        // vertical crop is out of range.
        row("crop too large", {"s=320x240", "croptop=120"}, "cropbottom", "120",
            "Vertical crop dimensions are outside the range of the original image.\nRemember to crop first "
            "and "
            "scale second.");
        row("odd pad", {}, "padright", "5", "Right pad size must be a multiple of 2");
        // The hex colour is stored as luma and two chroma values. White gives 255,128,128, and for
        // red 0.299×255 rounds to a luma of 76.
        row("pad colour white", {}, "padcolor", "FFFFFF", "255,128,128");
        row("pad colour red", {}, "padcolor", "FF0000", "76,85,255");
        row("qscale", {}, "qscale", "2.5", "2.5");
        // qscale must lie in (0, 255], so 0 and 256 are both refused.
        row("qscale zero", {}, "qscale", "0", "qscale must be > 0.0 and <= 255");
        row("qscale too big", {}, "qscale", "256", "qscale must be > 0.0 and <= 255");
        row("video tag", {}, "vtag", "DIVX", "DIVX");
        // Codec tags must be exactly four characters, for video and audio alike.
        row("short video tag", {}, "vtag", "DIV", "video tag parameter must be 4 chars");
        row("long audio tag", {}, "atag", "mp4a1", "audio tag parameter must be 4 chars");
        // Only 1 or 2 are accepted as pass numbers.
        row("pass", {}, "pass", "3", "pass number can be only 1 or 2");
        row("sample rate", {}, "ar", "22050", "22050");
        // A negative sample rate is not stored, and the rate stays 44100.
        row("sample rate ignored", {}, "ar", "-1", "44100");
        row("channels", {}, "ac", "1", "1");
        row("volume", {}, "vol", "512", "512");
        // A negative volume is likewise dropped, leaving 256.
        row("negative volume ignored", {}, "vol", "-5", "256");
        // Durations take hh:mm:ss.frac or plain seconds and are stored in microseconds: 5.5 s
        // becomes 5500000, and 2 s becomes 2000000.
        row("duration", {}, "t", "00:00:05.5", "5500000");
        row("bad duration", {}, "t", "soon", "Invalid duration value for t: soon");
        row("start", {}, "ss", "2", "2000000");
        // The ISO date becomes whole seconds since the Unix epoch.
        row("date", {}, "timestamp", "2009-10-01T12:00:00Z", "1254398400");
        row("bad date", {}, "timestamp", "someday", "Invalid date value for timestamp: someday");
        row("format", {}, "f", "avi", "avi");
        row("unknown format", {}, "f", "nosuch", "Unknown input or output format: nosuch");
        // threads takes a value but is not carried out, so it is refused.
        row("threads", {}, "threads", "2", "TODO: option - threads");
        row("bitstream filter", {}, "absf", "no_such_bsf", "Unknown bitstream filter no_such_bsf");
        row("unknown target", {}, "target", "pal-xyz", "Unknown target type");
        // Bit rate and GOP values that are not numbers get the generic invalid-value text.
        row("bad bit rate", {}, "b", "lots", "Invalid value \"lots\" for option \"b\"");
        row("bad gop", {}, "g", "x", "Invalid value \"x\" for option \"g\"");
        row("video codec", {}, "vcodec", "libx264", "libx264");
        row("audio codec", {}, "acodec", "copy", "copy");
        row("disable audio", {}, "an", "1", "1");
        // A boolean option set to 0 clears a flag set earlier.
        row("boolean zero", {"an=1"}, "an", "0", "0");
        // copyts sets its flag to 1 whatever value comes with it.
        row("copyts ignores its value", {}, "copyts", "0", "1");
        row("vsync", {}, "vsync", "2", "2");
        row("filters", {}, "vfilters", "hflip,vflip", "hflip,vflip");
        // metadata splits at the first '='. The key is title, and the value keeps its own spaces
        // and its second '='.
        row("metadata", {}, "metadata", "title=Hello = World", "title=Hello = World");
        // A metadata value with no '=' is refused.
        row("bad metadata", {}, "metadata", "novalue", "Invalid value \"novalue\" for option \"metadata\"");
        row("stream map", {}, "map", "0.1:0.0", "0.1:0.0");
        // An unknown name neither throws nor changes anything that pendingValue shows.
        row("unknown option ignored", {}, "nosuchoption", "1", "");
    }

    void setOption() {
        QFETCH(QStringList, before);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, result);
        TCustomFFmpeg e;
        // before pairs are split at their first '=' and applied outside the try, so their errors
        // are not what gets compared.
        for (const QString& b : before) e.SetOption(b.section('=', 0, 0), b.section('=', 1));
        QString got;
        try {
            e.SetOption(name, value);
            // The value is read back only when SetOption returned normally; otherwise the thrown
            // message takes its place.
            got = pendingValue(e, name);
        } catch (const FFmpegException& ex) {
            got = ex.Message();
        }
        QCOMPARE(got, result);
    }

    void bitRateWarningAndDoNothing() {
        TCustomFFmpeg e;
        QStringList log;
        e.OnLog = [&](int level, const QString& t) { log << QStringLiteral("%1:%2").arg(level).arg(t); };
        // ab=128 logs the warning that the rate is in bits/s. Because the log must hold exactly
        // two lines, vb=800000 adds none and y adds only its ignored-name line.
        e.SetOption("ab", "128");
        e.SetOption("vb", "800000");
        e.SetOption("y", "");
        QCOMPARE(
            log,
            QStringList(
                {"1:WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s",
                 "1:Do nothing: option - y"}));
    }

    // Each row gives the input rate, the target and the default norm, then the size and rate the
    // target should set and the norm the log says it assumed.
    void targetNorm_data() {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("defaultNorm");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("frameRate");
        QTest::addColumn<QString>("assumed");
        // 30000/1001 fps is taken as NTSC even though the default is pal.
        QTest::newRow("29.97 fps dvd") << "30000/1001"
                                       << "dvd"
                                       << "pal"
                                       << "720x480"
                                       << "30000/1001"
                                       << "NTSC";
        // 25 fps picks PAL against an ntsc default.
        QTest::newRow("25 fps vcd") << "25"
                                    << "vcd"
                                    << "ntsc"
                                    << "352x288"
                                    << "25/1"
                                    << "PAL";
        // At 30 fps the result follows the default norm; the next row gives NTSC with ntsc as the
        // default.
        QTest::newRow("30 fps, default pal") << "30"
                                             << "vcd"
                                             << "pal"
                                             << "352x288"
                                             << "25/1"
                                             << "PAL";
        QTest::newRow("30 fps, default ntsc") << "30"
                                              << "svcd"
                                              << "ntsc"
                                              << "480x480"
                                              << "30000/1001"
                                              << "NTSC";
        // 24000/1001 fps also leads to NTSC against a pal default.
        QTest::newRow("23.976 fps") << "24000/1001"
                                    << "dvd"
                                    << "pal"
                                    << "720x480"
                                    << "30000/1001"
                                    << "NTSC";
    }

    void targetNorm() {
        QFETCH(QString, rate);
        QFETCH(QString, target);
        QFETCH(QString, defaultNorm);
        // The file name carries the rate with '/' replaced by '_', giving each row its own clip.
        const QString input =
            m_media.makeClip(QStringLiteral("rate_%1.mkv").arg(QString(rate).replace('/', '_')), 0.2, rate,
                             "64x48", false, {"-c:v", "mpeg4"});
        QVERIFY(!input.isEmpty());
        TCustomFFmpeg e;
        QStringList log;
        e.OnLog = [&](int, const QString& t) { log << t; };
        e.SetVerbose(1);
        QVERIFY2(e.OpenInputFile(input), qPrintable(e.ErrorText()));
        // auto leaves the norm to be picked from the opened input's frame rate, falling back to
        // the given default as the rows show.
        e.SetTarget(target, "auto", defaultNorm);
        QFETCH(QString, size);
        QFETCH(QString, frameRate);
        QCOMPARE(pendingValue(e, "s"), size);
        QCOMPARE(pendingValue(e, "r"), frameRate);
        QFETCH(QString, assumed);
        QVERIFY2(log.contains(QStringLiteral("Assuming %1 for target.").arg(assumed)),
                 qPrintable(log.join('|')));
    }

    void targetWithoutVideoNeedsRate() {
        const QString input =
            m_media.make("tone.wav", {"-f", "lavfi", "-i", "sine=duration=0.2", "-ac", "1"});
        TCustomFFmpeg e;
        QVERIFY(e.OpenInputFile(input));
        // An audio-only input has no frame rate, so an auto norm cannot be picked and SetTarget
        // throws.
        QVERIFY_THROWS_EXCEPTION(FFmpegException, e.SetTarget("vcd", "auto", "pal"));
        try {
            e.SetTarget("dvd", "auto", "pal");
        } catch (const FFmpegException& ex) {
            QCOMPARE(ex.Message(), QString("frame_rate is invalid."));
        }
        e.SetTarget("vcd", "ntsc", "pal");  // an explicit norm needs no rate
        // The NTSC VCD size is 352x240, against 352x288 for PAL.
        QCOMPARE(pendingValue(e, "s"), QString("352x240"));
    }

    void openErrors() {
        TCustomFFmpeg e;
        const QString missing = m_media.path("missing.flv");
        // A missing input is reported by a false return and ErrorText, with no exception.
        QVERIFY(!e.OpenInputFile(missing));
        QCOMPARE(e.ErrorText(), missing + ": no such file or directory");
        QVERIFY(!e.OpenOutputFile(m_media.path("out.unknownext")));
        QCOMPARE(e.ErrorText(),
                 "Unable to find a suitable output format for '" + m_media.path("out.unknownext") + "'");
        // Each option is accepted on its own. The clash between a resizing filter and padding is
        // found only when the output is opened.
        e.SetOption("vfilters", "scale=100:100");
        e.SetOption("padtop", "8");
        QVERIFY(!e.OpenOutputFile(m_media.path("out.avi")));
        QCOMPARE(e.ErrorText(),
                 QString("Cannot enable pad options and the filters which resize frame at the same time. "
                         "(crop, rotate, scale, transpose, etc.)"));
    }
};

// Runs the class without a GUI application object.
QTEST_GUILESS_MAIN(TestFFmpegOptions)
#include "test_ffmpeg_options.moc"
