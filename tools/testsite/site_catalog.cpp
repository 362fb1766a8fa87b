/*
 * Holds the videos the test site serves, made either by Generate or by Load from a JSON catalog,
 * with AddBig optionally appending one large synthetic entry. Find and Search return pointers into
 * the stored list. Each entry either names a media file or gives a count of synthetic bytes, and
 * Size picks whichever applies. The download faults and the watch-page flags of an entry come only
 * from a catalog file; generated entries keep their defaults.
 */
#include "site_catalog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cstdio>

// Only keys present overwrite a field, so the others keep their values. Byte counts are read as
// doubles before the cast, so they can exceed the int range.
void TSiteFaults::Merge(const QJsonObject& o) {
    if (o.contains("status")) Status = o.value("status").toInt();
    if (o.contains("noranges")) NoRanges = o.value("noranges").toBool();
    if (o.contains("drop")) DropAfter = qint64(o.value("drop").toDouble());
    if (o.contains("dropcount")) DropCount = o.value("dropcount").toInt();
    if (o.contains("rate")) Rate = qint64(o.value("rate").toDouble());
    if (o.contains("silent")) Silent = o.value("silent").toBool();
    if (o.contains("redirects")) Redirects = o.value("redirects").toInt();
    if (o.contains("nolength")) NoLength = o.value("nolength").toBool();
    if (o.contains("nodisposition")) NoDisposition = o.value("nodisposition").toBool();
    if (o.contains("rangestatus")) RangeStatus = o.value("rangestatus").toInt();
    if (o.contains("rangefailcount")) RangeFailCount = o.value("rangefailcount").toInt();
    if (o.contains("etag")) ETag = o.value("etag").toString().toStdString();
    if (o.contains("lastmod")) LastModified = o.value("lastmod").toString().toStdString();
    if (o.contains("mutable")) Mutable = o.value("mutable").toBool();
    if (o.contains("noetag")) NoETag = o.value("noetag").toBool();
    if (o.contains("nolastmod")) NoLastModified = o.value("nolastmod").toBool();
    if (o.contains("stallafter")) StallAfter = qint64(o.value("stallafter").toDouble());
    if (o.contains("stallcount")) StallCount = o.value("stallcount").toInt();
    if (o.contains("stallseconds")) StallSeconds = o.value("stallseconds").toInt();
    if (o.contains("length")) DeclaredLength = qint64(o.value("length").toDouble());
    if (o.contains("wrongrange")) WrongRange = o.value("wrongrange").toInt();
    if (o.contains("slow")) Slow = o.value("slow").toInt();
    if (o.contains("slowrate")) SlowRate = qint64(o.value("slowrate").toDouble());
    if (o.contains("swapafter")) SwapAfter = qint64(o.value("swapafter").toDouble());
    if (o.contains("swapcount")) SwapCount = o.value("swapcount").toInt();
}

// When a media path is set, the file's size wins over SyntheticSize.
qint64 TSiteVideo::Size() const {
    if (!MediaPath.isEmpty()) return QFileInfo(MediaPath).size();
    return SyntheticSize;
}

namespace {

const char* const kTitles[] = {
    "Tom & Jerry: the \"lost\" episode",
    "Grüße aus Köln – Straßenbahn",
    "日本の風景 (Kyoto in spring)",
    "Rock 'n' roll - live at the <Hall>",
    "How to fold a paper crane?",
    "Cats vs. dogs / part 2",
    "Ünïcödé © test ★",
    "Sunset timelapse 1080p",
};

const char* const kDescriptions[] = {
    "A classic chase.\n\nWith   extra   blanks and a \"quote\".",
    "Fahrt durch die Altstadt\r\nmit Musik & Geräuschen.",
    "Temples, gardens & more.\n桜の季節",
    "Recorded live; sound: okay.",
    "Step by step:\n1. fold\n2. fold again",
    "Who wins? Vote below!",
    "Characters: é è ê ë — “typographic” quotes",
    "Twelve hours in two minutes.",
};

QString sampleOrEmpty(const QString& mediaDir, const QString& name) {
    const QString path = QDir(mediaDir).filePath(name);
    // An empty path makes Generate fall back to synthetic bytes.
    return QFileInfo::exists(path) ? path : QString();
}

}  // namespace

void TSiteCatalog::Generate(int count, const QString& mediaDir) {
    const QString flv = sampleOrEmpty(mediaDir, "sample.flv");
    const QString mp4 = sampleOrEmpty(mediaDir, "sample.mp4");
    // The warning is printed only when entries are to be made and at least one sample is missing.
    if (count > 0 && (flv.isEmpty() || mp4.isEmpty()))
        std::fprintf(stderr, "zenbrook-testsite: sample media missing in %s; serving synthetic bytes\n",
                     qPrintable(mediaDir));
    // The two arrays have 8 entries each, and both are indexed with this count.
    const int nTitles = int(sizeof kTitles / sizeof kTitles[0]);
    for (int i = 0; i < count; ++i) {
        TSiteVideo v;
        // i = 0 gives zbv00000001.
        v.Id = QStringLiteral("zbv%1").arg(i + 1, 8, 10, QLatin1Char('0'));
        // Titles repeat every 8 entries with a running number: i = 8 gives the first title with "
        // #9".
        v.Title = QString::fromUtf8(kTitles[i % nTitles]) + QStringLiteral(" #%1").arg(i + 1);
        v.Description = QString::fromUtf8(kDescriptions[i % nTitles]);
        // Minutes run 1 to 9 and seconds step by 7: i = 0 gives "1:00", and i = 10 gives "2:10".
        v.Duration = QStringLiteral("%1:%2").arg(1 + i % 9).arg((i * 7) % 60, 2, 10, QLatin1Char('0'));
        // English grouping: i = 0 gives "1,000", and i = 1 gives "2,337".
        v.Views = QLocale(QLocale::English).toString(1000 + i * 1337);
        v.Added = QStringLiteral("%1 days ago").arg(1 + i);
        // Odd entries are mp4 and even ones flv, so zbv00000001 is an flv.
        v.Keywords = QStringLiteral("sample test %1").arg(i % 2 ? "mp4" : "flv");
        const bool isMp4 = i % 2 == 1;
        v.MediaPath = isMp4 ? mp4 : flv;
        // Synthetic sizes are used only without a sample: i = 5 gives 305000 bytes.
        if (v.MediaPath.isEmpty()) v.SyntheticSize = 300000 + i * 1000;
        v.FileName = isMp4 ? QStringLiteral("video.mp4") : QStringLiteral("video.flv");
        v.ContentType = isMp4 ? QStringLiteral("video/mp4") : QStringLiteral("video/x-flv");
        m_videos.append(v);
    }
}

