// The lists the program keeps between runs (tasks, files) found damaged at start: what can be read comes
// back, the damaged file is kept aside before the exit writes over it, and the user is told once.

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include "app/application.h"
#include "app/main_window.h"
#include "base/ini_file.h"
#include "download/ui/download_page.h"
#include "playback/ui/files_page.h"
#include "shell/app_flags.h"

namespace {
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
}
QStringList noticesShown() {
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("DamagedFileNotice") && w->isVisible())
            texts << static_cast<QMessageBox*>(w)->text();
    return texts;
}
void closeNotices() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("DamagedFileNotice")) w->close();
}
}  // namespace

class TestDamagedLists : public QObject {
    Q_OBJECT
private slots:
    void readWhatCanBeReadKeepTheRestAside();
};

void TestDamagedLists::readWhatCanBeReadKeepTheRestAside() {
    QTemporaryDir home, configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    qputenv("ZENBROOK_HOME", home.path().toUtf8());
    const QString saveDir = home.path() + "/Videos/";
    QVERIFY(QDir().mkpath(saveDir));
    writeAll(saveDir + "kept.mp4", QByteArray(2048, 'v'));
    writeAll(home.path() + "/config.ini", QString("[Settings]\nCloseAsk=1\nCloseApp=1\nCheckNew=0\nTips=0\n"
                                                  "AutoPlay=0\nSaveDir=%1\n")
                                              .arg(saveDir)
                                              .toUtf8());
    // The task list after a crash left a block of NUL bytes in front; the files list saved as UTF-16
    // by an editor.
    const QByteArray tasks = QByteArray(4096, '\0') +
                             "[paused.flv]\nTitle=Paused\nDownload=http://127.0.0.1:9/paused.flv\nSize=1\n";
    const QString fileList = "[kept.mp4]\r\nType=MP4\r\nSize=0.00 MB\r\nSaveDir=" + saveDir + "\r\n";
    QByteArray files("\xff\xfe");
    for (const QChar c : fileList) files += QByteArray{1, char(c.unicode() & 0xff)} + char(c.unicode() >> 8);
    writeAll(home.path() + "/task.cfg", tasks);
    writeAll(home.path() + "/FileList.cfg", files);
    {
        TApplication app;
        TFrmMain& w = app.Window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.FilesPage()->RowCount(), 1);
        QCOMPARE(w.FilesPage()->RowAt(0).Path(), saveDir + "kept.mp4");
        QTRY_COMPARE_WITH_TIMEOUT(w.DownloadPage()->RowCount(), 1, 5000);
        QCOMPARE(w.DownloadPage()->CellText(0, 0), QString("paused.flv"));
        QTRY_COMPARE_WITH_TIMEOUT(noticesShown().size(), 2, 5000);
        const QString said = noticesShown().join('\n');
        QVERIFY2(
            said.contains("FileList.cfg") && said.contains("UTF-16") && said.contains("FileList.cfg.bad"),
            qPrintable(said));
        QVERIFY2(said.contains("task.cfg") && said.contains("4096 NUL") && said.contains("task.cfg.bad"),
                 qPrintable(said));
        closeNotices();
    }
    // The copies hold the files as they were; the lists themselves are the program's own again.
    QCOMPARE(readAll(home.path() + "/task.cfg.bad"), tasks);
    QCOMPARE(readAll(home.path() + "/FileList.cfg.bad"), files);
    QCOMPARE(IniFile(home.path() + "/task.cfg").sections(), QStringList{"paused.flv"});
    QVERIFY(IniFile(home.path() + "/task.cfg").damage().isEmpty());
    QCOMPARE(IniFile(home.path() + "/FileList.cfg").sections(), QStringList{"kept.mp4"});
    QVERIFY(IniFile(home.path() + "/FileList.cfg").damage().isEmpty());

    TAppFlags::FirstShown = false;  // the next start has nothing to say
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE_WITH_TIMEOUT(w.DownloadPage()->RowCount(), 1, 5000);
    QTest::qWait(200);
    QVERIFY(noticesShown().isEmpty());
    QCOMPARE(w.FilesPage()->RowCount(), 1);
}

QTEST_MAIN(TestDamagedLists)
#include "test_damaged_lists.moc"
