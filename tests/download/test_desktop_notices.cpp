// Completion notices through the desktop's notification service: a stand-in service on a private session
// bus (dbus-daemon) records what it is sent and invokes the actions as a desktop would; the program's own
// sliding notice is the fallback when the setting is off or no service answers.
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "common/private_session_bus.h"

#include "base/ini_file.h"
#include "download/ui/completion_notice.h"
#include "download/ui/desktop_notices.h"
#include "shell/config_info.h"
#include "shell/settings_store.h"
#include "shell/ui/settings_page.h"

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The stand-in notification service: keeps every Notify call and answers with increasing ids.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct TCall {
        QString App, Icon, Summary, Body;
        QStringList Actions;
        QVariantMap Hints;
    };
    QList<TCall> Calls;
    QStringList Capabilities{QStringLiteral("actions"), QStringLiteral("body")};

public slots:
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int) {
        Calls.append({app, icon, summary, body, actions, hints});
        return uint(Calls.size()) + 40;  // ids that are not list positions
    }
    QStringList GetCapabilities() { return Capabilities; }
};

// Records the folders the notice asks the desktop to open, instead of opening them.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Opened;
public slots:
    void open(const QUrl& url) { Opened << url; }
};
}  // namespace

class TestDesktopNotices : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void noticeGoesToTheServiceAndItsActionsActOnTheirFile();
    void bodyIsEscapedForAMarkupService();
    void ownNoticeWhenOffOrWithoutService_data();
    void ownNoticeWhenOffOrWithoutService();
    void settingIsOffUntilChosenAndKept();

private:
    void sendAction(uint id, const QString& action);

    TPrivateSessionBus m_bus;
    QString m_address;
    QTemporaryDir m_dir;
    QString m_file;
    std::unique_ptr<FakeNotifications> m_fake;
    UrlCatcher m_urls;
    int m_connections = 0;
};

void TestDesktopNotices::initTestCase() {
    if (!m_bus.Start()) QSKIP("dbus-daemon is not installed (Debian package dbus): no private session bus");
    m_address = m_bus.Address();
    QVERIFY2(!m_address.isEmpty(), "dbus-daemon did not give its address");
    m_file = m_dir.filePath(QStringLiteral("clip.flv"));
    QFile f(m_file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("FLV");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "open");
}

void TestDesktopNotices::cleanupTestCase() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// Each case gets fresh connections and a fresh service, so no reply of an earlier case arrives late.
void TestDesktopNotices::init() {
    m_fake = std::make_unique<FakeNotifications>();
    m_urls.Opened.clear();
}

void TestDesktopNotices::cleanup() {
    QDBusConnection::disconnectFromBus(QStringLiteral("service%1").arg(m_connections));
    QDBusConnection::disconnectFromBus(QStringLiteral("program%1").arg(m_connections));
    m_fake.reset();
}

void TestDesktopNotices::sendAction(uint id, const QString& action) {
    QDBusConnection service(QStringLiteral("service%1").arg(m_connections));
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
    signal << id << action;
    QVERIFY(service.send(signal));
}

namespace {
// A connection of its own for the program's side and, when `withService`, one that runs the stand-in.
QDBusConnection connectBus(const QString& address, int n, FakeNotifications* fake, bool withService) {
    if (withService) {
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("service%1").arg(n));
        service.registerObject(kPath, fake, QDBusConnection::ExportAllSlots);
        service.registerService(kInterface);
    }
    return QDBusConnection::connectToBus(address, QStringLiteral("program%1").arg(n));
}
}  // namespace

