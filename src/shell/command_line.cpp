#include "shell/command_line.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

QString CommandLineTarget(const QString& argument) {
    if (argument.isEmpty()) return argument;
    // File managers hand over file:// URLs when the menu entry asks for URLs; only local ones are files.
    if (argument.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        const QUrl url(argument);
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            return QFileInfo(url.toLocalFile()).absoluteFilePath();
        return argument;
    }
    const QFileInfo file(argument);
    return file.isFile() ? file.absoluteFilePath() : argument;
}

bool IsLocalFileRequest(const QString& request) {
    return QDir::isAbsolutePath(request) && QFileInfo(request).isFile();
}
