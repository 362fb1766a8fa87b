// Where the program keeps its files and finds its shipped data, for each way it can be laid out: a build
// tree or portable copy (everything beside the executable), an installed program (<prefix>/bin with
// <prefix>/share/zenbrook, settings in the user's data folder), and ZENBROOK_HOME over either. The real
// zenbrook-cli is copied into each layout, since the folders follow from where the executable lies.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
void makeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write("x");
}

// The value printed by `zenbrook-cli settings` after the given label.
QString printed(const QString& out, const QString& label) {
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.startsWith(label + QLatin1Char(' ')))
            return t.mid(label.size()).trimmed().section(QStringLiteral(" ("), 0, 0);
    }
    return QString();
}
// Runs `zenbrook-cli settings` as exe with the environment changed by `vars` (an empty value removes the
// variable; ZENBROOK_HOME is always removed unless given) and gives its output; empty on a failure.
QString runSettings(const QString& exe, const QHash<QString, QString>& vars) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ZENBROOK_HOME"));
    for (auto it = vars.begin(); it != vars.end(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.start(exe, {QStringLiteral("settings")});
    if (!cli.waitForFinished(30000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        qWarning("%s", cli.readAllStandardError().constData());
        return QString();
    }
    return QString::fromUtf8(cli.readAllStandardOutput());
}
}  // namespace

class TestProgramFolders : public QObject {
    Q_OBJECT
private slots:
    void foldersFollowTheLayout_data();
    void foldersFollowTheLayout();
    void firstRunLanguageFollowsTheLocale_data();
    void firstRunLanguageFollowsTheLocale();
};

void TestProgramFolders::foldersFollowTheLayout_data() {
    QTest::addColumn<QString>("binDir");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("home");
    QTest::addColumn<QString>("configDir");
    QTest::addColumn<QString>("soundDir");
    QTest::newRow("build tree or portable copy") << "bin" << false << false << "bin"
                                                 << "bin";
    QTest::newRow("portable copy, ZENBROOK_HOME") << "bin" << false << true << "home"
                                                  << "bin";
    QTest::newRow("installed") << "usr/bin" << true << false << "xdg/zenbrook"
                               << "usr/share/zenbrook";
    QTest::newRow("installed, ZENBROOK_HOME") << "usr/bin" << true << true << "home"
                                              << "usr/share/zenbrook";
}

void TestProgramFolders::foldersFollowTheLayout() {
    QFETCH(QString, binDir);
    QFETCH(bool, installed);
    QFETCH(bool, home);
    QFETCH(QString, configDir);
    QFETCH(QString, soundDir);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath() + QLatin1Char('/');
    const QString exe = root + binDir + QStringLiteral("/zenbrook-cli");
    QVERIFY(QDir().mkpath(root + binDir));
    QVERIFY(QFile::copy(qEnvironmentVariable("ZB_BIN_DIR") + QStringLiteral("/zenbrook-cli"), exe));
    QVERIFY(QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner));
    // The shipped data, where the build or the installation puts it.
    const QString data =
        root + (installed ? QStringLiteral("usr/share/zenbrook/") : binDir + QLatin1Char('/'));
    makeFile(data + QStringLiteral("complete.wav"));
    makeFile(data + QStringLiteral("Languages/English.ini"));

    const QString out =
        runSettings(exe, {{QStringLiteral("ZENBROOK_HOME"), home ? root + QStringLiteral("home") : QString()},
                          {QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("xdg")}});
    QVERIFY(!out.isEmpty());

    QCOMPARE(printed(out, QStringLiteral("config file")), root + configDir + QStringLiteral("/config.ini"));
    QCOMPARE(printed(out, QStringLiteral("SoundFile")), root + soundDir + QStringLiteral("/complete.wav"));
    QVERIFY(QFileInfo(root + configDir).isDir());
    // An installed program writes nothing beside its executable.
    if (installed) QCOMPARE(QDir(root + binDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
}

void TestProgramFolders::firstRunLanguageFollowsTheLocale_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QByteArray>("config");  // config.ini before the start; empty: the first run
    QTest::addColumn<QString>("language");
    QTest::newRow("German desktop, first run") << "de_DE.UTF-8" << QByteArray() << "German";
    QTest::newRow("French desktop, no French file") << "fr_FR.UTF-8" << QByteArray() << "English";
    QTest::newRow("German desktop, English chosen before")
        << "de_DE.UTF-8" << QByteArray("[Settings]\nLanguage=English\n") << "English";
}

// An installed program with the shipped German.ini, started with the desktop's locale in LANG.
void TestProgramFolders::firstRunLanguageFollowsTheLocale() {
    QFETCH(QString, lang);
    QFETCH(QByteArray, config);
    QFETCH(QString, language);
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath() + QLatin1Char('/');
    const QString exe = root + QStringLiteral("usr/bin/zenbrook-cli");
    QVERIFY(QDir().mkpath(root + QStringLiteral("usr/bin")));
    QVERIFY(QFile::copy(qEnvironmentVariable("ZB_BIN_DIR") + QStringLiteral("/zenbrook-cli"), exe));
    const QString languages = root + QStringLiteral("usr/share/zenbrook/Languages/");
    makeFile(languages + QStringLiteral("English.ini"));
    makeFile(languages + QStringLiteral("German.ini"));
    const QString home = root + QStringLiteral("xdg/zenbrook/");
    if (!config.isEmpty()) {
        QVERIFY(QDir().mkpath(home));
        QFile f(home + QStringLiteral("config.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(config);
    }
    const QString out = runSettings(exe, {{QStringLiteral("LANGUAGE"), QString()},
                                          {QStringLiteral("LC_ALL"), lang},
                                          {QStringLiteral("LANG"), lang},
                                          {QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("xdg")}});
    QVERIFY(!out.isEmpty());
    QCOMPARE(printed(out, QStringLiteral("Language")), language);
}

QTEST_GUILESS_MAIN(TestProgramFolders)
#include "test_program_folders.moc"
