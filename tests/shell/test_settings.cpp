/*
 * Tests the settings page and store against a throwaway program folder. TSettingsPage::Load fills
 * a TConfigInfo and the page's controls from config.ini, Apply writes them back, and
 * SettingsStore::Load reads the file without a page. init gives each test a fresh QTemporaryDir as
 * AppDir, while XDG_CONFIG_HOME points at one folder for the whole run, where the secret key file
 * lives. The password tests seal a password, then damage and restore that key, to check when a
 * stored password is kept, retyped or refused. One test runs zenbrook-cli on the same folder
 * through ZENBROOK_HOME.
 */
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "base/ini_file.h"
#include "shell/app_flags.h"
#include "shell/secret_box.h"
#include "shell/settings_store.h"
#include "shell/ui/settings_page.h"

namespace {
// A QVERIFY failure here returns only from this helper; the test is still marked failed but
// carries on.
void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}
}  // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void firstStartWritesEveryKey();
    void applyFollowsPendingEdits();
    void playWhileDownloadingIsStored();
    void handEditedValuesAreReadAndClamped();
    void passwordIsSealedAndRoundTrips();
    void legacyPlainPasswordIsReadThenSealed();
    void emptySaveDirFallsBack();
    void unopenablePasswordIsKeptUntilRetyped_data();
    void unopenablePasswordIsKeptUntilRetyped();
    void commandLineSealsHandTypedPassword();
    void passwordTypedWhileKeyIsRefusedIsNotStoredAndSaid();
    void applyMakesTheSaveFolderOrRefusesIt();

private:
    // The trailing slash lets callers append file names directly, as configPath does.
    QString appDir() const { return m_dir->path() + QLatin1Char('/'); }
    QString configPath() const { return appDir() + QStringLiteral("config.ini"); }
    // init replaces this, so each test starts with an empty folder, and the previous folder is
    // removed when its QTemporaryDir is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared by every test, so a key written by one test is still there in the next unless a test
    // removes it.
    QTemporaryDir m_configHome;
};

void TestSettings::initTestCase() {
    // Set before any test so that every key file goes under m_configHome instead of the user's own
    // config folder.
    qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
}

void TestSettings::init() {
    m_dir = std::make_unique<QTemporaryDir>();
}

// Load alone chooses AppDir + "Videos" and creates that folder, but writes no config.ini, and
// Apply stays disabled because nothing was edited.
void TestSettings::firstStartWritesEveryKey() {
    TConfigInfo cfg;
    cfg.AppDir = appDir();
    TSettingsPage page(cfg);
    page.Load();
    QCOMPARE(cfg.SaveDir, appDir() + QStringLiteral("Videos"));
    QVERIFY(QDir(cfg.SaveDir).exists());
    QVERIFY(!page.btnApply->isEnabled());
    QVERIFY(!QFile::exists(configPath()));

    // Apply writes 24 keys across [Settings], [Task] and [Proxy]; the [Site] key checked below is
    // outside that count.
    page.Apply();
    const IniFile ini(configPath());
    const int keys = ini.keys(QStringLiteral("Settings")).size() + ini.keys(QStringLiteral("Task")).size() +
                     ini.keys(QStringLiteral("Proxy")).size();
    QCOMPARE(keys, 24);
    QCOMPARE(ini.readString(QStringLiteral("Settings"), QStringLiteral("MaxPage")), QStringLiteral("5"));
    QCOMPARE(ini.readString(QStringLiteral("Settings"), QStringLiteral("PlaySound")), QStringLiteral("1"));
    QCOMPARE(ini.readString(QStringLiteral("Task"), QStringLiteral("TimeOut")), QStringLiteral("30"));
    QCOMPARE(ini.readString(QStringLiteral("Site"), QStringLiteral("BaseURL")),
             QStringLiteral("http://www.youtube.com"));
}

