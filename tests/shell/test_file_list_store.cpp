#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "base/file_utils.h"
#include "base/ini_file.h"
#include "playback/file_list_store.h"

// FileList.cfg across sessions where some folders are gone for a while (a disk not mounted).
class TestFileListStore : public QObject {
    Q_OBJECT
private slots:
    void unreachableFolderKeepsItsRows();
    void namesSharedAcrossFoldersKeepEveryRow_data();
    void namesSharedAcrossFoldersKeepEveryRow();
};

void TestFileListStore::unreachableFolderKeepsItsRows() {
    QTemporaryDir dir;
    const QString here = dir.filePath(QStringLiteral("here"));
    const QString disk = dir.filePath(QStringLiteral("disk/Videos"));  // "disk" is not there
    QVERIFY(QDir().mkpath(here));
    QFile kept(here + QStringLiteral("/kept.flv"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write(QByteArray(2048, 'x'));
    kept.close();

    const QString list = dir.filePath(QStringLiteral("FileList.cfg"));
    const QList<TFileRow> stored = {
        {QStringLiteral("kept.flv"), QStringLiteral("FLV"), QStringLiteral("0.00 MB"), here},
        {QStringLiteral("deleted.flv"), QStringLiteral("FLV"), QStringLiteral("1.00 MB"), here},
        {QStringLiteral("on disk.mp4"), QStringLiteral("MP4"), QStringLiteral("7.25 MB"), disk},
    };
    QVERIFY(FileListStore::Save(list, stored));

    // A session without the disk: its row stays, marked, and is saved back as it was.
    const QList<TFileRow> loaded = FileListStore::Load(list, here);
    QCOMPARE(loaded.size(), 2);
    QCOMPARE(loaded[0].FileName, QStringLiteral("kept.flv"));
    QVERIFY(!loaded[0].Missing);
    QCOMPARE(loaded[1].FileName, QStringLiteral("on disk.mp4"));
    QVERIFY(loaded[1].Missing);
    QCOMPARE(loaded[1].Size, QStringLiteral("7.25 MB"));
    QCOMPARE(loaded[1].SaveDir, disk);
    QVERIFY(FileListStore::Save(list, loaded));

    // The disk is back, the file on it too: the row is an ordinary one again.
    QVERIFY(QDir().mkpath(disk));
    QFile onDisk(disk + QStringLiteral("/on disk.mp4"));
    QVERIFY(onDisk.open(QIODevice::WriteOnly));
    onDisk.close();
    const QList<TFileRow> back = FileListStore::Load(list, here);
    QCOMPARE(back.size(), 2);
    QVERIFY(!back[1].Missing);
    QCOMPARE(back[1].Type, QStringLiteral("MP4"));

    // With the folder there and the file gone, the row goes.
    QVERIFY(onDisk.remove());
    QCOMPARE(FileListStore::Load(list, here).size(), 1);
}

void TestFileListStore::namesSharedAcrossFoldersKeepEveryRow_data() {
    QTest::addColumn<QStringList>("files");  // folder/name under the test folder, in list order
    QTest::newRow("one name in two folders") << QStringList{"a/clip.flv", "b/clip.flv"};
    QTest::newRow("three folders, other rows between")
        << QStringList{"a/clip.flv", "a/other.mp4", "b/clip.flv", "c/clip.flv"};
    QTest::newRow("names differing in case") << QStringList{"a/Clip.flv", "a/clip.flv", "b/CLIP.flv"};
    QTest::newRow("a name like a numbered section")
        << QStringList{"a/clip.flv", "b/clip.flv", "c/clip.flv", "c/clip.flv.2"};
}

// Rows are files: every listed file comes back after a restart, whatever names other folders hold, and a
// list file of one row per name stays as older builds wrote it.
void TestFileListStore::namesSharedAcrossFoldersKeepEveryRow() {
    QFETCH(QStringList, files);
    QTemporaryDir dir;
    QList<TFileRow> stored;
    for (const QString& f : files) {
        const QString folder = dir.filePath(f.section(QLatin1Char('/'), 0, 0));
        const QString name = f.section(QLatin1Char('/'), 1);
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1024 * 1024 * (stored.size() + 1), 'x'));
        file.flush();
        stored << TFileRow{name, QStringLiteral("T%1").arg(stored.size()), FormatMegabytes(file.size()),
                           folder};
    }
    const QString list = dir.filePath(QStringLiteral("FileList.cfg"));
    QVERIFY(FileListStore::Save(list, stored));
    const QList<TFileRow> loaded = FileListStore::Load(list, dir.path());
    QCOMPARE(loaded.size(), stored.size());
    for (int i = 0; i < stored.size(); ++i) {
        QCOMPARE(loaded[i].Path(), stored[i].Path());
        QCOMPARE(loaded[i].Type, stored[i].Type);
        QCOMPARE(loaded[i].Size, FormatMegabytes(1024 * 1024 * (i + 1)));
    }
    // The first row of a name keeps the plain section an older build reads.
    const IniFile ini(list);
    QCOMPARE(ini.sections().first(), stored.first().FileName);
    QCOMPARE(ini.keys(stored.first().FileName),
             (QStringList{QStringLiteral("Type"), QStringLiteral("Size"), QStringLiteral("SaveDir")}));
    // Saved again, the file is the same.
    QFile first(list);
    QVERIFY(first.open(QIODevice::ReadOnly));
    const QByteArray text = first.readAll();
    first.close();
    QVERIFY(FileListStore::Save(list, loaded));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), text);
}

QTEST_MAIN(TestFileListStore)
#include "test_file_list_store.moc"
