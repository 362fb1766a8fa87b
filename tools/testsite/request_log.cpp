/*
 * Writes each request the site receives as one compact JSON line, to the file given to Open or to
 * stdout. Write may run on many server threads at once; the lock keeps lines whole, and the flush
 * makes each line readable at once.
 */
#include "request_log.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

bool TRequestLog::Open(const std::string& path) {
    if (path.empty()) return true;
    // Append mode keeps the lines of earlier runs.
    m_file = std::fopen(path.c_str(), "a");
    if (!m_file) {
        // On failure it keeps stdout and returns false, and main then exits.
        m_file = stdout;
        return false;
    }
    return true;
}

TRequestLog::~TRequestLog() {
    if (m_file && m_file != stdout) std::fclose(m_file);
}

void TRequestLog::Write(const httplib::Request& req) {
    QJsonObject headers;
    for (const auto& [name, value] : req.headers) {
        // The library files the connection's addresses among the headers; they were not sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        const QString key = QString::fromStdString(name);
        const QString v = QString::fromStdString(value);
        // A header sent more than once is joined with ", " under one key.
        headers[key] = headers.contains(key) ? headers[key].toString() + ", " + v : v;
    }
    QJsonObject o;
    o["method"] = QString::fromStdString(req.method);
    o["target"] = QString::fromStdString(req.target);
    o["path"] = QString::fromStdString(req.path);
    o["version"] = QString::fromStdString(req.version);
    o["range"] = QString::fromStdString(req.get_header_value("Range"));
    o["headers"] = headers;
    o["remote_port"] = req.remote_port;
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    std::lock_guard<std::mutex> guard(m_lock);
    std::fwrite(line.constData(), 1, size_t(line.size()), m_file);
    std::fflush(m_file);
}
