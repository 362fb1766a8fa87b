#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "base/ini_file.h"
#include "common/file_size_limit.h"
#include "common/scale_check.h"

class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    void readsLikeThePlatformReader();
    void writeKeepsForeignLinesAndOrder();
    void saveReplacesTheFileWhole();
    void failedWriteKeepsTheOldFile();
    void sectionsFoundAfterEraseAndRewrite();
    void manySectionsCostLinearTime();
    void bytesThatAreNotUtf8StayAsTheyWere();
    void damagedFilesAreReadAsFarAsTheyCanBe_data();
    void damagedFilesAreReadAsFarAsTheyCanBe();
    void damagedOwnFileIsKeptAside();
};

void TestIniFile::readsLikeThePlatformReader() {
    IniFile ini;
    ini.setText(
        QStringLiteral("; comment\r\n[Settings]\r\nMaxPage = 7\r\nmaxpage=9\r\nWord=abc\r\nEmpty=\r\n"
                       "Neg=-3\r\nTrail=12x\r\n[settings]\r\nLate=1\r\n"));
    QCOMPARE(ini.readInteger(QStringLiteral("SETTINGS"), QStringLiteral("maxPAGE"), 0),
             7);  // first of two wins
    QCOMPARE(ini.readInteger(QStringLiteral("Settings"), QStringLiteral("Word"), 5), 5);
    QCOMPARE(ini.readInteger(QStringLiteral("Settings"), QStringLiteral("Trail"), 5), 5);
    QCOMPARE(ini.readInteger(QStringLiteral("Settings"), QStringLiteral("Neg"), 5), -3);
    QCOMPARE(ini.readString(QStringLiteral("Settings"), QStringLiteral("Empty"), QStringLiteral("d")),
             QString());
    QCOMPARE(ini.readString(QStringLiteral("Settings"), QStringLiteral("Missing"), QStringLiteral("d")),
             QStringLiteral("d"));
    QVERIFY(ini.readBool(QStringLiteral("Settings"), QStringLiteral("Neg"), false));
    QVERIFY(ini.readBool(QStringLiteral("Settings"), QStringLiteral("Word"), true));
    QCOMPARE(ini.readInteger(QStringLiteral("Settings"), QStringLiteral("Late"), 0),
             1);  // repeated header joins
    QCOMPARE(ini.sections(), QStringList{QStringLiteral("Settings")});
}

void TestIniFile::writeKeepsForeignLinesAndOrder() {
    IniFile ini;
    ini.setText(QStringLiteral("[A]\n; keep me\nx=1\nHand=edited\n\n[B]\ny=2\n"));
    ini.writeInteger(QStringLiteral("a"), QStringLiteral("X"), 5);
    ini.writeString(QStringLiteral("A"), QStringLiteral("new"), QStringLiteral("two\nlines"));
    ini.writeBool(QStringLiteral("C"), QStringLiteral("flag"), true);
    QCOMPARE(ini.text(),
             QStringLiteral("[A]\n; keep me\nx=5\nHand=edited\nnew=two lines\n\n[B]\ny=2\n\n[C]\nflag=1\n"));
}

void TestIniFile::saveReplacesTheFileWhole() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.ini"));
    IniFile a(path);
    a.writeString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    QVERIFY(a.save());
    QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));
    IniFile b(path);
    QCOMPARE(b.readString(QStringLiteral("s"), QStringLiteral("K")), QStringLiteral("v"));
    // A folder that cannot be written reports failure and leaves nothing behind.
    IniFile c(dir.filePath(QStringLiteral("no/such/dir/t.ini")));
    QVERIFY(!c.save());
}

void TestIniFile::failedWriteKeepsTheOldFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.ini"));
    IniFile old(path);
    old.writeString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    QVERIFY(old.save());
    IniFile bigger(path);
    bigger.writeString(QStringLiteral("S"), QStringLiteral("long"), QString(4096, QLatin1Char('x')));

    // The disk fills up while the new text is written (a file size limit does the same): the save
    // reports failure, and the old file stays whole, without a scratch file beside it.
    bool ok = true;
    {
        TFileSizeLimit full(64);
        QVERIFY(full.Active());
        ok = bigger.save();
    }
    QVERIFY(!ok);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("[S]\nk=v\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("t.ini")});
}

