// The local site's file faults over real loopback HTTP, one plain socket per request so that what the
// server sends (and whether it closes or keeps the connection silent) is seen as it is: validators,
// mutable content, stalls, lying lengths, wrong ranges, one slow connection, the big page, the empty
// file and answers without a length.

#include <QJsonArray>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "test_site.h"

namespace {

struct TAnswer {
    int status = 0;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    bool closed = false;  // the server closed the connection; else it sent nothing more for the idle time
    qint64 ms = 0;        // from the request to the last bytes or the close
};

// One request on its own connection, read until the server closes it or is silent for idleMs.
TAnswer Fetch(int port, const QByteArray& request, int idleMs) {
    TAnswer a;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        return a;
    }
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    QElapsedTimer timer;
    timer.start();
    QByteArray raw;
    std::vector<char> buf(1 << 16);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, idleMs) <= 0) break;
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        a.ms = timer.elapsed();
        if (n <= 0) {
            a.closed = true;
            break;
        }
        raw.append(buf.data(), qsizetype(n));
    }
    ::close(fd);
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0) return a;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    a.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) a.headers.insert(lines[i].left(colon).toLower(), lines[i].mid(colon + 1).trimmed());
    }
    a.body = raw.mid(end + 4);
    return a;
}

QByteArray Content(qint64 offset, qint64 n, int version) {
    QByteArray b(n, '\0');
    SyntheticFillVersion(quint64(offset), b.data(), size_t(n), std::uint64_t(version));
    return b;
}

const QByteArray kLong = "1000000000000000";  // 10^15: a length no one could hold
const QByteArray kDate = "Tue, 15 Nov 1994 12:45:26 GMT";
const QByteArray kDateQuery = "Tue%2C%2015%20Nov%201994%2012%3A45%3A26%20GMT";
const QByteArray kSlow = "/bytes/10000?key=sl&rate=100000&slow=2&slowrate=10000";

// One request and what must come back. The rows run in order against one site: counted faults and the
// version of mutable content carry over from row to row.
struct TCase {
    const char* name;
    QByteArray method, target, headers;  // headers: extra request lines, each ending in "\r\n"
    int status;
    QList<QByteArray> expect;  // "Name: value" must be sent as given, "!Name" must be absent
    qint64 from = 0;           // the body is the synthetic content from this offset (-1: not compared)
    qint64 size = 0;           // body bytes (-1: not compared)
    int version = 0;           // of the synthetic content
    bool closed = true;        // closed after the body (false: open and silent)
    QByteArray text = {};      // the body as text, instead of synthetic content
    int minMs = 0, maxMs = 0;  // time to the end (0: not checked)
    int idleMs = 700;
    QByteArray http = "HTTP/1.0";
};

