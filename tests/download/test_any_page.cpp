// Videos of any page through zenbrook-cli: the local site's second page layout searched and downloaded with
// its profile, each way a page can declare its video, media addresses taken as they are, and addresses
// that are not fetched at all. Every download must end in a file identical to the one the site serves.

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "download/embedded_video.h"
#include "download/get_down_url_thread.h"
#include "download_fixture.h"
#include "search/site_profiles.h"

namespace {

// The sample file the site serves for a catalog id: odd entries FLV, even ones MP4.
QString sampleOf(const QString& id) {
    // Reads the id's last character as a digit: "zbv00000003" ends in 3, which is odd, so it picks
    // the FLV; "zbv00000004" picks the MP4. A non-digit last character reads as 0 and also picks
    // the MP4.
    return TestMediaDir() + (id.right(1).toInt() % 2 == 1 ? "/sample.flv" : "/sample.mp4");
}

// Result of one CLI run. exitCode stays -1, and out and err stay empty, when the process fails to
// start or outlives its timeout.
struct TRun {
    int exitCode = -1;
    QString out, err;
};

}  // namespace

class TestAnyPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void declaredVideos_data();
    void declaredVideos();
    void downloads_data();
    void downloads();
    void lookups_data();
    void lookups();
    void pageWithStream();
    void secondLayoutSearchAndDownload();
    void refusedAddresses_data();
    void refusedAddresses();

private:
    TRun cli(const QStringList& args, int timeoutMs = 60000);
    TTestSite m_site;
    // Home folder for every CLI run: it holds config.ini and the Sites folder with the copied
    // profile.
    QTemporaryDir m_home;
};

