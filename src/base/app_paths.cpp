#include "base/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {
QString withSlash(QString p) {
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    return p;
}

// An installed program finds its data at ../share/zenbrook/ from its bin/ folder. Looked up relative to
// the executable, so a package unpacked under another root works as well as one under /usr.
QString installedDataDir() {
    const QString dir = ExecutableDir() + QStringLiteral("../share/zenbrook");
    if (!QFileInfo(dir).isDir()) return QString();
    return withSlash(QDir(dir).canonicalPath());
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
    // An installed program never writes beside its executable, even when that folder is writable (root,
    // or a package unpacked into a scratch folder).
    if (installedDataDir().isEmpty() && ::access(QFile::encodeName(exeDir).constData(), W_OK) == 0)
        return exeDir;
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
    const QString dir = withSlash(data) + QStringLiteral("zenbrook/");
    QDir().mkpath(dir);
    return dir;
}

QString DataDir() {
    const QString installed = installedDataDir();
    return installed.isEmpty() ? ExecutableDir() : installed;
}
