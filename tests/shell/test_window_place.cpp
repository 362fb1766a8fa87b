#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include "base/ini_file.h"
#include "shell/ui/window_memory.h"

// The window's place kept across starts, on a desktop whose window manager draws a frame around it.
class TestWindowPlace : public QObject {
    Q_OBJECT
private slots:
    void placeIsKeptAcrossStarts();
};

namespace {
QRect storedPlace(const QString& path) {
    const IniFile ini(path);
    const QString w = QStringLiteral("Window");
    return QRect(
        ini.readInteger(w, QStringLiteral("Left"), -1), ini.readInteger(w, QStringLiteral("Top"), -1),
        ini.readInteger(w, QStringLiteral("Width"), -1), ini.readInteger(w, QStringLiteral("Height"), -1));
}

// A window that reached the screen and was placed by the window manager (which frames it first).
void showPlaced(QMainWindow& w) {
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(300);
}
}  // namespace

void TestWindowPlace::placeIsKeptAcrossStarts() {
    QTemporaryDir home;
    const QString path = home.path() + QStringLiteral("/config.ini");
    QRect first;
    {
        QMainWindow w;
        w.setGeometry(200, 150, 640, 480);
        showPlaced(w);
        w.move(260, 210);
        QTest::qWait(300);
        first = w.geometry();
        QVERIFY(WindowMemory::Save(&w, path));
    }
    QVERIFY2(first.top() > 0, "the window manager placed no window");
    // Every later start shows the window where the previous one left it, and saves the same place again.
    for (int start = 1; start <= 3; ++start) {
        QMainWindow w;
        WindowMemory::Restore(&w, path);
        showPlaced(w);
        QCOMPARE(w.geometry(), first);
        QVERIFY(WindowMemory::Save(&w, path));
        QCOMPARE(storedPlace(path), first);
    }
}

QTEST_MAIN(TestWindowPlace)
#include "test_window_place.moc"
