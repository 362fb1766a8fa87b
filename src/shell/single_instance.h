#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <memory>

// One running instance per user and program folder. The first instance listens on a local socket named
// after the user and the folder; a later start connects, hands over its request (bring the window
// forward, optionally with an address to download) and ends.
class TSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit TSingleInstance(const QString& appDir, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // True when another instance runs and took the request (address may be empty); this process should
    // then end. False when this process is the first: it now listens and emits activationRequested.
    // When the socket cannot be set up at all, false too: the program runs without the rule.
    bool anotherInstanceTook(const QString& address);

    // After anotherInstanceTook gave true: the other instance accepted the connection but did not answer
    // (it is busy or stopped). This process must end without touching a file, and say so.
    bool otherDoesNotAnswer() const { return m_noAnswer; }

    QString serverName() const { return m_name; }

signals:
    // A later start asked to be shown; address is its first command-line argument, or empty.
    void activationRequested(const QString& address);

private:
    enum class Reply { NoServer, Taken, NoAnswer };
    Reply sendRequest(const QString& address);
    void onNewConnection();

    QString m_name;
    std::unique_ptr<QLockFile> m_startLock;
    QLocalServer* m_server = nullptr;
    bool m_noAnswer = false;
};