const QList<TCase>& Cases() {
    // clang-format off
    static const QList<TCase> cases = {
        // Validators given outright, on GET, HEAD and 206.
        {"etag and lastmod on GET", "GET", "/bytes/100?etag=%22abc%22&lastmod=" + kDateQuery, "", 200,
         {"ETag: \"abc\"", "Last-Modified: " + kDate, "Content-Length: 100"}, 0, 100},
        {"etag and lastmod on HEAD", "HEAD", "/bytes/100?etag=%22abc%22&lastmod=" + kDateQuery, "", 200,
         {"ETag: \"abc\"", "Last-Modified: " + kDate, "Content-Length: 100"}, 0, 0},
        {"etag on 206", "GET", "/bytes/100?etag=%22abc%22", "Range: bytes=10-19\r\n", 206,
         {"ETag: \"abc\"", "Content-Range: bytes 10-19/100", "!Last-Modified"}, 10, 10},
        // Mutable content: version 0, a new version, If-Range, then the silent change.
        {"mutable, version 0", "GET", "/bytes/4096?key=mu&mutable=1", "", 200,
         {"ETag: \"mu-v0\"", "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT"}, 0, 4096, 0},
        {"version set", "GET", "/control/version?key=mu&v=5", "", 200, {}, -1, -1, 0, true, "ok"},
        {"mutable, version 5", "GET", "/bytes/4096?key=mu&mutable=1", "Range: bytes=100-199\r\n", 206,
         {"ETag: \"mu-v5\"", "Last-Modified: Mon, 01 Jan 2024 05:00:00 GMT",
          "Content-Range: bytes 100-199/4096"}, 100, 100, 5},
        {"If-Range with the current tag", "GET", "/bytes/4096?key=mu&mutable=1",
         "Range: bytes=0-9\r\nIf-Range: \"mu-v5\"\r\n", 206, {"Content-Range: bytes 0-9/4096"}, 0, 10, 5},
        {"If-Range with an old tag gets the whole file", "GET", "/bytes/4096?key=mu&mutable=1",
         "Range: bytes=0-9\r\nIf-Range: \"mu-v0\"\r\n", 200, {"!Content-Range", "Content-Length: 4096"},
         0, 4096, 5},
        {"silent change", "GET", "/bytes/4096?key=mu&mutable=1&noetag=1&nolastmod=1", "", 200,
         {"!ETag", "!Last-Modified", "Content-Length: 4096"}, 0, 4096, 5},
        // Stalls: after N bytes, counted; right after the headers; ended after some seconds.
        {"stall after 5000", "GET", "/bytes/100000?key=st&stallafter=5000&stallcount=1", "", 200,
         {"Content-Length: 100000"}, 0, 5000, 0, false},
        {"stallcount spent", "GET", "/bytes/100000?key=st&stallafter=5000&stallcount=1", "", 200,
         {}, 0, 100000},
        {"stall after the headers", "GET", "/bytes/100000?stallafter=0", "", 200, {}, 0, 0, 0, false},
        {"stall ends after a second", "GET", "/bytes/100000?stallafter=1000&stallseconds=1", "", 200,
         {}, 0, 1000, 0, true, {}, 900, 0, 3000},
        // Lying lengths: the headers speak of another size, the body is the real bytes, then the close.
        {"huge length", "GET", "/bytes/1000?length=" + kLong, "", 200, {"Content-Length: " + kLong}, 0, 1000},
        {"huge length, HEAD", "HEAD", "/bytes/1000?length=" + kLong, "", 200, {"Content-Length: " + kLong},
         0, 0},
        {"huge length, open range", "GET", "/bytes/1000?length=" + kLong, "Range: bytes=500-\r\n", 206,
         {"Content-Range: bytes 500-999999999999999/" + kLong, "Content-Length: 999999999999500"}, 500, 500},
        {"length below the size", "GET", "/bytes/1000?length=400", "", 200, {"Content-Length: 400"}, 0, 1000},
        {"range past the real end", "GET", "/bytes/1000?length=5000", "Range: bytes=2000-2099\r\n", 206,
         {"Content-Range: bytes 2000-2099/5000", "Content-Length: 100"}, 0, 0},
        {"range past the claimed end", "GET", "/bytes/1000?length=5000", "Range: bytes=6000-\r\n", 416,
         {"Content-Range: bytes */5000"}, 0, 0},
        // Another range than asked: 1000 bytes on, or from 0 near the end; the count runs out.
        {"wrong range", "GET", "/bytes/5000?key=wr&wrongrange=1", "Range: bytes=0-99\r\n", 206,
         {"Content-Range: bytes 1000-1099/5000", "Content-Length: 100"}, 1000, 100},
        {"wrongrange spent", "GET", "/bytes/5000?key=wr&wrongrange=1", "Range: bytes=0-99\r\n", 206,
         {"Content-Range: bytes 0-99/5000"}, 0, 100},
        {"wrong range near the end", "GET", "/bytes/5000?key=wr2&wrongrange=1", "Range: bytes=4950-4999\r\n",
         206, {"Content-Range: bytes 0-49/5000"}, 0, 50},
        // The second ranged GET of a key is slow; the others go at the rate.
        {"first range at the rate", "GET", kSlow, "Range: bytes=0-\r\n", 206, {}, 0, 10000, 0, true, {},
         40, 400},
        {"second range slow", "GET", kSlow, "Range: bytes=0-\r\n", 206, {}, 0, 10000, 0, true, {}, 800},
        {"third range at the rate", "GET", kSlow, "Range: bytes=0-\r\n", 206, {}, 0, 10000, 0, true, {},
         40, 400},
        // The empty file.
        {"empty file", "GET", "/bytes/0", "", 200, {"Content-Length: 0"}, 0, 0},
        {"empty file, HEAD", "HEAD", "/bytes/0", "", 200, {"Content-Length: 0"}, 0, 0},
        {"empty file, range", "GET", "/bytes/0", "Range: bytes=0-\r\n", 416, {"Content-Range: bytes */0"},
         0, 0},
        // No length: the body ends with the connection, with HTTP/1.1 too.
        {"no length", "GET", "/bytes/1000?nolength=1", "", 200, {"!Content-Length"}, 0, 1000},
        {"no length, HTTP/1.1", "GET", "/bytes/1000?nolength=1", "", 200, {"!Content-Length"}, 0, 1000, 0,
         true, {}, 0, 0, 700, "HTTP/1.1"},
        {"no length, range", "GET", "/bytes/1000?nolength=1", "Range: bytes=100-199\r\n", 206,
         {"!Content-Length", "Content-Range: bytes 100-199/1000"}, 100, 100},
        // Faults from the catalog entry.
        {"catalog etag and wrong range", "GET", "/get_video?video_id=zbfault0001", "Range: bytes=0-99\r\n",
         206, {"ETag: \"cat\"", "Content-Range: bytes 1000-1099/5000"}, 1000, 100},
        {"catalog wrong range spent", "GET", "/get_video?video_id=zbfault0001", "Range: bytes=0-99\r\n", 206,
         {"Content-Range: bytes 0-99/5000"}, 0, 100},
        // A page of 2 MB made as it is sent.
        {"big page", "GET", "/page/big?mb=2", "", 200,
         {"Content-Type: text/html; charset=utf-8", "Content-Length: 2097152"}, -1, 2097152},
    };
    // clang-format on
    return cases;
}

}  // namespace

