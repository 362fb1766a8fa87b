#pragma once

#include <QString>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>

// Asks the maker's update host once for /verinfo/info.txt and compares its build with the running one.
// A newer build is reported through onNewer (called on this thread: post it to the main window); every
// failure ends the check silently.
class TCheckUpdate : public QThread {
    Q_OBJECT
public:
    // updateHost: scheme and host of the update host (empty: no check); defaultGetUrl: the maker's
    // download page, used when the file names none.
    TCheckUpdate(const QString& updateHost, const QString& defaultGetUrl,
                 std::function<void(int build)> onNewer, QObject* parent = nullptr);
    ~TCheckUpdate() override;

    bool Running() const { return m_running; }

    // The "GetUrl" of the last check (process-wide), empty before any check.
    static QString DownloadUrl();

    // The address the update icon may open: text naming an http or https address with a host; an
    // invalid address for anything else (a local file, a script, another protocol). The information
    // file comes over plain HTTP, so nothing else of it is trusted.
    static QUrl WebAddress(const QString& text);

    // The build number of this program (the fourth part of its version).
    static int RunningBuild();

    // Parses an information file's text the way the check does, for the given running build; returns
    // the remote build and fills getUrl. Goes through a scratch INI file in the temporary folder.
    static bool ReadInfo(const QByteArray& text, int runningBuild, const QString& defaultGetUrl,
                         int& remoteBuild, QString& getUrl);

protected:
    void run() override;

private:
    QString m_host;
    QString m_defaultGetUrl;
    std::function<void(int)> m_onNewer;
    std::atomic<bool> m_running{false};
};
