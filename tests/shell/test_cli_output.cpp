// What zenbrook-cli prints reaches a terminal: text taken from files and pages (titles, profile names,
// folders) must not carry control characters that a terminal would obey.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "app/cli_terminal_guard.h"

class TestCliOutput : public QObject {
    Q_OBJECT
private slots:
    void controlCharactersNeverReachTheTerminal_data();
    void controlCharactersNeverReachTheTerminal();
    void filterCutsAnywhere();
};

namespace {
// ESC starting a title change ended by BEL, a clear-screen sequence, a backspace, DEL and the C1 control
// CSI (U+009B, two bytes in UTF-8).
const QByteArray kHostile =
    "A\x1b]0;owned\x07"
    "B\x1b[2J\x08\x7f\xc2\x9b"
    "31mC";

QByteArray controlBytesIn(const QByteArray& text) {
    QByteArray found;
    for (int i = 0; i < text.size(); ++i) {
        const auto c = quint8(text[i]);
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7f)
            found += text.mid(i, 1).toHex() + ' ';
        if (c == 0xc2 && i + 1 < text.size() && quint8(text[i + 1]) >= 0x80 && quint8(text[i + 1]) <= 0x9f)
            found += text.mid(i, 2).toHex() + ' ';
    }
    return found;
}
}  // namespace

void TestCliOutput::controlCharactersNeverReachTheTerminal_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("site profile name") << QStringList{"sites"};
    QTest::newRow("settings") << QStringList{"settings"};
    QTest::newRow("error message naming a file") << QStringList{"probe", QString::fromUtf8(kHostile)};
}

void TestCliOutput::controlCharactersNeverReachTheTerminal() {
    QFETCH(QStringList, args);
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath("Sites"));
    // A profile of the user's whose name is hostile, beside the shipped one.
    QFile shipped(qEnvironmentVariable("ZB_SOURCE_DIR") + "/data/Sites/Classic.ini");
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QByteArray profile = shipped.readAll();
    profile.replace(QByteArray("Name=Classic"), "Name=" + kHostile);
    QFile own(home.filePath("Sites/Mine.ini"));
    QVERIFY(own.open(QIODevice::WriteOnly) && own.write(profile) == profile.size());
    own.close();
    QFile config(home.filePath("config.ini"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Settings]\nSaveDir=/tmp/" + kHostile + "\nCheckNew=0\n");
    config.close();

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZENBROOK_HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("xdg"));
    cli.setProcessEnvironment(env);
    cli.start(qEnvironmentVariable("ZB_BIN_DIR") + "/zenbrook-cli", args);
    QVERIFY(cli.waitForFinished(60000));
    const QByteArray out = cli.readAllStandardOutput() + cli.readAllStandardError();
    QVERIFY2(controlBytesIn(out).isEmpty(), (controlBytesIn(out) + "in: " + out.toHex(' ')).constData());
    // What stays of the hostile text: its printable characters.
    QVERIFY2(out.contains("A]0;ownedB[2J31mC"), out.constData());
}

// The filter sees the output in chunks of any size: the same text comes out wherever it is cut, UTF-8
// letters (two-byte ones starting with the same byte as a C1 control included) stay whole.
void TestCliOutput::filterCutsAnywhere() {
    const QByteArray in = "\xc2\xa9 Caf\xc3\xa9 " + kHostile + "\r100%\n\ttab\xc2";
    const QByteArray expected = "\xc2\xa9 Caf\xc3\xa9 A]0;ownedB[2J31mC\r100%\n\ttab";
    for (int cut = 0; cut <= in.size(); ++cut) {
        TTerminalFilter f;
        QByteArray out = f.Filter(in.constData(), cut);
        out += f.Filter(in.constData() + cut, in.size() - cut);
        QCOMPARE(out, expected);  // a lone lead byte at the very end waits for what follows it
    }
    TTerminalFilter f;
    QByteArray split = f.Filter("\xc2", 1);
    split += f.Filter("\xa9!", 2);
    QCOMPARE(split, QByteArray("\xc2\xa9!"));
}

QTEST_GUILESS_MAIN(TestCliOutput)
#include "test_cli_output.moc"
