#pragma once

#include <QJsonObject>
#include <QString>
#include <QVector>

#include <string>

// Faults a file answer can show; set per catalog entry, or per request through the query.
struct TSiteFaults {
    int Status = 0;         // answer with this status instead of the file (403, 404, 500, ...)
    bool NoRanges = false;  // ignore Range, answer 200 with the whole file, no Accept-Ranges
    qint64 DropAfter = -1;  // close the connection after this many body bytes
    int DropCount = 0;      // drop only the first N answers of this entry (0: every answer)
    qint64 Rate = 0;        // bytes per second per connection (0: as fast as possible)
    bool Silent = false;    // accept the request and never answer
    int Redirects = 0;      // hops through redirections before the file
    bool NoLength = false;  // answer without Content-Length (the body ends when the connection closes)
    bool NoDisposition = false;
    int RangeStatus = 0;  // answer GET requests that ask for a range with this status (200: the whole file)
    int RangeFailCount = 0;    // only the first N such answers of this entry (0: every one)
    std::string ETag;          // sent as ETag (empty: none, or the mutable one)
    std::string LastModified;  // sent as Last-Modified (empty: none, or the mutable one)
    bool Mutable = false;      // synthetic content of the version the site keeps per key (/control/version)
    bool NoETag = false;       // no ETag, not even the mutable one
    bool NoLastModified = false;
    qint64 StallAfter = -1;  // after this many body bytes send nothing more, keeping the connection open
    int StallCount = 0;      // only the first N answers stall (0: every one)
    int StallSeconds = 0;    // a stall ends (closing the connection) after this long; 0: when the site stops
    qint64 DeclaredLength = -1;  // headers claim a file of this size; the body is the real bytes, then close
    int WrongRange = 0;          // the first N GETs with a range get another range than they asked for
    int Slow = 0;                // the N-th GET with a range (1-based) is sent at SlowRate
    qint64 SlowRate = 0;
    qint64 SwapAfter = -1;  // mutable content: the version goes up by one each time this many more body
                            // bytes of the key were sent (a file replaced on the server mid-transfer)
    int SwapCount = 1;      // at most this many times (0: without end)

    void Merge(const QJsonObject& o);  // fields present in o override
};

// Faults of a watch page.
struct TWatchFaults {
    int Status = 0;          // answer with this status
    bool ZeroByte = false;   // a zero byte before the address key
    bool UpperKey = false;   // the key written in capitals
    bool SecondKey = false;  // a second key with another address after the first one
    bool Silent = false;
};

struct TSiteVideo {
    QString Id;           // 11 characters
    QString Title;        // plain text; the pages escape it
    QString Description;  // plain text with line breaks; the pages escape it and bold the first word
    QString Duration;     // "3:25"
    QString Views;        // "1,234"
    QString Added;        // "2 weeks ago"
    QString Keywords;     // extra search words
    QString MediaPath;    // file served; empty for synthetic content
    qint64 SyntheticSize = 0;
    QString FileName;  // proposed by Content-Disposition
    QString ContentType;
    TSiteFaults Faults;
    TWatchFaults Watch;

    qint64 Size() const;
};

class TSiteCatalog {
public:
    // Entries with generated titles (entities, Unicode, line breaks), alternating the FLV and MP4
    // sample files of mediaDir (synthetic bytes when a sample is missing).
    void Generate(int count, const QString& mediaDir);
    // Adds a synthetic entry "zbbig000001" of the given size for benchmarks.
    void AddBig(qint64 size);
    // Reads a JSON file: {"videos": [{"id":..., "title":..., "media": "sample.flv" | "synthetic": N,
    // "faults": {...}, "watch": {...}, ...}]}; relative media names are looked up in mediaDir.
    bool Load(const QString& path, const QString& mediaDir, QString* error);

    const QVector<TSiteVideo>& Videos() const { return m_videos; }
    const TSiteVideo* Find(const QString& id) const;
    // Entries whose title or keywords hold every word (case-insensitive); all of them for no words.
    QVector<const TSiteVideo*> Search(const QStringList& words) const;

private:
    QVector<TSiteVideo> m_videos;
};