void TestAnyPage::initTestCase() {
    // Six catalog videos at two per page give the three result pages that the search test walks
    // through.
    QVERIFY2(m_site.Start({"--videos", "6", "--per-page", "2"}), qPrintable(m_site.Error()));
    QVERIFY(QDir().mkpath(m_home.filePath("Sites")));
    QVERIFY(QFile::copy(QString(ZB_SOURCE_DIR) + "/tools/testsite/Sites/SecondLayout.ini",
                        m_home.filePath("Sites/SecondLayout.ini")));
    QFile f(m_home.filePath("config.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The config makes SecondLayout the active profile, so a search without --site reads the
    // second layout. Downloads without --dir land in the temporary home's Videos folder.
    f.write(QString("[Settings]\nSaveDir=%1/Videos/\n[Site]\nBaseURL=%2\nProfile=SecondLayout\n")
                .arg(m_home.path(), m_site.Base())
                .toUtf8());
}

TRun TestAnyPage::cli(const QStringList& args, int timeoutMs) {
    QProcess p;
    TRun r;
    // On a failed start or a timeout the default TRun comes back with exitCode -1, so every
    // caller's exit-code check fails.
    if (!StartCli(p, m_home.path(), args) || !p.waitForFinished(timeoutMs)) return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Which declaration wins, how addresses in it are read, and what is not taken.
void TestAnyPage::declaredVideos_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("title");
    // Shared head whose title is the fallback for rows without og:title; its `&amp;` must come
    // back as a plain `&`.
    const QString head = "<html><head><title>Page &amp; title</title>";
    // content comes before property here. The relative og:video resolves against the page's folder
    // /dir/ with `&amp;` decoded, and og:title overrides the page title.
    QTest::newRow("og:video relative, og:title")
        << head +
               "<meta property=\"og:title\" content=\"Sea &quot;trip&quot;\">"
               "<meta content=\"v/a.mp4?x=1&amp;y=2\" property=\"og:video\"></head>"
        << "http://page.test/dir/v/a.mp4?x=1&y=2"
        << "Sea \"trip\"";
    // secure_url wins although it comes after the plain og:video. Unquoted and single-quoted
    // attribute values are both read.
    QTest::newRow("secure_url before og:video")
        << head +
               "<meta property=og:video content=http://a.test/1.mp4>"
               "<meta property='og:video:secure_url' content='https://a.test/2.mp4'>"
        << "https://a.test/2.mp4"
        << "Page & title";
    // Matched by name in upper case rather than by property. The protocol-relative //cdn.test
    // address takes the page's http scheme.
    QTest::newRow("twitter stream by name")
        << head + "<META NAME=\"twitter:player:stream\" CONTENT=\"//cdn.test/s.mp4\">"
        << "http://cdn.test/s.mp4"
        << "Page & title";
    QTest::newRow("video src") << head + "<body><video controls src=\"/media/v.webm\"></video>"
                               << "http://page.test/media/v.webm"
                               << "Page & title";
    // "../s.mp4" taken from /dir/page.html climbs to the site root: /s.mp4.
    QTest::newRow("source src") << head + "<body><video><source type=\"video/mp4\" src=\"../s.mp4\"></video>"
                                << "http://page.test/s.mp4"
                                << "Page & title";
    // The VideoObject sits inside @graph after a non-video node, and its @type is an array, not a
    // string.
    QTest::newRow("JSON-LD VideoObject in a graph")
        << head +
               "<script type=\"application/ld+json\">{\"@graph\": [{\"@type\": \"Person\"}, "
               "{\"@type\": [\"Thing\", \"VideoObject\"], \"contentUrl\": \"/hls/master.m3u8\"}]}</script>"
        << "http://page.test/hls/master.m3u8"
        << "Page & title";
    // The javascript: address is skipped and the next declaration, the video element, is taken
    // instead.
    QTest::newRow("a script address is no video")
        << head + "<meta property=\"og:video\" content=\"javascript:alert(1)\"><video src=\"/v.mp4\">"
        << "http://page.test/v.mp4"
        << "Page & title";
    // Unparsable JSON-LD gives no address and an empty title, the same result as a page that
    // declares nothing.
    QTest::newRow("broken JSON-LD, no video")
        << head + "<script type=\"application/ld+json\">{\"contentUrl\": </script>"
        << ""
        << "";
    QTest::newRow("nothing declared") << head + "<body><img src=\"/a.png\">"
                                      << ""
                                      << "";
}

void TestAnyPage::declaredVideos() {
    QFETCH(QString, page);
    QFETCH(QString, address);
    QFETCH(QString, title);
    // The base is a page inside /dir/, which the relative cases resolve against.
    const TEmbeddedVideo v = FindEmbeddedVideo(page, "http://page.test/dir/page.html");
    QCOMPARE(v.Address, address);
    QCOMPARE(v.Title, title);
}

void TestAnyPage::downloads_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");  // the file's name; empty: the server's
    // Every page form serves video 3, an odd id, so each download must match the FLV sample.
    for (const char* form : {"og", "og-secure", "twitter", "video", "source", "jsonld"})
        QTest::addRow("page: %s", form)
            << QString("/any/%1/zbv00000003").arg(form) << "zbv00000003" << QString();
    // Only this row checks the name: it comes from the page title rather than from the server.
    QTest::newRow("page title names the file") << "/any/og/zbv00000001"
                                               << "zbv00000001"
                                               << "Tom & Jerry_ the lost episode #1.flv";
    QTest::newRow("watch page, protocol-relative") << "/v2/watch/zbv00000005"
                                                   << "zbv00000005" << QString();
    QTest::newRow("watch page, relative") << "/v2/watch/zbv00000004"
                                          << "zbv00000004" << QString();
    QTest::newRow("media by its name") << "/v2/file/zbv00000002.mp4"
                                       << "zbv00000002" << QString();
    QTest::newRow("media by its type") << "/get_video?video_id=zbv00000006"
                                       << "zbv00000006" << QString();
}

void TestAnyPage::downloads() {
    QFETCH(QString, path);
    QFETCH(QString, id);
    QFETCH(QString, name);
    // Each row gets its own folder named after its data tag, with every non-word character turned
    // into `_`. For example, "page: og" becomes "page__og".
    const QString dir =
        m_home.filePath("out/" + QString(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_"));
    const TRun r = cli({"download", m_site.Url(path), "--dir", dir});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // The last line the CLI prints on stdout is the saved file's path.
    const QString file = r.out.trimmed().split('\n').last();
    QVERIFY2(file.startsWith(dir + '/'), qPrintable(file));
    if (!name.isEmpty()) QCOMPARE(QFileInfo(file).fileName(), name);
    QCOMPARE(FileSha256(file), FileSha256(sampleOf(id)));
    // Exactly one file is left in the folder, so no parts or temporary file outlives a finished
    // download.
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{QFileInfo(file).fileName()});
}

// What the lookup hands to the download: a playlist's address as it is (the HLS download reads it),
// a media answer's own address, a page's declared video.
void TestAnyPage::lookups_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("title");
    // The lookup stops at the playlist address. The expected title is the page's title ending in "
    // (stream)".
    QTest::newRow("page with a stream")
        << "/any/hls/zbv00000003"
        << "/hls/plain/master.m3u8" << QString::fromUtf8("日本の風景 (Kyoto in spring) #3 (stream)");
    QTest::newRow("playlist by its name") << "/hls/plain/master.m3u8"
                                          << "/hls/plain/master.m3u8" << QString();
    QTest::newRow("media by its type") << "/get_video?video_id=zbv00000002"
                                       << "/get_video?video_id=zbv00000002" << QString();
    // Refused as a page by its length before its headers are handed on: still a media answer.
    QTest::newRow("media larger than a page") << "/bytes/20000000?key=large"
                                              << "/bytes/20000000?key=large" << QString();
    QTest::newRow("watch page of the profile") << "/v2/watch/zbv00000002"
                                               << "/get_video?video_id=zbv00000002&from=v2"
                                               << "Grüße aus Köln – Straßenbahn #2 - second layout";
}

void TestAnyPage::lookups() {
    QFETCH(QString, path);
    QFETCH(QString, address);
    QFETCH(QString, title);
    // Makes SecondLayout the profile in use, read from the test home, which the watch-page row
    // depends on.
    QVERIFY(SiteProfiles::Use("SecondLayout", m_home.path() + '/', nullptr));
    TGetDownURLThread lookup;
    lookup.PageURL = m_site.Url(path);
    QString reported;
    bool done = false;
    // Records the address and sets `done`. QTRY_VERIFY_WITH_TIMEOUT keeps processing events until
    // `done` is set or 20 seconds pass.
    lookup.OnDownURL = [&](TGetDownURLThread*, const QString& a) {
        reported = a;
        done = true;
    };
    lookup.start();
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    // Expected addresses are paths on the local site, made absolute with its base.
    QCOMPARE(reported, m_site.Url(address));
    QCOMPARE(lookup.PageTitle, title);
}

// A page declaring an HLS stream: the playlist is handed to the stream download, which makes one MP4
// named after the page.
void TestAnyPage::pageWithStream() {
    const QString dir = m_home.filePath("stream");
    const TRun r = cli({"download", m_site.Url("/any/hls/zbv00000001"), "--dir", dir});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString file = r.out.trimmed().split('\n').last();
    // The name is the page title followed by " stream", with an .mp4 extension.
    QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("Tom & Jerry_ the lost episode #1 stream.mp4"));
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file});
    QVERIFY(probe.waitForFinished(20000));
    QStringList codecs = QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    codecs.sort();
    // Sorted so the order in which ffprobe lists the streams does not matter. The file must hold
    // exactly two streams, one h264 and one aac.
    QCOMPARE(codecs, (QStringList{"aac", "h264"}));
}

