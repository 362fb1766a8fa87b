#pragma once

// Torture corpus: small media files that a converter or a player must survive, made at test time with
// the ffmpeg tool (never committed). Link `zb_torture_corpus` and call Make with a temporary folder:
//
//   TTortureCorpus corpus;
//   QVERIFY2(corpus.Make(dir.path()), qPrintable(corpus.Error()));
//   for (const TTortureCase& c : corpus.Cases()) { ... c.Path ... c.Kind ... }
//
// What it holds (2 s at 160x120 and 25 fps unless said, sound a 44.1 kHz sine):
// - FLV (FLV1 + MP3), MP4 (H.264 + AAC), MKV (MPEG-4 + AC-3), MP3 and WAV, each whole (Good) and as
//   variants: cut in half, bits flipped (a fixed seed, so every run sees the same bytes), random bytes
//   under the format's extension (Damaged: may open or not) and zero length (Bad: must be refused);
// - a late stream: FLV whose sound begins at 6 s with the header announcing only video, and MPEG-TS
//   whose program gains its sound stream at 6 s;
// - a sound gap (sound 0-2 s and 4-6 s, picture 0-6 s, MKV);
// - odd picture sizes (161x121, 2x2), 5.1 sound (AC-3 in MKV) and sound only (AAC in M4A);
// - MPEG-TS whose program moves its streams to new PIDs (the first ones announced, never sent), and a
//   PNG whose header announces 100000x100000 pixels (Damaged);
// - playlists saved under media names (HLS as .m3u8 and .flv, a concatenation list as .mp4) whose
//   entries name a local media file, the secret (Bad: must be refused without reading the secret).

#include <QList>
#include <QString>
#include <QStringList>

struct TTortureCase {
    enum TKind {
        Good,     // valid media: every tool must handle it
        Damaged,  // may be refused, but with a clear message, and never crash or hang
        Bad       // not media at all: must be refused with a clear message
    };
    QString Name;  // "flv_truncated", "late_stream_flv", ...
    QString Path;
    TKind Kind = Good;
    bool HasVideo = true;
    bool HasAudio = true;
    QString Secret;  // a file the case names inside itself, which no tool may read
};

class TTortureCorpus {
public:
    // Makes every case inside `dir` (which must exist); false with Error() when the ffmpeg tool fails.
    bool Make(const QString& dir);
    const QList<TTortureCase>& Cases() const { return m_cases; }
    // Only the playlists disguised as media, with their secret (a 1 s 96x64 MPEG-TS clip), in `dir`.
    bool MakePlaylists(const QString& dir);
    QString Error() const { return m_error; }

private:
    bool ffmpeg(const QString& output, const QStringList& args);
    void add(const QString& name, const QString& path, TTortureCase::TKind kind, bool video, bool audio);
    bool addVariants(const QString& base, const QString& path, bool video, bool audio);
    bool addPlaylists();

    QString m_dir;
    QList<TTortureCase> m_cases;
    QString m_error;
};
