#include <QApplication>
#include <cstdio>

#include "app/program_start.h"
#include "base/app_paths.h"
#include "shell/command_line.h"
#include "shell/ui/app_icon.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zenbrook"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zenbrook"));
    QApplication::setWindowIcon(AppIcon());
    // Ties the windows to the installed menu entry (its icon and name in the desktop's task bar).
    QGuiApplication::setDesktopFileName(QStringLiteral("app.zenbrook.Zenbrook"));

    // Only the first argument counts: an address to download, or a media file to play.
    const QStringList args = app.arguments();
    const QString address = args.size() > 1 ? CommandLineTarget(args[1]) : QString();

    TProgramStart start(AppDir());
    switch (start.Begin(address)) {
        case TProgramStart::poHandedOver:
            return 0;
        case TProgramStart::poNoAnswer:
            std::fprintf(stderr, "%s\n", qUtf8Printable(TProgramStart::NoAnswerText()));
            return 3;
        case TProgramStart::poRun:
            break;
    }
    // The window may sit in the tray while other windows (the drop window) stay: only an allowed close of
    // the main window ends the program.
    app.setQuitOnLastWindowClosed(false);
    start.Show();
    // A termination during the command line's dialog closes the window from the event loop.
    app.exec();
    return 0;
}
