// The peer of bench/startup.sh: the smallest Qt Widgets program with a main window, built like the
// program itself, that reports when its window is visible and quits on TERM.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "shell/ui/startup_report.h"
#include "shell/unix_signal_watcher.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TUnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &TUnixSignalWatcher::terminationRequested, &app, &QApplication::quit);
    QMainWindow w;
    w.setCentralWidget(new QLabel(QStringLiteral("Minimal window")));
    w.resize(900, 640);
    ReportWhenVisible(&w);
    w.show();
    return app.exec();
}