// Clicking chkap enables Apply and sets TAppFlags::SettingsChanged. btnreset then puts the box
// back to its loaded, checked state and disables Apply again.
void TestSettings::applyFollowsPendingEdits() {
    TConfigInfo cfg;
    cfg.AppDir = appDir();
    TSettingsPage page(cfg);
    page.Load();
    page.chkap->click();
    QVERIFY(page.btnApply->isEnabled());
    QVERIFY(TAppFlags::SettingsChanged);
    page.btnreset->click();
    QVERIFY(page.chkap->isChecked());
    QVERIFY(!page.btnApply->isEnabled());

    // A typed line-edit change counts as an edit too, and clicking Apply writes it and disables
    // the button.
    page.edthost->setText(QStringLiteral("proxy.lan"));
    QVERIFY(page.btnApply->isEnabled());
    page.btnApply->click();
    QVERIFY(!page.btnApply->isEnabled());
    QCOMPARE(IniFile(configPath()).readString(QStringLiteral("Proxy"), QStringLiteral("Host")),
             QStringLiteral("proxy.lan"));
}

// The braces destroy the first page before the second Load, so the second page sees only what
// reached the file.
void TestSettings::playWhileDownloadingIsStored() {
    // Off at first; the check box applied is in config.ini, outside [Settings], and comes back checked.
    {
        TConfigInfo cfg;
        cfg.AppDir = appDir();
        TSettingsPage page(cfg);
        page.Load();
        QVERIFY(!page.chkplaydown->isChecked());
        QVERIFY(!cfg.PlayWhileDownloading);
        page.chkplaydown->click();
        QVERIFY(page.btnApply->isEnabled());
        page.btnApply->click();
        QVERIFY(cfg.PlayWhileDownloading);
    }
    const IniFile ini(configPath());
    QCOMPARE(ini.readString(QStringLiteral("Playback"), QStringLiteral("PlayWhileDownloading")),
             QStringLiteral("1"));
    // The value is stored under [Playback], and no copy of it is written into [Settings].
    QVERIFY(!ini.keys(QStringLiteral("Settings")).contains(QStringLiteral("PlayWhileDownloading")));
    TConfigInfo cfg;
    cfg.AppDir = appDir();
    TSettingsPage page(cfg);
    page.Load();
    QVERIFY(cfg.PlayWhileDownloading);
    QVERIFY(page.chkplaydown->isChecked());
}

// The file holds values outside the controls' ranges. MaxPage 50 shows as 10, MediaType 20 as 15,
// MaxTask 0 as 1, and proxy Type 7 becomes ptNone. User " bob " checks chkbasic although AuthType
// is 0.
void TestSettings::handEditedValuesAreReadAndClamped() {
    writeFile(configPath(),
              "[Settings]\nMaxPage=50\nMediaType=20\nSoundFile=/x/ding.wav\nTipsIndex=4\n"
              "Language=Klingon\nAutoName=0\nExtra=kept\nCloseAsk=1\n[Task]\nTimeOut=99\nMaxTask=0\n"
              "[Proxy]\nAuthType=0\nUser= bob \nType=7\n[Mine]\nNote=hello\n");
    TConfigInfo cfg;
    cfg.AppDir = appDir();
    TSettingsPage page(cfg);
    page.Load();
    QCOMPARE(cfg.MaxPage, 50);  // in force until the next Apply
    QCOMPARE(cfg.Proxy.ProxyType, TProxyInfo::ptNone);
    QVERIFY(TAppFlags::CloseQuestion);
    QVERIFY(page.chkbasic->isChecked());  // follows the user name, not AuthType
    QVERIFY(page.chknone->isChecked());
    QCOMPARE(page.rgtypeItems->checkedId(), 15);
    QCOMPARE(page.sedtpage->value(), 10);
    QCOMPARE(page.sedtjob->value(), 1);
    QVERIFY(!page.btnApply->isEnabled());

    // Apply writes what the controls hold, so cfg's 50 becomes 10 in the file, AuthType becomes 1
    // and Type becomes 0.
    page.Apply();
    const IniFile ini(configPath());
    const QString s = QStringLiteral("Settings");
    QCOMPARE(ini.readString(s, QStringLiteral("MaxPage")), QStringLiteral("10"));
    QCOMPARE(ini.readString(s, QStringLiteral("MediaType")), QStringLiteral("15"));
    QCOMPARE(ini.readString(QStringLiteral("Task"), QStringLiteral("MaxTask")), QStringLiteral("1"));
    QCOMPARE(ini.readString(QStringLiteral("Proxy"), QStringLiteral("AuthType")), QStringLiteral("1"));
    QCOMPARE(ini.readString(QStringLiteral("Proxy"), QStringLiteral("Type")), QStringLiteral("0"));
    // Keys without a control keep what was typed into the file.
    QCOMPARE(ini.readString(s, QStringLiteral("SoundFile")), QStringLiteral("/x/ding.wav"));
    QCOMPARE(ini.readString(s, QStringLiteral("TipsIndex")), QStringLiteral("4"));
    QCOMPARE(ini.readString(s, QStringLiteral("Language")), QStringLiteral("Klingon"));
    QCOMPARE(ini.readString(s, QStringLiteral("AutoName")), QStringLiteral("0"));
    QCOMPARE(ini.readString(QStringLiteral("Task"), QStringLiteral("TimeOut")), QStringLiteral("99"));
    // Keys and sections the page does not know, such as Extra and [Mine], survive the rewrite.
    QCOMPARE(ini.readString(s, QStringLiteral("Extra")), QStringLiteral("kept"));
    QCOMPARE(ini.readString(QStringLiteral("Mine"), QStringLiteral("Note")), QStringLiteral("hello"));
}