void TestDesktopNotices::noticeGoesToTheServiceAndItsActionsActOnTheirFile() {
    const QDBusConnection bus = connectBus(m_address, ++m_connections, m_fake.get(), true);
    QVERIFY(bus.isConnected());
    TDesktopNotices desktop(bus);
    desktop.Enabled = [] { return true; };
    TCompletionNotice notice;
    notice.SetDesktop(&desktop);
    QStringList converted, played;
    notice.OnConvertFile = [&](const QString& p) { converted << p; };
    notice.OnPlayFile = [&](const QString& p) { played << p; };

    notice.ShowNotice(TCompletionNotice::nkConvert, m_file, QStringLiteral("clip.flv\rDownload completed."));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->Calls.size(), 1, 10000);
    const FakeNotifications::TCall call = m_fake->Calls.at(0);
    QCOMPARE(call.App, QStringLiteral("Zenbrook"));
    QCOMPARE(call.Summary, QStringLiteral("Information"));
    QCOMPARE(call.Body, QStringLiteral("clip.flv\nDownload completed."));
    QCOMPARE(call.Actions, (QStringList{QStringLiteral("left"), QStringLiteral("Convert"),
                                        QStringLiteral("open-folder"), QStringLiteral("Open Folder")}));
    QCOMPARE(call.Hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("app.zenbrook.Zenbrook"));
    QVERIFY(!notice.isVisible());
    QCOMPARE(notice.FileName, m_file);

    // A later notice of another kind and file: the first notice's actions still act on the first file.
    const QString other = m_dir.filePath(QStringLiteral("clip_(new).mp4"));
    QVERIFY(QFile::copy(m_file, other));
    notice.ShowNotice(TCompletionNotice::nkPlay, other, QStringLiteral("clip_(new).mp4"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->Calls.size(), 2, 10000);
    QCOMPARE(m_fake->Calls.at(1).Actions.at(1), QStringLiteral("Play"));
    // The service's connection sends its replies before the signals below, so both ids are known.
    sendAction(41, QStringLiteral("left"));
    QTRY_COMPARE_WITH_TIMEOUT(converted, QStringList{m_file}, 10000);
    sendAction(42, QStringLiteral("left"));
    QTRY_COMPARE_WITH_TIMEOUT(played, QStringList{other}, 10000);
    sendAction(41, QStringLiteral("open-folder"));
    QTRY_COMPARE_WITH_TIMEOUT(m_urls.Opened.size(), 1, 10000);
    QCOMPARE(m_urls.Opened.at(0), QUrl::fromLocalFile(m_dir.path()));
    // Another program's notice id, and an id closed by the service, do nothing.
    sendAction(7, QStringLiteral("left"));
    QDBusMessage closed = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
    closed << uint(41) << uint(2);
    QVERIFY(QDBusConnection(QStringLiteral("service%1").arg(m_connections)).send(closed));
    sendAction(41, QStringLiteral("left"));
    sendAction(42, QStringLiteral("open-folder"));  // sent last: once it is seen, the others were too
    QTRY_COMPARE_WITH_TIMEOUT(m_urls.Opened.size(), 2, 10000);
    QCOMPARE(converted.size(), 1);
    QCOMPARE(played.size(), 1);
    QVERIFY(!notice.isVisible());
}

void TestDesktopNotices::bodyIsEscapedForAMarkupService() {
    m_fake->Capabilities << QStringLiteral("body-markup");
    const QDBusConnection bus = connectBus(m_address, ++m_connections, m_fake.get(), true);
    TDesktopNotices desktop(bus);
    desktop.Enabled = [] { return true; };
    // The capabilities are asked once, when the notices are set up.
    QTRY_VERIFY_WITH_TIMEOUT(desktop.CapabilitiesKnown(), 10000);
    TCompletionNotice notice;
    notice.SetDesktop(&desktop);
    notice.ShowNotice(TCompletionNotice::nkPlay, m_file, QStringLiteral("Tom & Jerry <live>.flv"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->Calls.size(), 1, 10000);
    QCOMPARE(m_fake->Calls.at(0).Body, QStringLiteral("Tom &amp; Jerry &lt;live&gt;.flv"));
}

void TestDesktopNotices::ownNoticeWhenOffOrWithoutService_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("service");
    QTest::newRow("setting off, service running") << false << true;
    QTest::newRow("setting on, no service") << true << false;
}

void TestDesktopNotices::ownNoticeWhenOffOrWithoutService() {
    QFETCH(bool, enabled);
    QFETCH(bool, service);
    const QDBusConnection bus = connectBus(m_address, ++m_connections, m_fake.get(), service);
    TDesktopNotices desktop(bus);
    desktop.Enabled = [enabled] { return enabled; };
    TCompletionNotice notice;
    notice.SetDesktop(&desktop);
    notice.ShowNotice(TCompletionNotice::nkConvert, m_file, QStringLiteral("clip.flv"));
    QTRY_VERIFY_WITH_TIMEOUT(notice.isVisible(), 10000);
    QCOMPARE(notice.lnkleft->text(), QStringLiteral("Convert"));
    QCOMPARE(notice.FileName, m_file);
    QCOMPARE(m_fake->Calls.size(), 0);
}

void TestDesktopNotices::settingIsOffUntilChosenAndKept() {
    QTemporaryDir home;
    TConfigInfo cfg;
    cfg.AppDir = home.path() + QLatin1Char('/');
    TSettingsPage page(cfg);
    page.Load();
    QVERIFY(!cfg.DesktopNotices);
    QVERIFY(!page.chkdesktop->isChecked());
    page.chkdesktop->click();
    QVERIFY(page.btnApply->isEnabled());
    page.Apply();
    QVERIFY(cfg.DesktopNotices);
    QCOMPARE(IniFile(SettingsStore::ConfigPath(cfg.AppDir))
                 .readString(QStringLiteral("Desktop"), QStringLiteral("Notifications")),
             QStringLiteral("1"));
    TConfigInfo again;
    SettingsStore::Load(again, cfg.AppDir, false);
    QVERIFY(again.DesktopNotices);
}

QTEST_MAIN(TestDesktopNotices)
#include "test_desktop_notices.moc"
