/*
 * Seals and opens short secrets with libsodium's secretbox under a single per-user key file.
 * Protect and Unprotect each start libsodium through initSodium, then fetch the key through
 * loadKey, which reads the key file or creates it. Each uses the key for one box and then wipes
 * it. loadKey clears the last refusal reason and refuse sets it; KeyProblem reports that reason.
 */
#include "shell/secret_box.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// This prefix tells a sealed value from a hand-typed password; it is stripped before base64
// decoding.
const QLatin1String kMarker("sbx1:");

bool initSodium() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

QString g_keyProblem;  // main thread and the command line only

// Returns false so that loadKey can end a failing case with return refuse(...).
bool refuse(const QString& why) {
    g_keyProblem = why;
    qWarning("%s", qUtf8Printable(why));
    return false;
}

// Reads the key, or creates it with owner-only access when there is none.
bool loadKey(unsigned char key[crypto_secretbox_KEYBYTES]) {
    // Cleared first so a successful load leaves no earlier reason behind.
    g_keyProblem.clear();
    const QString path = SecretBox::KeyFilePath();
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as not a regular file and is refused.
    if (::lstat(native.constData(), &st) == 0) {
        // Whatever is there is left for the user to look at, never overwritten.
        if (!S_ISREG(st.st_mode)) return refuse(QStringLiteral("The key file %1 is not a file").arg(path));
        if (st.st_mode & 077)
            return refuse(
                QStringLiteral("The key file %1 can be read by other users and is not used").arg(path));
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return refuse(QStringLiteral("The key file %1 can not be read").arg(path));
        // Asks for one byte more than a key, so a longer file also fails the size check (33 bytes
        // read against 32).
        const QByteArray k = f.read(crypto_secretbox_KEYBYTES + 1);
        if (k.size() != crypto_secretbox_KEYBYTES)
            return refuse(QStringLiteral("The key file %1 is damaged (%2 bytes)").arg(path).arg(k.size()));
        memcpy(key, k.constData(), crypto_secretbox_KEYBYTES);
        return true;
    }
    QFile f(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    crypto_secretbox_keygen(key);
    // O_EXCL makes creation fail if the file appeared after the lstat, so an existing key is never
    // overwritten; 0600 gives the owner alone access.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        // Another process may have made it meanwhile.
        f.setFileName(path);
        if (f.open(QIODevice::ReadOnly) && f.size() == crypto_secretbox_KEYBYTES) {
            memcpy(key, f.readAll().constData(), crypto_secretbox_KEYBYTES);
            return true;
        }
        return false;
    }
    const bool ok = ::write(fd, key, crypto_secretbox_KEYBYTES) == crypto_secretbox_KEYBYTES;
    ::close(fd);
    return ok;
}
}  // namespace

namespace SecretBox {

QString KeyFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/zenbrook/secret.key");
}

bool IsProtected(const QString& stored) {
    return stored.startsWith(kMarker);
}

QString Protect(const QString& plain) {
    if (plain.isEmpty() || !initSodium()) return {};
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!loadKey(key)) return {};
    const QByteArray msg = plain.toUtf8();
    // Layout is nonce, then MAC and ciphertext: "abc" takes 24+16+3 = 43 bytes, which become 60
    // base64 characters after the marker.
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + msg.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    // A fresh random nonce on each call means sealing the same password twice gives different
    // stored text.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(msg.constData()), msg.size(), nonce, key);
    sodium_memzero(key, sizeof key);
    return kMarker + QString::fromLatin1(box.toBase64());
}

QString KeyProblem() {
    return g_keyProblem;
}

QString Unprotect(const QString& stored, bool* opened) {
    // True for an unmarked value, which is returned unchanged; a marked value leaves it false
    // until its box opens.
    if (opened) *opened = true;
    if (!IsProtected(stored)) return stored;
    if (opened) *opened = false;
    if (!initSodium()) return {};
    const QByteArray box = QByteArray::fromBase64(stored.mid(kMarker.size()).toLatin1());
    const int headed = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Anything shorter than nonce plus MAC cannot be a box, so it is refused before the key is
    // read.
    if (box.size() < headed) return {};
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!loadKey(key)) return {};
    QByteArray msg(box.size() - headed, Qt::Uninitialized);
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    // Opening checks the MAC over the ciphertext: a wrong key or altered bytes give a nonzero rc
    // and empty text.
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(msg.data()),
                                              nonce + crypto_secretbox_NONCEBYTES,
                                              box.size() - crypto_secretbox_NONCEBYTES, nonce, key);
    sodium_memzero(key, sizeof key);
    if (rc != 0) return {};
    if (opened) *opened = true;
    return QString::fromUtf8(msg);
}

}  // namespace SecretBox
