#pragma once

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

// A loopback server for the ways an answer can stop coming, beyond what the local site offers:
//  - Answer: accepts, sends `head` (a status line, headers, maybe some body) and then nothing, keeping
//    every connection open until the server is destroyed;
//  - Backlog: never accepts, and its accept queue is full, so a new connection hangs in its handshake.
class TStallServer {
public:
    enum Mode { Answer, Backlog };

    explicit TStallServer(Mode mode, QByteArray head = {}) : m_head(std::move(head)) {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(m_listen, 0) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        if (mode == Backlog) {
            // A backlog of 0 holds one connection; the next ones wait for a SYN answer that never comes.
            const int filler = socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(filler, reinterpret_cast<sockaddr*>(&a), len) == 0) m_open.push_back(filler);
            return;
        }
        m_thread = std::thread([this] { Serve(); });
    }
    ~TStallServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (int fd : m_open) close(fd);
        close(m_listen);
    }
    TStallServer(const TStallServer&) = delete;
    TStallServer& operator=(const TStallServer&) = delete;

    int Port() const { return m_port; }
    QString Url(const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    int Answered() const { return m_answered; }  // connections that got the head

private:
    void Serve() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            m_open.push_back(fd);
            // The request is left unread: the answer does not depend on it.
            if (send(fd, m_head.constData(), size_t(m_head.size()), MSG_NOSIGNAL) == m_head.size())
                ++m_answered;
        }
    }

    QByteArray m_head;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::vector<int> m_open;  // the serving thread's until it ends
    std::thread m_thread;
};