void TestAnyPage::secondLayoutSearchAndDownload() {
    const TRun list = cli({"sites"});
    QCOMPARE(list.exitCode, 0);
    // The active profile is listed with a leading "* " and the shipped Classic profile without it.
    QVERIFY2(list.out.contains(QRegularExpression("^\\* SecondLayout +Local site, second layout",
                                                  QRegularExpression::MultilineOption)),
             qPrintable(list.out));
    QVERIFY2(list.out.contains(
                 QRegularExpression("^  Classic +Classic +http", QRegularExpression::MultilineOption)),
             qPrintable(list.out));

    // Three pages of two through the rel="next" links, addresses resolved against each result page.
    const TRun found = cli({"search", "sample", "--json", "--pages", "3"});
    QVERIFY2(found.exitCode == 0, qPrintable(found.err));
    QStringList urls, titles;
    for (const QString& line : found.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        urls << o["url"].toString();
        titles << o["title"].toString();
        // The views text must contain no blank. Duration and added date must both be present in
        // every result.
        QCOMPARE(o["views"].toString().contains(' '), false);
        QVERIFY(!o["duration"].toString().isEmpty() && !o["added"].toString().isEmpty());
    }
    // Three pages of two make six results, matching the --videos 6 --per-page 2 the site was
    // started with.
    QCOMPARE(urls.size(), 6);
    // Each address keeps the query its result page gave it and is made absolute against that page.
    QCOMPARE(urls[0], m_site.Url("/v2/watch/zbv00000001?from=search&rank=1"));
    QCOMPARE(urls[5], m_site.Url("/v2/watch/zbv00000006?from=search&rank=1"));
    QCOMPARE(titles[0], QString("Tom & Jerry_ the \"lost\" episode #1"));

    // The same search with the shipped profile reads the first layout.
    const TRun classic = cli({"search", "sample", "--json", "--pages", "1", "--site", "classic"});
    QVERIFY2(classic.exitCode == 0, qPrintable(classic.err));
    QVERIFY2(classic.out.contains(m_site.Url("/watch?v=zbv00000001")), qPrintable(classic.out));
    const TRun unknown = cli({"search", "sample", "--site", "nowhere"});
    // An unknown --site name ends the run with exit code 1 and names the missing profile.
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY2(unknown.err.contains("no site profile named 'nowhere'"), qPrintable(unknown.err));

    // Downloads the first two results, videos 1 and 2, and compares them with the FLV and MP4
    // samples respectively.
    for (int i : {0, 1}) {
        const QString dir = m_home.filePath(QString("found%1").arg(i));
        const TRun r = cli({"download", urls[i], "--dir", dir});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(FileSha256(r.out.trimmed().split('\n').last()),
                 FileSha256(sampleOf(QString::number(i + 1))));
    }
}

void TestAnyPage::refusedAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // An address that is not http or https, or that holds a blank, exits with 2. A page with no
    // declared video exits with 1.
    QTest::newRow("file address") << "file:///etc/passwd" << 2 << "not a web address";
    QTest::newRow("ftp address") << "ftp://127.0.0.1/a.mp4" << 2 << "not a web address";
    QTest::newRow("blank inside") << "http://127.0.0.1/a b" << 2 << "not a web address";
    QTest::newRow("page without a video")
        << "/any/none/zbv00000001" << 1 << "no download address in the page";
}

void TestAnyPage::refusedAddresses() {
    QFETCH(QString, address);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QString dir = m_home.filePath("refused");
    // Rows given as paths are made absolute on the local site; other addresses are passed on
    // unchanged.
    const TRun r = cli({"download", address.startsWith('/') ? m_site.Url(address) : address, "--dir", dir});
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // A refused address leaves no file at all in the output folder, not even a parts file.
    QVERIFY(QDir(dir).entryList(QDir::Files).isEmpty());
}

QTEST_GUILESS_MAIN(TestAnyPage)
#include "test_any_page.moc"
