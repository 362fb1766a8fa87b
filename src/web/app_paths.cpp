/*
 * Picks the folders the program reads and writes, finding the executable's own folder by resolving
 * /proc/self/exe.
 */
#include "app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {
QString withSlash(QString p) {
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    return p;
}
}  // namespace

QString ExecutableDir() {
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return withSlash(QFileInfo(exe.canonicalFilePath()).absolutePath());
}

QString AppDir() {
    const QString home = qEnvironmentVariable("ZENBROOK_HOME");
    if (!home.isEmpty()) {
        QDir().mkpath(home);
        return withSlash(QDir(home).absolutePath());
    }
    const QString exeDir = ExecutableDir();
    // Writable means the current user may write there, as access() reports; otherwise the per-user
    // data folder is used, ~/.local/share when XDG_DATA_HOME is unset.
    if (::access(QFile::encodeName(exeDir).constData(), W_OK) == 0) return exeDir;
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
    const QString dir = withSlash(data) + QStringLiteral("zenbrook/");
    QDir().mkpath(dir);
    return dir;
}
