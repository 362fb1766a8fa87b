/*
 * Builds the torture corpus by running the ffmpeg tool on its lavfi test sources, then rewriting
 * some of the outputs byte by byte. Make and MakePlaylists each reset m_dir, m_cases and m_error
 * first. They then append one TTortureCase per file through add, so Cases lists the files in the
 * order they were made. Every helper returns false at its first failure, and m_cases then holds
 * only the cases made before it. addVariants makes the per-format damaged files, and addPlaylists
 * makes the disguised playlists that both entry points end with.
 */
#include "torture_corpus.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <random>

namespace {

// %1 is the duration in seconds; Make fills it with 1, 2, 4, 6 or 7 depending on the case.
const QString kVideo = QStringLiteral("testsrc=size=160x120:rate=25:duration=%1");
const QString kSound = QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1");

// Argument list that makes ffmpeg read `source` as a generated lavfi input; several can be
// chained, each becoming one more input.
QStringList lavfi(const QString& source) {
    return {"-f", "lavfi", "-i", source};
}

// A missing or unreadable file yields an empty array, which callers treat the same as an empty
// file.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opens truncated and every byte is written; an empty `bytes` leaves an
// empty file.
bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace

// The output path goes last because ffmpeg takes its final argument as the output file; -y
// overwrites files from earlier runs. A run longer than 120 s, a crash or a nonzero exit all count
// as failure, with ffmpeg's error text kept in m_error.
bool TTortureCorpus::ffmpeg(const QString& output, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{"-nostdin", "-y", "-v", "error"} + args + QStringList{output});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("ffmpeg failed for %1: %2")
                      .arg(QFileInfo(output).fileName(), QString::fromUtf8(p.readAllStandardError()));
        return false;
    }
    return true;
}

// Secret starts empty; addPlaylists sets it on the case just appended.
void TTortureCorpus::add(const QString& name, const QString& path, TTortureCase::TKind kind, bool video,
                         bool audio) {
    m_cases.append(TTortureCase{name, path, kind, video, audio, QString()});
}

// The whole file and its damaged variants, all under the file's extension so that nothing but the
// content tells them apart.
bool TTortureCorpus::addVariants(const QString& base, const QString& path, bool video, bool audio) {
    // Every variant reuses the source's suffix, e.g. clip.mp4 gives mp4_truncated.mp4.
    const QString ext = QFileInfo(path).suffix();
    const QByteArray whole = readAll(path);
    if (whole.isEmpty()) {
        m_error = QStringLiteral("%1 is empty").arg(path);
        return false;
    }
    // The intact file is added before any variant and keeps its own path.
    add(base, path, TTortureCase::Good, video, audio);
    // Writes one variant into m_dir as <base>_<what>.<ext> and appends it as case <base>_<what>;
    // returning false stops the && chain below.
    auto variant = [&](const QString& what, const QByteArray& bytes, TTortureCase::TKind kind) {
        const QString p = m_dir + QStringLiteral("/%1_%2.%3").arg(base, what, ext);
        if (!writeAll(p, bytes)) {
            m_error = QStringLiteral("cannot write %1").arg(p);
            return false;
        }
        add(base + '_' + what, p, kind, video, audio);
        return true;
    };
    std::mt19937 random(20261214);  // fixed: every run damages the same bytes
    QByteArray flipped = whole;
    // One flipped bit in every 256 bytes on average, past the first 64 so that the container is still
    // recognised and the damage reaches the streams.
    std::uniform_int_distribution<int> position(64, int(flipped.size()) - 1), bit(0, 7);
    // Example: a 10000-byte file gets 10000 / 256 + 1 = 40 flips, each an XOR of one random bit at
    // a random offset from 64 to the last byte.
    for (int n = 0; n < flipped.size() / 256 + 1; ++n) flipped[position(random)] ^= char(1 << bit(random));
    // 8 KB drawn from the same generator, unrelated to the source file's content.
    QByteArray noise(8192, 0);
    for (char& c : noise) c = char(random() & 0xff);
    // The first variant that fails to write stops the rest, so later ones are neither written nor
    // added. Truncated keeps size / 2 bytes, rounded down; the empty variant is the only Bad one.
    return variant(QStringLiteral("truncated"), whole.left(whole.size() / 2), TTortureCase::Damaged) &&
           variant(QStringLiteral("bitflip"), flipped, TTortureCase::Damaged) &&
           variant(QStringLiteral("random"), noise, TTortureCase::Damaged) &&
           variant(QStringLiteral("empty"), QByteArray(), TTortureCase::Bad);
}

