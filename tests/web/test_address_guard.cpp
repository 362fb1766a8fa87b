// A public page, redirection or watch page may not send the program to a loopback or local-network
// address; a private one may point anywhere. Site A stands for a public site (its endpoint is named in
// ZENBROOK_PUBLIC_ENDPOINTS), site B for a service on this machine.
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <netdb.h>

#include "download_fixture.h"
#include "job_fixture.h"
#include "test_site.h"
#include "web/address_guard.h"
#include "web/http_cli.h"
#include "web/page_fetch.h"

namespace {
// Whether name is no address but resolves to one of this machine's loopback addresses.
bool resolvesToLoopback(const QString& name) {
    addrinfo* found = nullptr;
    if (name.isEmpty() || name.toLower().contains("localhost") ||
        getaddrinfo(name.toLatin1().constData(), nullptr, nullptr, &found) != 0)
        return false;
    bool loopback = found != nullptr;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[64] = {};
        getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
        loopback = loopback && IsPrivateAddress(QString::fromLatin1(text)) && !IsPrivateAddress(name);
    }
    freeaddrinfo(found);
    return loopback;
}
}  // namespace

class TestAddressGuard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void scopes_data();
    void scopes();
    void redirections_data();
    void redirections();
    void watchPageAddresses_data();
    void watchPageAddresses();
    void playlistEntries_data();
    void playlistEntries();

private:
    // An address of site "A" or "B", or of B's port under another spelling of the host.
    QString at(const QString& where, const QString& path) const;
    // A redirection on site where to target.
    QString hop(const QString& where, const QString& target) const {
        return at(where, "/redirect-to?url=" + QString::fromLatin1(QUrl::toPercentEncoding(target)));
    }
    TTestSite m_public, m_private;
    QTemporaryDir m_dir;
};

void TestAddressGuard::initTestCase() {
    QVERIFY2(m_public.Start(), qPrintable(m_public.Error()));
    QVERIFY2(m_private.Start(), qPrintable(m_private.Error()));
    qputenv("ZENBROOK_PUBLIC_ENDPOINTS", QString("127.0.0.1:%1").arg(m_public.Port()).toLatin1());
}

QString TestAddressGuard::at(const QString& where, const QString& path) const {
    if (where == "A") return m_public.Url(path);
    if (where == "B") return m_private.Url(path);
    return QString("http://%1:%2%3")
        .arg(where)
        .arg(m_private.Port())
        .arg(path);  // where: a host for B's port
}

void TestAddressGuard::scopes_data() {
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("isPrivate");
    const QList<QPair<QString, bool>> cases{
        {"127.0.0.1", true},
        {"127.255.1.2", true},
        {"10.0.0.1", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"172.15.0.1", false},
        {"192.168.1.1", true},
        {"192.169.1.1", false},
        {"169.254.169.254", true},
        {"0.0.0.0", true},
        {"8.8.8.8", false},
        {"::1", true},
        {"[::1]", true},
        {"::", true},
        {"fc00::1", true},
        {"fdff::1", true},
        {"fe80::1", true},
        {"febf::1", true},
        {"fec0::1", false},
        {"::ffff:10.1.2.3", true},
        {"::ffff:8.8.8.8", false},
        {"2001:db8::1", false},
        {"localhost", false},
        {"not an address", false},
        {"", false},
    };
    for (const auto& c : cases)
        QTest::newRow(qPrintable(c.first.isEmpty() ? "empty" : c.first)) << c.first << c.second;
}

void TestAddressGuard::scopes() {
    QFETCH(QString, ip);
    QFETCH(bool, isPrivate);
    QCOMPARE(IsPrivateAddress(ip), isPrivate);
}

void TestAddressGuard::redirections_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("publicOrigin");  // the client was told its address came from a public page
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("endpoint");  // named by the refusal
    const QString page = "/page/cookie";
    const QString b = QString(":%1").arg(m_private.Port());
    QTest::newRow("public to public") << hop("A", at("A", page)) << false << false << "";
    QTest::newRow("public to private") << hop("A", at("B", page)) << false << true << "127.0.0.1" + b;
    QTest::newRow("public to localhost") << hop("A", at("localhost", page)) << false << true << b;
    QTest::newRow("public to ::1") << hop("A", at("[::1]", page)) << false << true << "[::1]" + b;
    QTest::newRow("public to 0.0.0.0") << hop("A", at("0.0.0.0", page)) << false << true << b;
    QTest::newRow("public, public, private") << hop("A", hop("A", at("B", page))) << false << true << b;
    QTest::newRow("private to public") << hop("B", at("A", page)) << false << false << "";
    QTest::newRow("private to private") << hop("B", hop("B", at("B", page))) << false << false << "";
    QTest::newRow("private, public, private") << hop("B", hop("A", at("B", page))) << false << true << b;
    QTest::newRow("from a public page to a private file") << at("B", page) << true << true << b;
    QTest::newRow("from a public page to a public file") << at("A", page) << true << false << "";
}