// A list of thousands of sections (task.cfg, FileList.cfg): every one is found by any case of its name,
// also after sections before it were erased and others added, and the file keeps its order.
void TestIniFile::sectionsFoundAfterEraseAndRewrite() {
    QString text;
    for (int i = 0; i < 3000; ++i) text += QStringLiteral("[Clip %1.flv]\nSize=%1\n").arg(i);
    IniFile ini;
    ini.setText(text);
    QCOMPARE(ini.sections().size(), 3000);
    QCOMPARE(ini.readString(QStringLiteral("CLIP 2999.FLV"), QStringLiteral("size")), QStringLiteral("2999"));
    for (int i = 0; i < 3000; i += 2) ini.eraseSection(QStringLiteral("clip %1.flv").arg(i));
    ini.writeString(QStringLiteral("Clip 0.flv"), QStringLiteral("Size"), QStringLiteral("new"));
    QCOMPARE(ini.sections().size(), 1501);
    for (int i = 1; i < 3000; i += 2)
        QCOMPARE(ini.readInteger(QStringLiteral("Clip %1.FLV").arg(i), QStringLiteral("Size"), -1), i);
    QVERIFY(!ini.sectionExists(QStringLiteral("Clip 2.flv")));
    QCOMPARE(ini.sections().last(), QStringLiteral("Clip 0.flv"));
    QCOMPARE(ini.readString(QStringLiteral("clip 0.flv"), QStringLiteral("Size")), QStringLiteral("new"));
    // A repeated header continues the first section of its name.
    ini.setText(QStringLiteral("[A]\nx=1\n[b]\ny=2\n[a]\nz=3\n"));
    QCOMPARE(ini.sections(), (QStringList{QStringLiteral("A"), QStringLiteral("b")}));
    QCOMPARE(ini.readString(QStringLiteral("A"), QStringLiteral("Z")), QStringLiteral("3"));
}

// Reading, erasing half, rewriting and writing out a file of n sections grows with n, not with n squared.
void TestIniFile::manySectionsCostLinearTime() {
    const auto work = [](int n) {
        QString text;
        for (int i = 0; i < n; ++i) text += QStringLiteral("[Clip %1.flv]\nSaveDir=/v/\nSize=%1\n").arg(i);
        IniFile ini;
        ini.setText(text);
        for (int i = 0; i < n; ++i)
            QVERIFY(ini.readInteger(QStringLiteral("clip %1.FLV").arg(i), QStringLiteral("Size"), -1) == i);
        for (int i = 0; i < n; i += 2) ini.eraseSection(QStringLiteral("Clip %1.flv").arg(i));
        for (int i = 0; i < n; i += 3)
            ini.writeString(QStringLiteral("Clip %1.flv").arg(i), QStringLiteral("Size"),
                            QStringLiteral("0"));
        QVERIFY(ini.text().size() > n);
    };
    ZB_VERIFY_LINEAR(work, 6000, 6.0);
    // One section of n keys (a stream's segment table): read back, rewritten and written out.
    const auto keys = [](int n) {
        QString text = QStringLiteral("[HLS]\n");
        for (int i = 0; i < n; ++i) text += QStringLiteral("S%1=%1:100\n").arg(i);
        text += QStringLiteral("s0=duplicate\n\n");
        IniFile ini;
        ini.setText(text);
        QVERIFY(ini.readString(QStringLiteral("hls"), QStringLiteral("s0")) == QStringLiteral("0:100"));
        for (int i = 0; i < n; ++i)
            QVERIFY(ini.readString(QStringLiteral("HLS"), QStringLiteral("S%1").arg(i)) ==
                    QStringLiteral("%1:100").arg(i));
        IniFile copy;
        for (int i = 0; i < n; ++i)
            copy.writeString(QStringLiteral("HLS"), QStringLiteral("S%1").arg(i),
                             ini.readString(QStringLiteral("HLS"), QStringLiteral("S%1").arg(i)));
        copy.deleteKey(QStringLiteral("HLS"), QStringLiteral("S1"));
        copy.writeString(QStringLiteral("HLS"), QStringLiteral("S%1").arg(n - 1), QStringLiteral("last"));
        QVERIFY(copy.readString(QStringLiteral("HLS"), QStringLiteral("s%1").arg(n - 1)) ==
                QStringLiteral("last"));
        QVERIFY(!copy.valueExists(QStringLiteral("HLS"), QStringLiteral("S1")));
        QVERIFY(copy.keys(QStringLiteral("HLS")).size() == n - 1);
    };
    ZB_VERIFY_LINEAR(keys, 6000, 6.0);
}

// A file edited in another encoding (a Latin-1 folder name): saving it after changing one value writes
// every other line byte for byte as it was; a changed line is written as UTF-8.
void TestIniFile::bytesThatAreNotUtf8StayAsTheyWere() {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    const QByteArray latin1Folder = "SaveDir=/home/ren\xe9/Vid\xe9os\r";
    const QByteArray before =
        "[Settings]\n" + latin1Folder + "\nName=Caf\xc3\xa9\n; r\xe9glages\n\n[Vid\xe9o]\nx=1\n";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(before) == before.size());
    f.close();
    IniFile ini(path);
    QCOMPARE(ini.readString("Settings", "Name"), QString::fromUtf8("Caf\xc3\xa9"));
    ini.writeString("Settings", "Password", "sealed");
    ini.writeString("Video", "y", "2");
    QVERIFY(ini.save());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    f.close();
    QVERIFY2(after.contains("\n" + latin1Folder.chopped(1) + "\n"), after.constData());
    QVERIFY2(after.contains("\n; r\xe9glages\n"), after.constData());
    QVERIFY2(after.contains("\n[Vid\xe9o]\n"), after.constData());
    QVERIFY(after.contains("\nPassword=sealed\n"));
    QVERIFY(!after.contains("\xef\xbf\xbd"));  // no replacement character anywhere
    // Once the program sets the value, it is its own text.
    ini.writeString("Settings", "SaveDir", QString::fromUtf8("/home/ren\xc3\xa9"));
    QVERIFY(ini.bytes().contains("SaveDir=/home/ren\xc3\xa9\n"));
}

