#include "shell/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

namespace {
const int kConnectMs = 1000;
const int kAnswerMs = 3000;
// One request line: "SHOW\n" or "OPEN <address>\n". The first instance answers "OK\n".
QByteArray requestLine(const QString& address) {
    if (address.isEmpty()) return "SHOW\n";
    return "OPEN " + address.toUtf8() + '\n';
}
}  // namespace

TSingleInstance::TSingleInstance(const QString& appDir, QObject* parent) : QObject(parent) {
    const QByteArray dirHash =
        QCryptographicHash::hash(QDir(appDir).absolutePath().toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    m_name = QStringLiteral("zenbrook-%1-%2").arg(::getuid()).arg(QString::fromLatin1(dirHash));
}

TSingleInstance::~TSingleInstance() = default;

TSingleInstance::Reply TSingleInstance::sendRequest(const QString& address) {
    QLocalSocket s;
    s.connectToServer(m_name);
    // Only a refused connection means nobody listens: the socket file is then a dead program's.
    if (!s.waitForConnected(kConnectMs)) {
        // A full queue of a busy listener, or a time-out, is not "nobody there".
        const auto e = s.error();
        return e == QLocalSocket::ServerNotFoundError || e == QLocalSocket::ConnectionRefusedError
                   ? Reply::NoServer
                   : Reply::NoAnswer;
    }
    // A connection accepted is a program alive, even if it is busy or stopped and never answers: the
    // kernel queues connections for a listening socket whatever its owner does.
    s.write(requestLine(address));
    if (!s.waitForBytesWritten(kConnectMs)) return Reply::NoAnswer;
    // The answer tells that the request was taken, not just that a socket file exists.
    while (!s.canReadLine())
        if (!s.waitForReadyRead(kAnswerMs)) return Reply::NoAnswer;
    return s.readLine().startsWith("OK") ? Reply::Taken : Reply::NoAnswer;
}

bool TSingleInstance::anotherInstanceTook(const QString& address) {
    // Two starts at the same moment: the lock lets one of them decide at a time.
    m_startLock =
        std::make_unique<QLockFile>(QDir::tempPath() + QLatin1Char('/') + m_name + QStringLiteral(".lock"));
    m_startLock->setStaleLockTime(0);
    const bool locked = m_startLock->tryLock(5000);

    switch (sendRequest(address)) {
        case Reply::Taken:
            return true;
        case Reply::NoAnswer:
            m_noAnswer = true;
            if (locked) m_startLock->unlock();
            return true;
        case Reply::NoServer:
            break;
    }

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // A socket file left by a program that died: nobody answered above, so it is stale.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name)) {
            delete m_server;
            m_server = nullptr;
        }
    }
    if (m_server) connect(m_server, &QLocalServer::newConnection, this, &TSingleInstance::onNewConnection);
    if (locked) m_startLock->unlock();
    return false;
}

void TSingleInstance::onNewConnection() {
    while (QLocalSocket* s = m_server->nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
            if (!s->canReadLine()) {
                if (s->bytesAvailable() > 64 * 1024) s->abort();  // not one of ours
                return;
            }
            const QByteArray line = s->readLine().trimmed();
            QString address;
            if (line.startsWith("OPEN "))
                address = QString::fromUtf8(line.mid(5)).trimmed();
            else if (line != "SHOW") {
                s->abort();
                return;
            }
            s->write("OK\n");
            s->flush();
            s->disconnectFromServer();
            emit activationRequested(address);
        });
    }
}