void TestAddressGuard::redirections() {
    QFETCH(QString, start);
    QFETCH(bool, publicOrigin);
    QFETCH(bool, refused);
    QFETCH(QString, endpoint);
    const int privateBefore = m_private.RequestCount();
    THttpCli client;
    if (publicOrigin) client.SetOriginScope(TAddressScope::Public);
    const QString text = GetPageText(client, start);
    if (!refused) {
        QVERIFY2(text.contains("cookie set"), qPrintable(client.ReasonPhrase()));
        return;
    }
    QVERIFY(text.isEmpty());
    QCOMPARE(client.ErrorCode(), THttpCli::ErrPrivateAddress);
    QVERIFY2(client.ReasonPhrase().contains("private address") && client.ReasonPhrase().contains(endpoint),
             qPrintable(client.ReasonPhrase()));
    // Refused before the request went out: the private service saw none but the first one, its own.
    QCOMPARE(m_private.RequestsSince(privateBefore).size(),
             qsizetype(start.startsWith(m_private.Base()) && !publicOrigin ? 1 : 0));
}

void TestAddressGuard::watchPageAddresses_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("refused");
    const QString file = "/get_video?video_id=zbv00000001";
    const auto watch = [&](const QString& where, const QString& target) {
        return at(where, "/watch?v=zbv00000001&file=" + QString::fromLatin1(QUrl::toPercentEncoding(target)));
    };
    QTest::newRow("public page, public file") << watch("A", at("A", file)) << false;
    QTest::newRow("public page, private file") << watch("A", at("B", file)) << true;
    QTest::newRow("public page, file by a local name") << watch("A", at("localhost", file)) << true;
    // A name that says nothing, leading to this machine: refused where it is connected to.
    const QString host = QSysInfo::machineHostName();
    if (resolvesToLoopback(host))
        QTest::newRow("public page, file by the machine's name") << watch("A", at(host, file)) << true;
    QTest::newRow("private page, private file") << watch("B", at("B", file)) << false;
    QTest::newRow("direct public address redirected home") << hop("A", at("B", file)) << true;
}

void TestAddressGuard::watchPageAddresses() {
    QFETCH(QString, page);
    QFETCH(bool, refused);
    static int n = 0;
    const QString dir = m_dir.filePath(QString("job%1").arg(++n));
    QVERIFY(QDir().mkpath(dir));
    const int privateBefore = m_private.RequestCount();
    const bool direct = page.contains("redirect-to");
    TTask t(direct ? QString() : page, dir, "Clip", direct ? page : QString(),
            direct ? "clip.flv" : QString());
    t.job->Start();
    QVERIFY(t.waitDone());
    if (!refused) {
        QVERIFY2(t.states.contains(int(TTaskState::Completed)), qPrintable(t.log()));
        return;
    }
    QVERIFY2(t.job->State() == TTaskState::Failed, qPrintable(t.log()));
    QCOMPARE(int(t.job->Failure().Code), int(TFailureCode::PrivateAddress));
    QVERIFY2(t.job->Failure().Text.contains("private address"), qPrintable(t.job->Failure().Text));
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList());
    // Nothing of the file was asked for at the private site.
    QCOMPARE(FileGets(m_private, privateBefore, "get_video").size(), qsizetype(0));
}

void TestAddressGuard::playlistEntries_data() {
    QTest::addColumn<QString>("from");  // the site whose playlist names segments on the other one
    QTest::addColumn<bool>("refused");
    QTest::newRow("public playlist, private segments") << "A" << true;
    QTest::newRow("private playlist, public segments") << "B" << false;
}

// A playlist is a page too: a public one may not name segments on this machine or the local network.
void TestAddressGuard::playlistEntries() {
    QFETCH(QString, from);
    QFETCH(bool, refused);
    const int other = from == "A" ? m_private.Port() : m_public.Port();
    const QString playlist = at(from, QString("/hls/_segport=%1/plain/v0/index.m3u8").arg(other));
    static int n = 0;
    const QString dir = m_dir.filePath(QString("hls%1").arg(++n));
    QVERIFY(QDir().mkpath(dir));
    const int privateBefore = m_private.RequestCount();
    TTask t(QString(), dir, "Stream", playlist, "stream.mp4");
    t.job->Start();
    QVERIFY(t.waitDone(120000));
    if (!refused) {
        QVERIFY2(t.states.contains(int(TTaskState::Completed)), qPrintable(t.log()));
        return;
    }
    QVERIFY2(t.job->State() == TTaskState::Failed, qPrintable(t.log()));
    QVERIFY2(t.job->Failure().Text.contains("private address"), qPrintable(t.job->Failure().Text));
    QVERIFY2(t.job->Failure().Text.contains(QString(":%1").arg(m_private.Port())),
             qPrintable(t.job->Failure().Text));
    // Not one segment was asked for at the private site.
    QCOMPARE(FileGets(m_private, privateBefore, ".ts").size(), qsizetype(0));
}

QTEST_GUILESS_MAIN(TestAddressGuard)
#include "test_address_guard.moc"
