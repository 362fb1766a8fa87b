#include <QApplication>

#include "app_icon.h"
#include "app_paths.h"
#include "main_window.h"
#include "single_instance.h"
#include "unix_signal_watcher.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zenbrook"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zenbrook"));
    QApplication::setWindowIcon(AppIcon());

    // Only the first argument counts: an address to download.
    const QStringList args = app.arguments();
    const QString address = args.size() > 1 ? args[1] : QString();

    // From here on TERM and INT wait in a queue for the main window, which closes through its saving steps.
    TUnixSignalWatcher signalWatcher;

    TSingleInstance instance(AppDir());
    if (instance.anotherInstanceTook(address)) return 0;

    // The window may sit in the tray while other windows (the drop window) stay: only an allowed close of
    // the main window ends the program.
    app.setQuitOnLastWindowClosed(false);

    TFrmMain frmMain(address);
    QObject::connect(&instance, &TSingleInstance::activationRequested, &frmMain,
                     &TFrmMain::ActivateFromRequest);
    QObject::connect(&signalWatcher, &TUnixSignalWatcher::terminationRequested, &frmMain,
                     &TFrmMain::CloseWithoutAsking);

    frmMain.show();
    app.exec();
    return 0;
}