// Apply must store the password only in sealed form, starting with "sbx1:", and create the key
// file readable and writable by its owner alone. A second page then opens the stored password back
// to the original text and shows it masked.
void TestSettings::passwordIsSealedAndRoundTrips() {
    TConfigInfo cfg;
    cfg.AppDir = appDir();
    {
        TSettingsPage page(cfg);
        page.Load();
        page.chkbasic->click();
        page.edtuser->setText(QStringLiteral("alice"));
        page.edtpwd->setText(QStringLiteral("s3cret pass"));
        page.Apply();
    }
    QFile f(configPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(!text.contains("s3cret"));
    QVERIFY(text.contains("Password=sbx1:"));
    // Masking st_mode with 0777 keeps only the permission bits, so 0600 means owner read and write
    // and nothing for group or others.
    struct stat st {};
    QCOMPARE(::stat(qPrintable(m_configHome.path() + QStringLiteral("/zenbrook/secret.key")), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);

    TConfigInfo again;
    again.AppDir = appDir();
    TSettingsPage page(again);
    page.Load();
    QCOMPARE(again.Proxy.Password, QStringLiteral("s3cret pass"));
    QCOMPARE(page.edtpwd->text(), QStringLiteral("s3cret pass"));
    QCOMPARE(page.edtpwd->echoMode(), QLineEdit::Password);
}

// A password without the sealed prefix is taken as typed and Type=1 maps to ptHttp. The following
// Apply replaces it with its sealed form.
void TestSettings::legacyPlainPasswordIsReadThenSealed() {
    writeFile(configPath(), "[Proxy]\nUser=bob\nPassword=plainpw\nType=1\nAuthType=1\n");
    TConfigInfo cfg;
    cfg.AppDir = appDir();
    TSettingsPage page(cfg);
    page.Load();
    QCOMPARE(cfg.Proxy.Password, QStringLiteral("plainpw"));
    QCOMPARE(cfg.Proxy.ProxyType, TProxyInfo::ptHttp);
    page.Apply();
    const QString stored =
        IniFile(configPath()).readString(QStringLiteral("Proxy"), QStringLiteral("Password"));
    QVERIFY(stored.startsWith(QStringLiteral("sbx1:")));
    QVERIFY(!stored.contains(QStringLiteral("plainpw")));
}

// An empty SaveDir is treated like a missing one: AppDir + "Videos", created if absent.
void TestSettings::emptySaveDirFallsBack() {
    writeFile(configPath(), "[Settings]\nSaveDir=\n");
    TConfigInfo cfg;
    SettingsStore::Load(cfg, appDir());
    QCOMPARE(cfg.SaveDir, appDir() + QStringLiteral("Videos"));
    QVERIFY(QDir(cfg.SaveDir).exists());
}

namespace {
// Each kind leaves the key path in a different unusable state. For kdReadableByOthers, damageKey
// only removes the file; the caller writes the good key back with a wider mode.
enum KeyDamage { kdLost, kdCutShort, kdEmptied, kdFolder, kdReadableByOthers };

void damageKey(const QString& path, KeyDamage damage) {
    // Removing first means every kind starts from no key; kdFolder then puts a directory where the
    // file was.
    QFile::remove(path);
    switch (damage) {
        case kdLost:
            break;
        case kdCutShort:
        case kdEmptied: {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            // kdCutShort leaves 17 bytes, and kdEmptied leaves the file at zero length with
            // owner-only mode.
            if (damage == kdCutShort) f.write(QByteArray(17, 'k'));
            break;
        }
        case kdFolder:
            QVERIFY(QDir().mkpath(path));
            break;
        case kdReadableByOthers:
            break;  // the good key comes back below with the wrong mode
    }
}

// findChildren searches recursively by objectName, so this counts every message box the page has
// created under that name.
int messagesNamed(const QWidget& parent, const QString& name) {
    return int(parent.findChildren<QMessageBox*>(name).size());
}
}  // namespace

void TestSettings::unopenablePasswordIsKeptUntilRetyped_data() {
    QTest::addColumn<int>("damage");
    QTest::newRow("key lost") << int(kdLost);
    QTest::newRow("key cut short") << int(kdCutShort);
    QTest::newRow("key emptied") << int(kdEmptied);
    QTest::newRow("key replaced by a folder") << int(kdFolder);
    QTest::newRow("key readable by others") << int(kdReadableByOthers);
}

void TestSettings::unopenablePasswordIsKeptUntilRetyped() {
    QFETCH(int, damage);
    // m_configHome is shared, so any key left by an earlier test, whether a file or a folder, is
    // cleared before the first Apply makes a new one.
    const QString keyPath = SecretBox::KeyFilePath();
    QDir(keyPath).removeRecursively();
    QFile::remove(keyPath);
    const auto stored = [&] {
        return IniFile(configPath()).readString(QStringLiteral("Proxy"), QStringLiteral("Password"));
    };
    {
        TConfigInfo cfg;
        cfg.AppDir = appDir();
        TSettingsPage page(cfg);
        page.Load();
        page.chkbasic->click();
        page.edtuser->setText(QStringLiteral("alice"));
        page.edtpwd->setText(QStringLiteral("pw-1"));
        page.Apply();
    }
    // The sealed text is kept verbatim so later steps can prove the stored value was not touched.
    const QString sealed = stored();
    QVERIFY(sealed.startsWith(QStringLiteral("sbx1:")));
    QFile keyFile(keyPath);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray goodKey = keyFile.readAll();
    keyFile.close();

    damageKey(keyPath, KeyDamage(damage));
    if (damage == kdReadableByOthers) {
        QVERIFY(keyFile.open(QIODevice::WriteOnly));
        keyFile.write(goodKey);
        keyFile.close();
        QVERIFY(keyFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    }
    {
        TConfigInfo cfg;
        cfg.AppDir = appDir();
        TSettingsPage page(cfg);
        page.Load();
        // With the key unusable, Load flags PasswordLost, leaves the field empty and shows exactly
        // one PasswordLostMessage.
        QVERIFY(cfg.PasswordLost);
        QCOMPARE(page.edtpwd->text(), QString());
        QCOMPARE(messagesNamed(page, QStringLiteral("PasswordLostMessage")), 1);
        page.Load();  // said once
        QCOMPARE(messagesNamed(page, QStringLiteral("PasswordLostMessage")), 1);
        if (damage == kdReadableByOthers)
            QVERIFY(SecretBox::KeyProblem().contains(QStringLiteral("other users")));
        // The exit-time Apply with other edits keeps the stored value as it was.
        page.chkap->click();
        // An Apply with another edit must not write the empty field over the stored password; the
        // sealed text stays byte for byte.
        page.Apply();
        QCOMPARE(stored(), sealed);
    }

    // The good key back in place: the password opens again.
    QDir(keyPath).removeRecursively();
    QFile::remove(keyPath);
    QVERIFY(keyFile.open(QIODevice::WriteOnly));
    keyFile.write(goodKey);
    keyFile.close();
    QVERIFY(keyFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    TConfigInfo cfg;
    cfg.AppDir = appDir();
    TSettingsPage page(cfg);
    page.Load();
    QVERIFY(!cfg.PasswordLost);
    QCOMPARE(cfg.Proxy.Password, QStringLiteral("pw-1"));
    QCOMPARE(messagesNamed(page, QStringLiteral("PasswordLostMessage")), 0);

    // A damaged key again, and this time the user types the password anew: that one is stored.
    damageKey(keyPath, kdLost);
    TConfigInfo retyped;
    retyped.AppDir = appDir();
    TSettingsPage again(retyped);
    again.Load();
    QVERIFY(retyped.PasswordLost);
    again.edtpwd->setText(QStringLiteral("pw-2"));
    again.Apply();
    QVERIFY(stored() != sealed);
    QVERIFY(!retyped.PasswordLost);
    TConfigInfo reread;
    SettingsStore::Load(reread, appDir());
    QCOMPARE(reread.Proxy.Password, QStringLiteral("pw-2"));
}

void TestSettings::passwordTypedWhileKeyIsRefusedIsNotStoredAndSaid() {
    const QString keyPath = SecretBox::KeyFilePath();
    QDir(keyPath).removeRecursively();
    QFile::remove(keyPath);
    // The key's folder may not exist yet when this test runs before any key was written.
    QVERIFY(QDir().mkpath(QFileInfo(keyPath).absolutePath()));
    writeFile(keyPath, QByteArray(32, 'k'));
    // Group read is enough for the key to be refused: nothing is stored under Password and the
    // message names other users.
    QVERIFY(QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    TConfigInfo cfg;
    cfg.AppDir = appDir();
    TSettingsPage page(cfg);
    page.Load();
    page.edtpwd->setText(QStringLiteral("typed"));
    page.Apply();
    QCOMPARE(IniFile(configPath()).readString(QStringLiteral("Proxy"), QStringLiteral("Password")),
             QString());
    QCOMPARE(messagesNamed(page, QStringLiteral("PasswordNotStoredMessage")), 1);
    QVERIFY(page.findChild<QMessageBox*>(QStringLiteral("PasswordNotStoredMessage"))
                ->text()
                .contains(QStringLiteral("other users")));
    // The refused key is removed so it cannot affect tests run after this one.
    QFile::remove(keyPath);
}

void TestSettings::commandLineSealsHandTypedPassword() {
    writeFile(configPath(),
              "[Proxy]\nUser=bob\nPassword=typed by hand\nType=1\nAuthType=1\n[Mine]\nNote=x\n");
    // The child inherits this process's environment, including XDG_CONFIG_HOME set in
    // initTestCase, so it uses the same key folder as the test.
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZENBROOK_HOME"), m_dir->path());
    cli.setProcessEnvironment(env);
    cli.start(qEnvironmentVariable("ZB_BIN_DIR") + QStringLiteral("/zenbrook-cli"),
              {QStringLiteral("settings")});
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);
    // The command prints "(set)" for the password rather than its text.
    QVERIFY(cli.readAllStandardOutput().contains("(set)"));
    const IniFile ini(configPath());
    const QString stored = ini.readString(QStringLiteral("Proxy"), QStringLiteral("Password"));
    QVERIFY(stored.startsWith(QStringLiteral("sbx1:")));
    // Unprotect here opens what the child sealed, which is only possible because both processes
    // read the same key file.
    QCOMPARE(SecretBox::Unprotect(stored), QStringLiteral("typed by hand"));
    QCOMPARE(ini.readString(QStringLiteral("Mine"), QStringLiteral("Note")), QStringLiteral("x"));
}

// Apply creates a missing save folder with all its parents and records it in cfg.SaveDir.
void TestSettings::applyMakesTheSaveFolderOrRefusesIt() {
    TConfigInfo cfg;
    cfg.AppDir = appDir();
    TSettingsPage page(cfg);
    page.Load();
    const QString fresh = appDir() + QStringLiteral("new/nested folder");
    page.edtpath->setText(fresh);
    page.Apply();
    QVERIFY(QDir(fresh).exists());
    QCOMPARE(cfg.SaveDir, fresh);

    // Below a plain file no folder can be made: the record and config.ini keep the folder they had.
    writeFile(appDir() + QStringLiteral("plain"), "x");
    // "plain" is a file, so no folder can be made below it, and Apply must show
    // NoSaveFolderMessage once.
    page.edtpath->setText(appDir() + QStringLiteral("plain/sub"));
    page.Apply();
    QCOMPARE(cfg.SaveDir, fresh);
    QCOMPARE(IniFile(configPath()).readString(QStringLiteral("Settings"), QStringLiteral("SaveDir")), fresh);
    QCOMPARE(messagesNamed(page, QStringLiteral("NoSaveFolderMessage")), 1);
}

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
