#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QString>

#include "synthetic_bytes.h"
#include "test_site.h"

// SHA-256 of a file, or of the site's synthetic content, so results compare byte for byte.
inline QByteArray FileSha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

inline QByteArray SyntheticSha256(qint64 size) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    QByteArray block(1 << 20, '\0');
    for (qint64 at = 0; at < size; at += block.size()) {
        const qint64 n = qMin<qint64>(block.size(), size - at);
        SyntheticFill(quint64(at), block.data(), size_t(n));
        h.addData(QByteArrayView(block.constData(), n));
    }
    return h.result().toHex();
}

inline QByteArray SyntheticBytes(qint64 offset, qint64 n) {
    QByteArray b(n, '\0');
    SyntheticFill(quint64(offset), b.data(), size_t(n));
    return b;
}

// The file answers (GET with or without a range) the site received since index from.
inline QList<TTestSite::TRequest> FileGets(const TTestSite& site, int from, const QString& pathPart) {
    QList<TTestSite::TRequest> out;
    for (const auto& r : site.RequestsSince(from))
        if (r.method == QLatin1String("GET") && r.target.contains(pathPart)) out << r;
    return out;
}

// Starts `zenbrook-cli ARGS` with its program folder at home.
inline bool StartCli(QProcess& p, const QString& home, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZENBROOK_HOME", home);
    p.setProcessEnvironment(env);
    p.start(TestBinDir() + "/zenbrook-cli", args);
    return p.waitForStarted();
}
