// What a watch page gives a download beyond its address: the reason when there is no address, and the
// title that names the file when the user left the name automatic.
#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include "download/get_down_url_thread.h"
#include "job_fixture.h"
#include "test_site.h"

namespace {
// The watch object is added only when it is given, so Load otherwise reads zero and false for
// every watch flag.
QJsonObject video(const QString& id, const QString& title, const QJsonObject& watch = {}) {
    QJsonObject o{{"id", id}, {"title", title}, {"synthetic", 40000}, {"filename", "video.flv"}};
    if (!watch.isEmpty()) o["watch"] = watch;
    return o;
}
}  // namespace

class TestWatchPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void failuresSayWhy_data();
    void failuresSayWhy();
    void automaticNameTakesThePageTitle();

private:
    TTestSite m_site;
    QTemporaryDir m_dir;
};

void TestWatchPage::initTestCase() {
    const QJsonArray videos{
        video("zbwp0000001", "Sunset & \"Sea\" Trip"),
        video("zbwp0000002", "Gone", {{"status", 404}}),
        video("zbwp0000003", "Quiet", {{"silent", true}}),
    };
    // Three entries: a title holding '&' and double quotes, a watch page answering 404, and a
    // silent watch page.
    QVERIFY2(m_site.Start({"--catalog", m_site.WriteCatalog(QJsonObject{{"videos", videos}})}),
             qPrintable(m_site.Error()));
}

void TestWatchPage::failuresSayWhy_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("cause");
    QTest::newRow("page not found") << m_site.Url("/watch?v=zbwp0000002") << "(HTTP 404 Not Found)";
    QTest::newRow("server never answers")
        << m_site.Url("/watch?v=zbwp0000003") << "(no complete answer within 1 s)";
    QTest::newRow("page without the address")
        << m_site.Url("/verinfo/info.txt") << "(no download address in the page)";
    QTest::newRow("nothing listening")
        << QStringLiteral("http://127.0.0.1:%1/watch?v=x").arg(FreePort()) << "onnect";
}

void TestWatchPage::failuresSayWhy() {
    QFETCH(QString, page);
    QFETCH(QString, cause);
    TTask t(page, m_dir.filePath(QStringLiteral("fail")), QStringLiteral("t"));
    // A time-out of 1 matches the "within 1 s" cause expected in the silent-page row.
    t.job->TimeOut = 1;
    t.job->Start();
    QVERIFY(t.waitDone(10000));
    QCOMPARE(t.job->State(), TTaskState::Failed);
    // value(0) is empty when no log line has the phrase, so the startsWith check fails and prints
    // the whole log.
    const QString line = t.job->Info.Log->filter(QStringLiteral("Can not get download URL.")).value(0);
    QVERIFY2(line.startsWith(QStringLiteral("Can not get download URL. (")), qPrintable(t.log()));
    QVERIFY2(line.contains(cause), qPrintable(line));
}

void TestWatchPage::automaticNameTakesThePageTitle() {
    const QString dir = m_dir.filePath(QStringLiteral("named")) + QLatin1Char('/');
    QVERIFY(QDir().mkpath(dir));
    // As the New Download dialog and the drop window add it: no title, no name.
    TTask t(m_site.Url("/watch?v=zbwp0000001"), dir, QString());
    t.job->Start();
    QVERIFY(t.waitDone());
    QVERIFY2(t.states.contains(6), qPrintable(t.log()));
    QCOMPARE(t.job->Info.Title, QStringLiteral("Sunset & \"Sea\" Trip"));
    // The expected name keeps '&' but drops the double quotes of the page title.
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("Sunset & Sea Trip.flv")});
}

QTEST_MAIN(TestWatchPage)
#include "test_watch_page.moc"