void TSiteCatalog::AddBig(qint64 size) {
    TSiteVideo v;
    v.Id = QStringLiteral("zbbig000001");
    v.Title = QStringLiteral("Big synthetic file");
    v.Description = QStringLiteral("Deterministic bytes for benchmarks.");
    v.Duration = QStringLiteral("59:59");
    v.Views = QStringLiteral("1");
    v.Added = QStringLiteral("today");
    v.Keywords = QStringLiteral("big benchmark");
    // It has no media path, so Size returns this byte count.
    v.SyntheticSize = size;
    v.FileName = QStringLiteral("big.flv");
    v.ContentType = QStringLiteral("video/x-flv");
    m_videos.append(v);
}

// Returns false with *error set when the file cannot be read, the JSON does not parse, an entry
// lacks an id or its media file is missing. Entries appended before such a failure stay in the
// list.
bool TSiteCatalog::Load(const QString& path, const QString& mediaDir, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read catalog %1: %2").arg(path, f.errorString());
        return false;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (doc.isNull()) {
        *error = QStringLiteral("catalog %1: %2 at offset %3").arg(path, pe.errorString()).arg(pe.offset);
        return false;
    }
    // A missing or non-array "videos" gives an empty array, so nothing is loaded and the result is
    // still true.
    const QJsonArray videos = doc.object().value("videos").toArray();
    for (const QJsonValue& value : videos) {
        const QJsonObject o = value.toObject();
        TSiteVideo v;
        v.Id = o.value("id").toString();
        if (v.Id.isEmpty()) {
            *error = QStringLiteral("catalog %1: an entry has no id").arg(path);
            return false;
        }
        // A missing title falls back to the id.
        v.Title = o.value("title").toString(v.Id);
        v.Description = o.value("description").toString();
        v.Duration = o.value("duration").toString("1:00");
        v.Views = o.value("views").toString("1");
        v.Added = o.value("added").toString("1 day ago");
        v.Keywords = o.value("keywords").toString();
        const QString media = o.value("media").toString();
        if (!media.isEmpty()) {
            v.MediaPath = QDir::isAbsolutePath(media) ? media : QDir(mediaDir).filePath(media);
            if (!QFileInfo::exists(v.MediaPath)) {
                *error = QStringLiteral("catalog %1: media file %2 is missing").arg(path, v.MediaPath);
                return false;
            }
        } else {
            // Without a media file, the byte count defaults to 100000 when "synthetic" is absent
            // or not a number.
            v.SyntheticSize = qint64(o.value("synthetic").toDouble(100000));
        }
        // Entries with synthetic bytes have no path, so they get the flv name and type unless the
        // catalog gives its own.
        const bool isMp4 = v.MediaPath.endsWith(".mp4", Qt::CaseInsensitive);
        v.FileName = o.value("filename").toString(isMp4 ? "video.mp4" : "video.flv");
        v.ContentType = o.value("content_type").toString(isMp4 ? "video/mp4" : "video/x-flv");
        // A missing "faults" gives an empty object, and Merge then changes nothing.
        v.Faults.Merge(o.value("faults").toObject());
        const QJsonObject w = o.value("watch").toObject();
        // Absent watch keys read as 0 or false.
        v.Watch.Status = w.value("status").toInt();
        v.Watch.ZeroByte = w.value("zero").toBool();
        v.Watch.UpperKey = w.value("upper").toBool();
        v.Watch.SecondKey = w.value("second_key").toBool();
        v.Watch.Silent = w.value("silent").toBool();
        m_videos.append(v);
    }
    return true;
}

const TSiteVideo* TSiteCatalog::Find(const QString& id) const {
    // Linear search; with duplicate ids the first entry wins.
    for (const TSiteVideo& v : m_videos)
        if (v.Id == id) return &v;
    return nullptr;
}

QVector<const TSiteVideo*> TSiteCatalog::Search(const QStringList& words) const {
    QVector<const TSiteVideo*> found;
    for (const TSiteVideo& v : m_videos) {
        // Every word must occur in the title or keywords, ignoring case. An empty word list
        // matches every video, and catalog order is kept: "mp4" finds the odd-indexed generated
        // entries.
        const QString hay = v.Title + QLatin1Char(' ') + v.Keywords;
        bool all = true;
        for (const QString& w : words) all = all && hay.contains(w, Qt::CaseInsensitive);
        if (all) found.append(&v);
    }
    return found;
}
