#pragma once

#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <algorithm>

#include "base/ini_file.h"
#include "test_site.h"

// The segments an HLS task's parts file records as stored: their numbers, in order.
inline QList<int> RecordedSegments(const QString& partsFile) {
    IniFile ini(partsFile);
    QList<int> out;
    for (const QString& k : ini.keys("HLS"))
        if (k.startsWith('S') && k != "Segments") out << k.mid(1).toInt();
    std::sort(out.begin(), out.end());
    return out;
}

// The numbers of the 640x360 variant's segments (".../v2/segNNN.ts") among the requests, in order.
inline QList<int> SegmentsAsked(const QList<TTestSite::TRequest>& requests) {
    static const QRegularExpression segment("/v2/seg(\\d+)\\.ts$");
    QList<int> out;
    for (const auto& r : requests) {
        const QRegularExpressionMatch m = segment.match(r.path);
        if (m.hasMatch()) out << m.captured(1).toInt();
    }
    std::sort(out.begin(), out.end());
    return out;
}

// "stream,pts,dts,duration,size,flags" per packet, as ffprobe reads them from the file.
inline QByteArray Packets(const QString& file) {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "packet=stream_index,pts,dts,duration,size,flags",
                        "-of", "csv", file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return "ffprobe failed: " + p.readAllStandardError();
    return p.readAllStandardOutput();
}

// What the ffmpeg tool makes of the playlist: `ffmpeg -i URL -c copy OUT.mp4`.
inline QByteArray FfmpegPackets(const QString& url, const QString& out) {
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-y", "-i", url, "-c", "copy", out});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) return "ffmpeg failed: " + p.readAllStandardError();
    return Packets(out);
}