class TestSiteFaults : public QObject {
    Q_OBJECT
    TTestSite m_site;

private slots:
    void initTestCase() {
        const QJsonObject entry{{"id", "zbfault0001"},
                                {"synthetic", 5000},
                                {"faults", QJsonObject{{"etag", "\"cat\""}, {"wrongrange", 1}}}};
        const QString catalog = m_site.WriteCatalog(QJsonObject{{"videos", QJsonArray{entry}}});
        QVERIFY2(m_site.Start({"--catalog", catalog}), qPrintable(m_site.Error()));
    }

    void versionsDifferInEveryByte() {
        const qint64 n = 4099;  // not a multiple of 8, from an odd offset
        const QByteArray v0 = Content(13, n, 0);
        QByteArray plain(n, '\0');
        SyntheticFill(13, plain.data(), size_t(n));
        QCOMPARE(v0, plain);
        for (auto [a, b] : {std::pair{0, 1}, {0, 5}, {1, 2}, {3, 255}, {7, 300}}) {
            const QByteArray x = Content(13, n, a), y = Content(13, n, b);
            for (qint64 i = 0; i < n; ++i)
                QVERIFY2(x[i] != y[i],
                         qPrintable(QStringLiteral("versions %1 and %2 agree at %3").arg(a).arg(b).arg(i)));
            QCOMPARE(uchar(y[100]), SyntheticByteVersion(13 + 100, quint64(b)));
        }
    }

    void faults_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < Cases().size(); ++i) QTest::newRow(Cases()[i].name) << i;
    }

    void faults() {
        QFETCH(int, row);
        const TCase& c = Cases()[row];
        const QByteArray request =
            c.method + ' ' + c.target + ' ' + c.http + "\r\nHost: 127.0.0.1\r\n" + c.headers + "\r\n";
        const TAnswer a = Fetch(m_site.Port(), request, c.idleMs);
        QCOMPARE(a.status, c.status);
        for (const QByteArray& e : c.expect) {
            if (e.startsWith('!')) {
                QVERIFY2(!a.headers.contains(e.mid(1).toLower()), e.constData());
                continue;
            }
            const qsizetype colon = e.indexOf(':');
            QCOMPARE(a.headers.value(e.left(colon).toLower()), e.mid(colon + 1).trimmed());
        }
        if (!c.text.isEmpty()) QCOMPARE(a.body, c.text);
        if (c.size >= 0) QCOMPARE(qint64(a.body.size()), c.size);
        if (c.from >= 0 && c.text.isEmpty()) QVERIFY(a.body == Content(c.from, a.body.size(), c.version));
        if (c.from < 0 && c.text.isEmpty()) {  // the big page: ASCII without zero bytes
            for (char ch : a.body) QVERIFY(ch > 0);
            QVERIFY(a.body.endsWith("</body></html>\n"));
        }
        QCOMPARE(a.closed, c.closed);
        if (c.minMs) QVERIFY2(a.ms >= c.minMs, qPrintable(QString::number(a.ms)));
        if (c.maxMs) QVERIFY2(a.ms <= c.maxMs, qPrintable(QString::number(a.ms)));
    }

    // A stalled answer holds its connection until the site stops, and does not hold the site up.
    void stallEndsWithTheSite() {
        TTestSite site;
        QVERIFY2(site.Start(), qPrintable(site.Error()));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(site.Port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const QByteArray req = "GET /bytes/100000?stallafter=0 HTTP/1.0\r\n\r\n";
        ::send(fd, req.constData(), size_t(req.size()), MSG_NOSIGNAL);
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        QCOMPARE(::poll(&p, 1, 5000), 1);
        QVERIFY(::recv(fd, buf, sizeof buf, 0) > 0);  // the headers
        QElapsedTimer timer;
        timer.start();
        site.Stop();
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(::poll(&p, 1, 2000), 1);
        QCOMPARE(::recv(fd, buf, sizeof buf, 0), ssize_t(0));
        ::close(fd);
    }
};

QTEST_GUILESS_MAIN(TestSiteFaults)
#include "test_site_faults.moc"
