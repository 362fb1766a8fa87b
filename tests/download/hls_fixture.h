#pragma once

#include <QList>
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