namespace {
QByteArray utf16(const QString& text, bool bigEndian) {
    QByteArray out = bigEndian ? QByteArray("\xfe\xff") : QByteArray("\xff\xfe");
    for (const QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xff);
        out += bigEndian ? QByteArray{1, hi} + lo : QByteArray{1, lo} + hi;
    }
    return out;
}
const QByteArray kTwoTasks = "[a.flv]\r\nTitle=First\r\n\r\n[b.mp4]\r\nTitle=Second\r\n";
}  // namespace

void TestIniFile::damagedFilesAreReadAsFarAsTheyCanBe_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("sections");
    QTest::addColumn<bool>("damaged");
    const QStringList both{"a.flv", "b.mp4"};
    QTest::newRow("clean") << kTwoTasks << both << false;
    QTest::newRow("UTF-8 mark") << "\xef\xbb\xbf" + kTwoTasks << both << false;
    QTest::newRow("Latin-1 value") << QByteArray("[a.flv]\nSaveDir=/ren\xe9\n") << QStringList{"a.flv"}
                                   << false;
    QTest::newRow("UTF-16 LE") << utf16(QString::fromLatin1(kTwoTasks), false) << both << true;
    QTest::newRow("UTF-16 BE") << utf16(QString::fromLatin1(kTwoTasks), true) << both << true;
    QTest::newRow("NUL bytes only") << QByteArray(4096, '\0') << QStringList{} << true;
    QTest::newRow("NUL bytes before") << QByteArray(4096, '\0') + kTwoTasks << both << true;
    QTest::newRow("NUL tail of a crash") << kTwoTasks + QByteArray(300, '\0') << both << true;
    QTest::newRow("NUL inside a line")
        << QByteArray("[a.flv]\nTi\0tle=First\n", 21) << QStringList{"a.flv"} << true;
    QTest::newRow("binary lines") << "[a.flv]\nTitle=First\n\x89PNG\x1a\xff\xfe\x01\x02\n" +
                                         QByteArray(8, '\x7f')
                                  << QStringList{"a.flv"} << true;
}

// A list the program wrote itself that comes back damaged (another encoding, a block of NUL bytes from a
// crash, binary junk) gives what can still be read and says that something could not be.
void TestIniFile::damagedFilesAreReadAsFarAsTheyCanBe() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, sections);
    QFETCH(bool, damaged);
    QTemporaryDir dir;
    const QString path = dir.filePath("task.cfg");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
    f.close();
    IniFile ini(path);
    QCOMPARE(ini.sections(), sections);
    if (sections.contains("a.flv"))
        QCOMPARE(ini.readString("a.flv", "Title", "First"), QStringLiteral("First"));
    if (sections.contains("b.mp4")) QCOMPARE(ini.readString("b.mp4", "Title"), QStringLiteral("Second"));
    QCOMPARE(!ini.damage().isEmpty(), damaged);
}

// The damaged file as it was is copied aside before anything can write over it; a second damaged file
// does not take the place of the first copy.
void TestIniFile::damagedOwnFileIsKeptAside() {
    QTemporaryDir dir;
    const QString path = dir.filePath("FileList.cfg");
    auto write = [&](const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    };
    auto read = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    write(kTwoTasks);
    TDamagedFile damage;
    QCOMPARE(LoadOwnIniFile(path, &damage).sections().size(), 2);
    QVERIFY(damage.Found.isEmpty() && damage.KeptAs.isEmpty());
    QVERIFY(!QFile::exists(path + ".bad"));

    const QByteArray first = QByteArray(4096, '\0') + kTwoTasks;
    write(first);
    QCOMPARE(LoadOwnIniFile(path, &damage).sections().size(), 2);
    QVERIFY2(damage.Found.contains("4096"), qPrintable(damage.Found));
    QCOMPARE(damage.KeptAs, path + ".bad");
    QCOMPARE(read(path + ".bad"), first);
    QCOMPARE(read(path), first);  // the file itself is left to its owner to save

    const QByteArray second = QByteArray(16, '\0');
    write(second);
    QVERIFY(LoadOwnIniFile(path, &damage).sections().isEmpty());
    QCOMPARE(damage.KeptAs, path + ".bad.2");
    QCOMPARE(read(path + ".bad.2"), second);
    QCOMPARE(read(path + ".bad"), first);
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "test_ini_file.moc"
