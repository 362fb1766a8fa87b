// The Settings page's list of site profiles: every profile, a broken one listed with its reason and not
// choosable, the choice written to config.ini and put in use, the site address following the profile.

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include "base/ini_file.h"
#include "search/site_profiles.h"
#include "shell/ui/settings_page.h"

namespace {
// Makes any missing parent folders first, so files under Sites/ can go into the fresh temporary
// home; a failed open is recorded as a test failure and ends only this helper.
void writeFile(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

// Fills name, base address and item pattern into %1, %2 and %3. %BASE% and %KEYWORDS% are left
// alone because arg() only replaces % followed by digits. The item text is the part each test
// varies.
QString profile(const QString& name, const QString& base, const QString& item) {
    return QStringLiteral(
               "[Site]\nName=%1\nBaseURL=%2\nSearchURL=%BASE%/s?q=%KEYWORDS%\nBlock=<li>\nItem=%3\n"
               "Next=<a rel=\"next\" href=\"([^\"]+)\">\nResolve=data-src=\"([^\"]+)\"\n")
        .arg(name, base, item);
}
}  // namespace

class TestSiteProfileSettings : public QObject {
    Q_OBJECT
private slots:
    void listChooseAndApply();
};

void TestSiteProfileSettings::listChooseAndApply() {
    QTemporaryDir home;
    const QString appDir = home.path() + '/';
    // Lists gets a valid item pattern. Broken's pattern leaves a character class open, and
    // config.ini then chooses Broken, so loading starts from a profile that cannot compile.
    writeFile(appDir + "Sites/Lists.ini",
              profile("Lists", "http://lists.test", "<a href=\"(?<url>[^\"]+)\">"));
    writeFile(appDir + "Sites/Broken.ini", profile("Broken", "http://b.test", "(?<url>[a-"));
    writeFile(appDir + "config.ini", "[Site]\nProfile=Broken\n");
    TConfigInfo cfg;
    cfg.AppDir = appDir;
    // The same call closes the test, bracketing the profile changes made in between.
    QVERIFY(SiteProfiles::Use(QString(), QString(), nullptr));
    TSettingsPage page(cfg);
    page.Load();

    // The chosen profile cannot be used: said once, and the shipped one stays in use and selected.
    const QMessageBox* told = page.findChild<QMessageBox*>("SiteProfileMessage");
    QVERIFY(told);
    // The message names the profile, the field and the regular expression error with its offset.
    QVERIFY2(told->text().contains("Broken: Item: missing terminating ] for character class at offset 10"),
             qPrintable(told->text()));
    QCOMPARE(SiteProfiles::Current()->Id, QStringLiteral("Classic"));
    QCOMPARE(page.cmbsite->currentData().toString(), QStringLiteral("Classic"));
    QCOMPARE(cfg.Site.BaseURL, SiteProfiles::BuiltIn()->BaseURL);

    QStringList ids;
    for (int i = 0; i < page.cmbsite->count(); ++i) ids << page.cmbsite->itemData(i).toString();
    // The shipped Classic profile is listed beside the two from Sites, and Broken is listed even
    // though it cannot be chosen.
    QCOMPARE(ids, (QStringList{"Broken", "Classic", "Lists"}));
    auto* model = qobject_cast<QStandardItemModel*>(page.cmbsite->model());
    QVERIFY(!model->item(0)->isEnabled());
    QVERIFY(page.cmbsite->itemText(0).startsWith("Broken: Item: missing terminating ]"));
    QCOMPARE(page.cmbsite->itemText(2), QStringLiteral("Lists (Lists)"));

    // Index 2 is Lists, by the order checked above. Applying must switch the current profile,
    // cfg's address and both config.ini keys.
    page.cmbsite->setCurrentIndex(2);
    QVERIFY(page.btnApply->isEnabled());
    page.btnApply->click();
    QCOMPARE(SiteProfiles::Current()->Id, QStringLiteral("Lists"));
    QCOMPARE(cfg.Site.BaseURL, QStringLiteral("http://lists.test"));
    const IniFile ini(appDir + "config.ini");
    QCOMPARE(ini.readString("Site", "Profile"), QStringLiteral("Lists"));
    QCOMPARE(ini.readString("Site", "BaseURL"), QStringLiteral("http://lists.test"));

    // Read again: the choice holds; an address of one's own is kept when the profile changes.
    TConfigInfo again;
    again.AppDir = appDir;
    TSettingsPage second(again);
    second.Load();
    QCOMPARE(second.cmbsite->currentData().toString(), QStringLiteral("Lists"));
    writeFile(appDir + "config.ini", "[Site]\nProfile=Lists\nBaseURL=http://mine.test\n");
    second.Load();
    second.cmbsite->setCurrentIndex(1);
    second.btnApply->click();
    QCOMPARE(SiteProfiles::Current()->Id, QStringLiteral("Classic"));
    QCOMPARE(again.Site.BaseURL, QStringLiteral("http://mine.test"));
    QVERIFY(SiteProfiles::Use(QString(), QString(), nullptr));
}

QTEST_MAIN(TestSiteProfileSettings)
#include "test_site_profile_settings.moc"
