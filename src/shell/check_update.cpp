/*
 * Runs one update check on its own thread. run fetches the host's /verinfo/info.txt, ReadInfo
 * parses it through a scratch INI file, and a remote build above the running one is passed to the
 * onNewer callback. The parsed download address is kept in a process-wide string under a mutex and
 * read back through DownloadUrl from any thread.
 */
#include "shell/check_update.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include "base/file_utils.h"
#include "base/ini_file.h"
#include "base/text_utils.h"
#include "version.h"
#include "web/page_fetch.h"

namespace {
QMutex g_urlLock;  // guards g_downloadUrl
QString g_downloadUrl;
}  // namespace

TCheckUpdate::TCheckUpdate(const QString& updateHost, const QString& defaultGetUrl,
                           std::function<void(int)> onNewer, QObject* parent)
    : QThread(parent), m_host(updateHost), m_defaultGetUrl(defaultGetUrl), m_onNewer(std::move(onNewer)) {}

TCheckUpdate::~TCheckUpdate() {
    // Blocks until run has returned, so the thread is not destroyed while it is still running.
    wait();
}

QString TCheckUpdate::DownloadUrl() {
    QMutexLocker l(&g_urlLock);
    return g_downloadUrl;
}

QUrl TCheckUpdate::WebAddress(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return {};
    return url;
}

int TCheckUpdate::RunningBuild() {
    TFixedFileInfo info;
    // Falls back to the compiled-in build number when the executable's version cannot be read.
    if (GetFileVersion(QStringLiteral("/proc/self/exe"), info)) return info.Build();
    return ZB_VERSION_BUILD;
}

bool TCheckUpdate::ReadInfo(const QByteArray& text, int runningBuild, const QString& defaultGetUrl,
                            int& remoteBuild, QString& getUrl) {
    QString folder = TempFolder();
    if (folder.contains(QLatin1Char('%'))) folder = QStringLiteral("/tmp/");
    folder = IncludeBackslash(folder);
    if (!QDir(folder).exists()) return false;
    QString letters;
    RandomLetters(8, letters);
    const QString scratch = folder + letters + QStringLiteral(".ini");
    {
        QFile f(scratch);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        f.write(text);
        f.write("\n");
    }
    const IniFile ini(scratch);
    // Missing keys keep the running build and the default address, so an empty file reports no
    // newer build.
    remoteBuild = ini.readInteger(QStringLiteral("VerInfo"), QStringLiteral("Build"), runningBuild);
    getUrl = ini.readString(QStringLiteral("VerInfo"), QStringLiteral("GetUrl"), defaultGetUrl);
    QFile::remove(scratch);
    return true;
}

void TCheckUpdate::run() {
    m_running = true;
    // No connection-state query here: an offline machine simply fails the fetch.
    if (!m_host.isEmpty()) {
        const QByteArray bytes = GetPageBytes(m_host + QStringLiteral("/verinfo/info.txt"));
        if (!bytes.isEmpty()) {
            const int running = RunningBuild();
            int remote = running;
            QString getUrl;
            if (ReadInfo(bytes, running, m_defaultGetUrl, remote, getUrl)) {
                {
                    QMutexLocker l(&g_urlLock);
                    // Stored after each parsed file, whether or not the build is newer.
                    g_downloadUrl = getUrl;
                }
                if (running < remote && m_onNewer) m_onNewer(remote);
            }
        }
    }
    m_running = false;
}
