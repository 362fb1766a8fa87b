/*
 * Tests the language lookup: which language file ChooseLanguage settles on from the settings, how
 * LangText and the font getters answer from that file or from built-in defaults, when a changed or
 * replaced file is read again, which language a first run takes from the locale, and whether the
 * shipped language files match English.ini. Each test builds its own program folder with a
 * Languages subfolder in a temporary directory. ChooseLanguage and SetLanguageFilePath take effect
 * for the LangText and font calls that follow without being passed anything, so the chosen file is
 * state these functions share between calls.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cstdio>

#include "base/ini_file.h"
#include "shell/language.h"
#include "shell/settings_store.h"

namespace {
// Parent folders are made first so a file can be written under a Languages folder that does not
// exist yet. A failing QVERIFY here returns only from this helper, but the running test is still
// marked failed. The file is closed when f goes out of scope, so the text is on disk before the
// caller looks it up.
void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}
// Section name used by every lookup in these tests.
const QString kMsg = QStringLiteral("Message");
}  // namespace

class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    void missingFileFallsBackToEnglish();
    void noFileAtAllGivesDefaults();
    void valuesAndFonts();
    void editWhileRunningShowsAtNextLookup();
    void settledFileIsKeptUntilReplaced();
    void firstRunFollowsTheLocale_data();
    void firstRunFollowsTheLocale();
    void shippedFilesHaveEveryKeyAndPlaceholder();
};

void TestLanguage::missingFileFallsBackToEnglish() {
    QTemporaryDir dir;
    const QString app = dir.path() + QLatin1Char('/');
    writeFile(app + QStringLiteral("Languages/English.ini"), "[Message]\nCompleted=Done in English\n");
    writeFile(app + QStringLiteral("config.ini"), "[Settings]\nLanguage=Klingon\n");
    TConfigInfo cfg;
    // config.ini names Klingon, for which no Languages file exists, so ChooseLanguage below has to
    // replace the name with English and point LanguageFile at English.ini.
    SettingsStore::Load(cfg, app);
    ChooseLanguage(cfg);
    QCOMPARE(cfg.Language, QStringLiteral("English"));
    QCOMPARE(cfg.LanguageFile, app + QStringLiteral("Languages/English.ini"));
    QCOMPARE(LangText(kMsg, QStringLiteral("Completed"), QStringLiteral("Completed")),
             QStringLiteral("Done in English"));
    // Saving and loading again shows that the fallback, not the unknown name, is what config.ini
    // now holds.
    SettingsStore::Save(cfg);
    QVERIFY(QFile(app + QStringLiteral("config.ini")).open(QIODevice::ReadOnly));
    TConfigInfo again;
    SettingsStore::Load(again, app);
    QCOMPARE(again.Language, QStringLiteral("English"));

    // A language that exists is taken.
    writeFile(app + QStringLiteral("Languages/Deutsch.ini"), "[Message]\nCompleted=Fertig\n");
    // With Deutsch.ini now present the name is kept and its file read.
    again.Language = QStringLiteral("Deutsch");
    ChooseLanguage(again);
    // The key is asked for in lower case while the file says "Completed", so key lookup ignores
    // case.
    QCOMPARE(LangText(kMsg, QStringLiteral("completed"), QString()), QStringLiteral("Fertig"));
}

void TestLanguage::noFileAtAllGivesDefaults() {
    QTemporaryDir dir;
    TConfigInfo cfg;
    cfg.AppDir = dir.path() + QStringLiteral("/");
    // Languages folder present but empty, not even English.ini: lookups return the default passed
    // in, and the font getters their built-in values.
    QDir().mkpath(cfg.AppDir + QStringLiteral("Languages"));  // the folder, but no file in it
    cfg.Language = QStringLiteral("Deutsch");
    ChooseLanguage(cfg);
    QCOMPARE(LangText(kMsg, QStringLiteral("Searching"), QStringLiteral("Searching...")),
             QStringLiteral("Searching..."));
    QCOMPARE(LangFontName(), QStringLiteral("Arial"));
    QCOMPARE(LangFontSize(), 8);
    QCOMPARE(LangCharset(), int(DEFAULT_CHARSET));
}

void TestLanguage::valuesAndFonts() {
    QTemporaryDir dir;
    const QString app = dir.path() + QLatin1Char('/');
    writeFile(app + QStringLiteral("Languages/English.ini"),
              "[Translation]\nDefaultFont=DejaVu Sans\nDefaultFontSize=ten\nDefaultCharSet=RUSSIAN_CHARSET\n"
              "[Message]\nEmpty=\n");
    TConfigInfo cfg;
    cfg.AppDir = app;
    ChooseLanguage(cfg);
    // A key present with an empty value gives the empty text, not the default; only an absent key,
    // or an empty section name on the next line, gives the default.
    QCOMPARE(LangText(kMsg, QStringLiteral("Empty"), QStringLiteral("default")), QString());
    QCOMPARE(LangText(kMsg, QStringLiteral("Absent"), QStringLiteral("default")), QStringLiteral("default"));
    QCOMPARE(LangText(QString(), QStringLiteral("Empty"), QStringLiteral("default")),
             QStringLiteral("default"));
    QCOMPARE(LangFontName(), QStringLiteral("DejaVu Sans"));
    // "ten" is not a number, so the size stays at 8, the same as with no file at all.
    QCOMPARE(LangFontSize(), 8);
    // The charset is written in the file by name and comes back as a number.
    QCOMPARE(LangCharset(), 204);
}

void TestLanguage::editWhileRunningShowsAtNextLookup() {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/Languages/English.ini");
    writeFile(file, "[Message]\nCompleted=First\n");
    TConfigInfo cfg;
    cfg.AppDir = dir.path() + QLatin1Char('/');
    ChooseLanguage(cfg);
    QCOMPARE(LangText(kMsg, QStringLiteral("Completed"), QString()), QStringLiteral("First"));
    // Same size and, on coarse file systems, possibly the same time stamp: still seen.
    writeFile(file, "[Message]\nCompleted=Other\n");
    // The next lookup returns the new text with no ChooseLanguage call between, even though both
    // values have five characters.
    QCOMPARE(LangText(kMsg, QStringLiteral("Completed"), QString()), QStringLiteral("Other"));
    // After removal the lookup falls back to the default, so nothing read earlier is still served.
    QFile::remove(file);
    QCOMPARE(LangText(kMsg, QStringLiteral("Completed"), QStringLiteral("Completed")),
             QStringLiteral("Completed"));
}

// A file last changed long ago is read once; a new file put in its place (as editors save, by renaming),
// even of the same size and with the same old time stamp, is read again.
void TestLanguage::settledFileIsKeptUntilReplaced() {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/Languages/English.ini");
    // Both files get this time stamp, so old and new ones cannot be told apart by time.
    const QDateTime longAgo = QDateTime::currentDateTime().addDays(-3);
    const auto writeOld = [&](const QString& path, const QByteArray& text) {
        writeFile(path, text);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // The time is set after writing, since the write itself stamps the current time.
        QVERIFY(f.setFileTime(longAgo, QFileDevice::FileModificationTime));
    };
    writeOld(file, "[Message]\nCompleted=First\n");
    TConfigInfo cfg;
    cfg.AppDir = dir.path() + QLatin1Char('/');
    ChooseLanguage(cfg);
    // Repeated lookups of the unchanged file all keep giving the first text.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(LangText(kMsg, QStringLiteral("Completed"), QString()), QStringLiteral("First"));
    const QString saved = file + QStringLiteral(".new");
    writeOld(saved, "[Message]\nCompleted=Other\n");
    // rename replaces the file in one step, like an editor's save: the path now names a different
    // file with the same size and time stamp, and the next lookup must return its text.
    QVERIFY(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(file).constData()) == 0);
    QCOMPARE(LangText(kMsg, QStringLiteral("Completed"), QString()), QStringLiteral("Other"));
    // Another language file altogether.
    const QString other = dir.path() + QStringLiteral("/Languages/Other.ini");
    writeOld(other, "[Message]\nCompleted=Fertig\n");
    // SetLanguageFilePath switches to another file without ChooseLanguage; the next lookup reads
    // from it.
    SetLanguageFilePath(other);
    QCOMPARE(LangText(kMsg, QStringLiteral("Completed"), QString()), QStringLiteral("Fertig"));
}

// de_AT maps to German like de_DE, pt_BR to Portuguese and zh_CN to Chinese; it_IT gets English
// because no Italian file is written, and the C locale gets English as well.
void TestLanguage::firstRunFollowsTheLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("language");
    QTest::newRow("German") << "de_DE"
                            << "German";
    QTest::newRow("Austrian German") << "de_AT"
                                     << "German";
    QTest::newRow("French") << "fr_FR"
                            << "French";
    QTest::newRow("Spanish") << "es_ES"
                             << "Spanish";
    QTest::newRow("Brazilian Portuguese") << "pt_BR"
                                          << "Portuguese";
    QTest::newRow("Russian") << "ru_RU"
                             << "Russian";
    QTest::newRow("Simplified Chinese") << "zh_CN"
                                        << "Chinese";
    QTest::newRow("Japanese") << "ja_JP"
                              << "Japanese";
    QTest::newRow("no file for the locale") << "it_IT"
                                            << "English";
    QTest::newRow("English") << "en_US"
                             << "English";
    QTest::newRow("C locale") << "C"
                              << "English";
}

// The first run's language; the settings store uses it only while config.ini names none (the program's
// start is tested through zenbrook-cli with LANG set, in test_program_folders).
void TestLanguage::firstRunFollowsTheLocale() {
    QFETCH(QString, locale);
    QFETCH(QString, language);
    QTemporaryDir dir;
    const QString app = dir.path() + QLatin1Char('/');
    writeFile(app + QStringLiteral("Languages/English.ini"), "[Message]\nCompleted=Completed\n");
    // Seven files besides English.ini, one per language the table expects.
    for (const char* name : {"German", "French", "Spanish", "Portuguese", "Russian", "Chinese", "Japanese"})
        writeFile(app + QStringLiteral("Languages/%1.ini").arg(QLatin1String(name)),
                  "[Message]\nCompleted=x\n");
    QCOMPARE(DefaultLanguage(app, QLocale(locale)), language);
}

// Every shipped language file has every key of English.ini, and each text keeps the format placeholders
// (%d, %s) of the English one in the same order, so a formatted text never loses or misreads its value.
void TestLanguage::shippedFilesHaveEveryKeyAndPlaceholder() {
    // The source tree is found through ZB_SOURCE_DIR; the check on the next lines fails the test
    // if English.ini is missing or has no sections.
    const QDir dir(qEnvironmentVariable("ZB_SOURCE_DIR") + QStringLiteral("/data/Languages"));
    const IniFile english(dir.filePath(QStringLiteral("English.ini")));
    QVERIFY(!english.sections().isEmpty());
    const QStringList files = dir.entryList({QStringLiteral("*.ini")}, QDir::Files);
    for (const char* name : {"German", "French", "Spanish", "Portuguese", "Russian", "Chinese", "Japanese"})
        QVERIFY2(files.contains(QLatin1String(name) + QStringLiteral(".ini")), name);
    // A placeholder is a percent sign, any of the characters "-0-9.", then a letter or a second
    // percent; for example "%5.2f done, %d%%" gives ["%5.2f", "%d", "%%"].
    static const QRegularExpression placeholder(QStringLiteral("%[-0-9.]*[a-zA-Z%]"));
    const auto placeholders = [](const QString& text) {
        QStringList out;
        for (auto it = placeholder.globalMatch(text); it.hasNext();) out << it.next().captured();
        return out;
    };
    // English.ini is among the files and trivially matches itself. Placeholders are compared as
    // ordered lists, so a translation that swaps %d and %s fails.
    for (const QString& name : files) {
        const IniFile other(dir.filePath(name));
        for (const QString& section : english.sections())
            for (const QString& key : english.keys(section)) {
                const QString where = name + QStringLiteral(" [") + section + QStringLiteral("] ") + key;
                QVERIFY2(other.valueExists(section, key), qPrintable(where + QStringLiteral(" is missing")));
                QVERIFY2(placeholders(other.readString(section, key)) ==
                             placeholders(english.readString(section, key)),
                         qPrintable(where + QStringLiteral(": ") + other.readString(section, key)));
            }
    }
}

// Runs without a GUI, as only files and strings are involved.
QTEST_GUILESS_MAIN(TestLanguage)
#include "test_language.moc"