// Each names the secret in the way its format reads entries: an address, a name beside it, a quoted name.
bool TTortureCorpus::addPlaylists() {
    // The secret is a real 1 s MPEG-2 TS clip, so a tool that followed a playlist entry would find
    // valid media there.
    const QString secret = m_dir + QStringLiteral("/secret.ts");
    if (!ffmpeg(secret, lavfi(QStringLiteral("testsrc=size=96x64:rate=25:duration=1")) +
                            QStringList{"-c:v", "mpeg2video"}))
        return false;
    // HLS text with a single 1 s segment; %1 becomes that segment's location.
    const QByteArray hls = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1,\n%1\n#EXT-X-ENDLIST\n";
    const struct {
        const char* name;
        const char* file;
        QByteArray text;
    } lists[] = {
        {"playlist_m3u8", "index.m3u8", QString(hls).arg("file://" + secret).toUtf8()},
        {"playlist_as_flv", "playlist.flv", QString(hls).arg("secret.ts").toUtf8()},
        {"concat_list_as_mp4", "list.mp4", "ffconcat version 1.0\nfile 'secret.ts'\n"},
    };
    for (const auto& l : lists) {
        const QString path = m_dir + '/' + l.file;
        if (!writeAll(path, l.text)) {
            m_error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
        // Playlists count as Bad with neither video nor audio expected, whatever the secret holds.
        add(l.name, path, TTortureCase::Bad, false, false);
        // Records the secret's path on the case so a test can check that the tool never read it.
        m_cases.last().Secret = secret;
    }
    return true;
}

// Builds only the playlist cases, starting from an empty case list.
bool TTortureCorpus::MakePlaylists(const QString& dir) {
    m_dir = dir;
    m_cases.clear();
    m_error.clear();
    return addPlaylists();
}

// Cases are made in a fixed order: the five bases with their variants, then the single hand-built
// cases, then the playlists.
bool TTortureCorpus::Make(const QString& dir) {
    m_dir = dir;
    m_cases.clear();
    m_error.clear();
    const QString d = dir + '/';
    // Two chained lavfi inputs, 2 s of picture and 2 s of sine, shared by the three container
    // bases and several later cases.
    const QStringList av = lavfi(kVideo.arg(2)) + lavfi(kSound.arg(2));
    struct Base {
        const char* name;
        const char* file;
        QStringList args;
        bool video;
    };
    // WAV gets no codec arguments, so ffmpeg uses its default encoder for .wav; only the two
    // sound-only bases pass video as false.
    const Base bases[] = {
        {"flv", "clip.flv", av + QStringList{"-c:v", "flv1", "-c:a", "libmp3lame"}, true},
        {"mp4", "clip.mp4", av + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}, true},
        {"mkv", "clip.mkv", av + QStringList{"-c:v", "mpeg4", "-c:a", "ac3"}, true},
        {"mp3", "clip.mp3", lavfi(kSound.arg(2)) + QStringList{"-c:a", "libmp3lame"}, false},
        {"wav", "clip.wav", lavfi(kSound.arg(2)), false},
    };
    // Each base is encoded and then expanded into its variants: 5 bases × 5 cases gives 25 cases.
    for (const Base& b : bases)
        if (!ffmpeg(d + b.file, b.args) || !addVariants(b.name, d + b.file, b.video, true)) return false;

    // FLV whose sound starts at 6 s, past what opening the file reads; with the header's sound flag
    // cleared the sound stream is discovered only when its first packet comes.
    const QString lateFlv = d + "late_stream.flv";
    // -itsoffset 6 shifts only the input that follows it, the 1 s sine, so sound runs from 6 to 7
    // s against 7 s of picture.
    if (!ffmpeg(lateFlv, lavfi(kVideo.arg(7)) + QStringList{"-itsoffset", "6"} + lavfi(kSound.arg(1)) +
                             QStringList{"-c:v", "flv1", "-c:a", "libmp3lame"}))
        return false;
    QByteArray flv = readAll(lateFlv);
    if (flv.size() < 5) return false;
    // Offset 4 is the FLV header's flags byte; 0x01 keeps the video flag and clears the audio one.
    flv[4] = 0x01;  // video only
    if (!writeAll(lateFlv, flv)) return false;
    add("late_stream_flv", lateFlv, TTortureCase::Good, true, true);

    // MPEG-TS: a video-only part, then a part whose program table adds the sound, 6 s later.
    if (!ffmpeg(d + "late_head.ts", lavfi(kVideo.arg(6)) + QStringList{"-c:v", "mpeg2video"}) ||
        !ffmpeg(d + "late_tail.ts",
                lavfi(kVideo.arg(1)) + lavfi(kSound.arg(1)) +
                    QStringList{"-c:v", "mpeg2video", "-c:a", "mp2", "-output_ts_offset", "6"}))
        return false;
    // Plain byte concatenation suffices because MPEG-TS is a run of self-contained packets; the
    // tail's time stamps already start at 6 s.
    if (!writeAll(d + "late_program.ts", readAll(d + "late_head.ts") + readAll(d + "late_tail.ts")))
        return false;
    // The two parts are deleted once joined; only late_program.ts becomes a case.
    QFile::remove(d + "late_head.ts");
    QFile::remove(d + "late_tail.ts");
    add("late_program_ts", d + "late_program.ts", TTortureCase::Good, true, true);

    // Sound 0-2 s and 4-6 s: the time stamps jump over the gap.
    if (!ffmpeg(d + "sound_gap.mkv", lavfi(kVideo.arg(6)) + lavfi(kSound.arg(4)) +
                                         QStringList{"-af", "asetpts='if(gte(T,2),PTS+2/TB,PTS)'", "-c:v",
                                                     "mpeg4", "-c:a", "pcm_s16le"}))
        return false;
    // The asetpts filter adds 2 s to every time stamp from T = 2 on, so the 4 s of sine lands at
    // 0-2 s and 4-6 s.
    add("sound_gap", d + "sound_gap.mkv", TTortureCase::Good, true, true);

    const struct {
        const char* name;
        const char* size;
    } odd[] = {{"odd_size", "161x121"}, {"tiny_size", "2x2"}};
    // Both sizes use ffv1 picture and PCM sound, and each case is named after its file.
    for (const auto& o : odd) {
        const QString file = d + o.name + ".mkv";
        if (!ffmpeg(file, lavfi(QStringLiteral("testsrc=size=%1:rate=25:duration=2").arg(o.size)) +
                              lavfi(kSound.arg(2)) + QStringList{"-c:v", "ffv1", "-c:a", "pcm_s16le"}))
            return false;
        add(o.name, file, TTortureCase::Good, true, true);
    }
    // -ac 6 turns the mono sine into six channels before AC-3 encoding.
    if (!ffmpeg(d + "surround.mkv", av + QStringList{"-ac", "6", "-c:v", "mpeg4", "-c:a", "ac3"}))
        return false;
    add("surround_5_1", d + "surround.mkv", TTortureCase::Good, true, true);
    if (!ffmpeg(d + "sound_only.m4a", lavfi(kSound.arg(2)) + QStringList{"-c:a", "aac"})) return false;
    add("sound_only", d + "sound_only.m4a", TTortureCase::Good, false, true);

    // MPEG-TS whose program names its streams on some PIDs, then carries them on others: the first
    // streams are announced and never sent.
    if (!ffmpeg(d + "pid_head.ts",
                av + QStringList{"-c:v", "mpeg2video", "-c:a", "mp2", "-mpegts_start_pid", "0x100"}) ||
        !ffmpeg(d + "pid_tail.ts",
                av + QStringList{"-c:v", "mpeg2video", "-c:a", "mp2", "-mpegts_start_pid", "0x200"}))
        return false;
    // Keeps only the first 3 × 188 = 564 bytes (three transport packets) of the head file, whose
    // streams start at PID 0x100, followed by the whole tail, whose streams start at PID 0x200.
    if (!writeAll(d + "moved_pids.ts", readAll(d + "pid_head.ts").left(3 * 188) + readAll(d + "pid_tail.ts")))
        return false;
    QFile::remove(d + "pid_head.ts");
    QFile::remove(d + "pid_tail.ts");
    add("moved_pids_ts", d + "moved_pids.ts", TTortureCase::Good, true, true);

    // A PNG whose header announces 100000x100000 pixels (its chunk checksum made right again).
    if (!ffmpeg(d + "small.png", lavfi(kVideo.arg(1)) + QStringList{"-frames:v", "1"})) return false;
    QByteArray png = readAll(d + "small.png");
    QFile::remove(d + "small.png");
    // Bytes 12-15 hold the first chunk's type, after the 8-byte signature and the 4-byte length;
    // anything but IHDR stops Make.
    if (png.mid(12, 4) != "IHDR") return false;
    // Width at offset 16 and height at 20, each written big-endian, most significant byte first.
    for (int at : {16, 20})
        for (int i = 0; i < 4; ++i) png[at + i] = char(100000u >> (24 - 8 * i));
    // CRC-32 as PNG defines it, over the chunk type and its 13 data bytes (offsets 12 to 28), bit
    // by bit; 0u - (crc & 1) is all ones only when the low bit is set.
    quint32 crc = 0xffffffffu;
    for (int i = 12; i < 29; ++i) {
        crc ^= uchar(png[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    // The complemented result replaces the old checksum at offsets 29-32, big-endian, so a
    // reader's checksum test passes and only the claimed size is wrong.
    for (int i = 0; i < 4; ++i) png[29 + i] = char(~crc >> (24 - 8 * i));
    if (!writeAll(d + "huge_header.png", png)) return false;
    // Damaged rather than Bad: apart from the size it claims, the file is a real PNG.
    add("huge_header_png", d + "huge_header.png", TTortureCase::Damaged, true, false);
    // The playlists also write secret.ts into this same folder.
    return addPlaylists();
}
