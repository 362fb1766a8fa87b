#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

// Media for the player's tests, made with the ffmpeg tool at test time.

inline bool RunFfmpeg(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// late.ts in `dir`: a transport stream whose program gains a sound stream (MPEG audio) after 9 s of
// pictures; it ends at 12 s.
inline bool MakeLateSoundTs(const QDir& dir) {
    if (!RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:d=9", "-c:v", "mpeg2video",
                    "-streamid", "0:256", "-f", "mpegts", dir.filePath("a.ts")}) ||
        !RunFfmpeg({"-f",
                    "lavfi",
                    "-i",
                    "testsrc=size=160x120:rate=25:d=3",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=440:duration=3",
                    "-c:v",
                    "mpeg2video",
                    "-c:a",
                    "mp2",
                    "-streamid",
                    "0:256",
                    "-streamid",
                    "1:257",
                    "-output_ts_offset",
                    "9",
                    "-f",
                    "mpegts",
                    dir.filePath("b.ts")}))
        return false;
    QFile late(dir.filePath("late.ts")), a(dir.filePath("a.ts")), b(dir.filePath("b.ts"));
    if (!late.open(QIODevice::WriteOnly) || !a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
        return false;
    return late.write(a.readAll() + b.readAll()) > 0;
}
