#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "base/ini_file.h"
#include "playback/file_list_store.h"

// FileList.cfg across sessions where some folders are gone for a while (a disk not mounted).
class TestFileListStore : public QObject {
    Q_OBJECT
private slots:
    void unreachableFolderKeepsItsRows();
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

QTEST_MAIN(TestFileListStore)
#include "test_file_list_store.moc"
