// File helpers: 64-bit sizes, files in use by other processes, the compiled-in version, temp folder.

#include <QtTest>

#include "base/file_utils.h"
#include "version.h"

// Each slot uses m_dir, one temporary folder that lives as long as the test object.
class TestFileUtils : public QObject {
    Q_OBJECT
private slots:
    void fileSize();
    void fileInUse();
    void fileVersion();
    void tempFolder();

private:
    QTemporaryDir m_dir;
};

void TestFileUtils::fileSize() {
    QCOMPARE(FileSizeOf(m_dir.filePath("missing.flv")), qint64(0));
    // A folder reports size 0, as a missing file does.
    QCOMPARE(FileSizeOf(m_dir.path()), qint64(0));
    QFile big(m_dir.filePath("big.bin"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // 5 << 30 is 5368709120, so size is 5368709127.
    const qint64 size = (qint64(5) << 30) + 7;  // past 32 bits; sparse, so it takes no room
    QVERIFY(big.resize(size));
    big.close();
    QCOMPARE(FileSizeOf(big.fileName()), size);
}

void TestFileUtils::fileInUse() {
    const QString path = m_dir.filePath("work.bkd");
    QVERIFY(!IsFileInUse(path));  // missing
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    QVERIFY(!IsFileInUse(path));

    // Another process holds it open: for writing it is in use, for reading only it is not.
    auto holder = [&](const char* redirect) {
        auto* p = new QProcess(this);
        // The shell opens descriptor 3 on the path with the given redirection (>> to append, < to
        // read), prints ready and then blocks reading standard input. The file stays open until
        // the write channel is closed.
        p->start("/bin/sh", {"-c", QString("exec 3%1\"$1\"; echo ready; read x").arg(redirect), "sh", path});
        p->waitForStarted();
        // Waiting for ready makes sure the descriptor is open before IsFileInUse is asked.
        p->waitForReadyRead(5000);
        return p;
    };
    QProcess* writer = holder(">>");
    QCOMPARE(writer->readAll().trimmed(), QByteArray("ready"));
    QVERIFY(IsFileInUse(path));
    writer->closeWriteChannel();
    // The process ends once its read sees end of input, and that closes descriptor 3.
    QVERIFY(writer->waitForFinished(5000));
    QVERIFY(!IsFileInUse(path));

    QProcess* reader = holder("<");
    QCOMPARE(reader->readAll().trimmed(), QByteArray("ready"));
    QVERIFY(!IsFileInUse(path));
    reader->closeWriteChannel();
    QVERIFY(reader->waitForFinished(5000));

    // A writer inside this process counts too (two tasks must not share a working file).
    QFile own(path);
    QVERIFY(own.open(QIODevice::ReadWrite));
    QVERIFY(IsFileInUse(path));
    own.close();
    QVERIFY(!IsFileInUse(path));
}

void TestFileUtils::fileVersion() {
    TFixedFileInfo info;
    QVERIFY(GetFileVersion(QCoreApplication::applicationFilePath(), info));
    QCOMPARE(info.Major(), ZB_VERSION_MAJOR);
    QCOMPARE(info.Minor(), ZB_VERSION_MINOR);
    QCOMPARE(info.Release(), ZB_VERSION_RELEASE);
    QCOMPARE(info.Build(), ZB_VERSION_BUILD);

    TFixedFileInfo untouched;
    untouched.FileVersionLS = 77;
    // Both calls fail and must leave the passed info as it was, which the 77 shows.
    QVERIFY(!GetFileVersion("/bin/sh", untouched));
    QVERIFY(!GetFileVersion(m_dir.filePath("missing"), untouched));
    QCOMPARE(untouched.FileVersionLS, quint32(77));
}

void TestFileUtils::tempFolder() {
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", m_dir.path().toUtf8());
    // An existing TMPDIR comes back with a slash added; a missing one falls back to /tmp/.
    QCOMPARE(TempFolder(), m_dir.path() + "/");
    qputenv("TMPDIR", m_dir.filePath("gone").toUtf8());
    QCOMPARE(TempFolder(), QString("/tmp/"));
    // The previous TMPDIR is put back, or removed if there was none, so later code sees the
    // environment as it was.
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
    QCOMPARE(LongPathName(m_dir.path()), m_dir.path());
    // A path that does not exist gives empty text.
    QCOMPARE(LongPathName(m_dir.filePath("gone/x")), QString());
}

QTEST_GUILESS_MAIN(TestFileUtils)
#include "test_file_utils.moc"
