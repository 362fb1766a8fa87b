/*
 * Name, path and file-state helpers with no shared state. CleanFileName turns outside text into
 * one file name, and FitFileName cuts a name to a byte limit. TempFolder and LongPathName check
 * that folders exist. GetFileVersion answers from numbers compiled into the program, and only for
 * its own executables. IsFileInUse walks every /proc/<pid>/fd entry looking for a writer, then
 * asks the kernel about record locks.
 */
#include "base/file_utils.h"

#include "version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Characters that never go into a file name we create.
bool dropFromFileName(char32_t c) {
    // C0 (below 0x20), DEL (0x7F) and C1 (0x80–0x9F) go first, so only printable ASCII reaches the
    // fixed list and only non-ASCII reaches the category lookup.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL, C1
    if (c < 0x80) return std::strchr(":*?\"<>|", int(c)) != nullptr;
    switch (QChar::category(c)) {
        case QChar::Other_Format:  // bidi controls, zero-width characters, U+FEFF, U+2060 ...
        // An unpaired surrogate arrives here as a lone code unit, because CleanFileName combines
        // only a high surrogate followed by a low one.
        case QChar::Other_Surrogate:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
    }
}

// An "extension" longer than this is treated as part of the stem and cut with it.
constexpr qsizetype kMaxExtensionBytes = 16;
}  // namespace

QString CleanFileName(const QString& name) {
    // cut is -1 when there is no separator, so mid(0) keeps the whole name; "a/b\\c.txt" gives
    // "c.txt".
    const qsizetype cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QStringView last = QStringView(name).mid(cut + 1);
    QString out;
    out.reserve(last.size());
    for (qsizetype i = 0; i < last.size(); ++i) {
        char32_t c = last[i].unicode();
        qsizetype units = 1;
        if (last[i].isHighSurrogate() && i + 1 < last.size() && last[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(last[i], last[i + 1]);
            units = 2;
        }
        if (!dropFromFileName(c)) out += last.mid(i, units);
        // Skips the low surrogate already taken with its high one.
        i += units - 1;
    }
    // Leading dots and blanks go, but only trailing blanks: " ..conf. " gives "conf.", and ".."
    // gives empty text.
    qsizetype begin = 0, end = out.size();
    while (begin < end && (out[begin] == QLatin1Char('.') || out[begin].isSpace())) ++begin;
    while (end > begin && out[end - 1].isSpace()) --end;
    return out.mid(begin, end - begin);
}

QString FitFileName(const QString& name, int maxBytes) {
    if (maxBytes <= 0) return {};
    if (name.toUtf8().size() <= maxBytes) return name;
    QString ext;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0, so a name that starts with its only dot (".bashrc") has no extension. The extension
    // is also dropped when it alone would fill maxBytes.
    if (dot > 0) {
        ext = name.mid(dot);
        const qsizetype extBytes = ext.toUtf8().size();
        if (extBytes > kMaxExtensionBytes || extBytes >= maxBytes) ext.clear();
    }
    const QStringView stem = QStringView(name).left(ext.isEmpty() ? name.size() : dot);
    // Example: "abcdefgh.txt" with maxBytes 8 keeps ".txt" (4 bytes), leaving room 4, and returns
    // "abcd.txt".
    const qsizetype room = maxBytes - ext.toUtf8().size();
    // Whole characters only: a surrogate pair is taken or left as one.
    qsizetype used = 0, end = 0;
    while (end < stem.size()) {
        const qsizetype units = stem[end].isHighSurrogate() && end + 1 < stem.size() ? 2 : 1;
        const qsizetype bytes = stem.mid(end, units).toUtf8().size();
        if (used + bytes > room) break;
        used += bytes;
        end += units;
    }
    while (end > 0 && stem[end - 1].isSpace()) --end;
    return stem.left(end).toString() + ext;
}

QString IncludeBackslash(const QString& path) {
    if (path.isEmpty() || path.endsWith(QLatin1Char('/'))) return path;
    return path + QLatin1Char('/');
}

QString LongPathName(const QString& path) {
    if (path.isEmpty()) return {};
    return QFileInfo::exists(path) ? path : QString();
}

QString TempFolder() {
    // LongPathName returns empty text when the temporary folder does not exist, which selects the
    // fallback.
    QString dir = LongPathName(QDir::tempPath());
    if (dir.isEmpty()) dir = QStringLiteral("/tmp");
    return IncludeBackslash(dir);
}

bool GetFileVersion(const QString& filePath, TFixedFileInfo& info) {
    const QFileInfo file(filePath);
    if (!file.isFile()) return false;
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString selfPath = self.canonicalFilePath();
    const QString path = file.canonicalFilePath();
    // The running file is matched by canonical path, so a symlink to it counts. The two sibling
    // names are matched by folder and file name.
    const bool own =
        path == selfPath ||
        (file.absolutePath() == QFileInfo(selfPath).absolutePath() &&
         (file.fileName() == QLatin1String("zenbrook") || file.fileName() == QLatin1String("zenbrook-cli")));
    if (!own) return false;
    TFixedFileInfo v;
    v.Signature = 0xFEEF04BD;
    v.StrucVersion = 0x00010000;
    v.FileVersionMS = quint32(ZB_VERSION_MAJOR) << 16 | quint32(ZB_VERSION_MINOR);
    v.FileVersionLS = quint32(ZB_VERSION_RELEASE) << 16 | quint32(ZB_VERSION_BUILD);
    v.ProductVersionMS = v.FileVersionMS;
    v.ProductVersionLS = v.FileVersionLS;
    v.FileFlagsMask = 0x3F;
    info = v;
    return true;
}

qint64 FileSizeOf(const QString& filePath) {
    const QFileInfo file(filePath);
    // Directories and missing paths both give 0.
    return file.isFile() ? file.size() : 0;
}

namespace {

// Whether /proc/<pid>/fdinfo/<fd> shows a descriptor opened for writing.
bool descriptorWrites(const char* pid, const char* fd) {
    char path[600];
    std::snprintf(path, sizeof path, "/proc/%s/fdinfo/%s", pid, fd);
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    bool writes = false;
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "flags:", 6) == 0) {
            // The flags field of fdinfo is octal, hence base 8. Only the access-mode bits decide,
            // and O_RDONLY does not count.
            const unsigned long flags = std::strtoul(line + 6, nullptr, 8);
            writes = (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
            break;
        }
    }
    std::fclose(f);
    return writes;
}

bool openForWritingSomewhere(dev_t dev, ino_t ino) {
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (!found) {
        const dirent* p = readdir(proc);
        if (!p) break;
        // Only numeric entries of /proc are processes.
        if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
        char fdDir[300];
        std::snprintf(fdDir, sizeof fdDir, "/proc/%s/fd", p->d_name);
        DIR* fds = opendir(fdDir);
        if (!fds) continue;  // another user's process, or it has just ended
        const int dirFd = dirfd(fds);
        while (const dirent* e = readdir(fds)) {
            if (e->d_name[0] == '.') continue;
            struct stat st;
            // Device and inode identify the file, so a descriptor opened through a hard link or
            // another path still matches.
            if (fstatat(dirFd, e->d_name, &st, 0) != 0) continue;  // follows the link to the open file
            if (st.st_dev == dev && st.st_ino == ino && descriptorWrites(p->d_name, e->d_name)) {
                found = true;
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return found;
}

bool lockedByOthers(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct flock lk {};
    // A write lock over the whole file (l_len 0 runs to the end) conflicts with any read or write
    // lock. F_OFD_GETLK therefore reports a lock held through any other open file description,
    // including this process's own.
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 0;
    // l_type comes back F_UNLCK when nothing conflicts. A failing fcntl counts as not locked.
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

}  // namespace

bool IsFileInUse(const QString& filePath) {
    const QByteArray path = QFile::encodeName(filePath);
    struct stat st;
    // A missing file or a non-regular file answers false before /proc is scanned.
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The lock query runs only when the /proc scan found no writer.
    return openForWritingSomewhere(st.st_dev, st.st_ino) || lockedByOthers(path);
}

QString FormatMegabytes(qint64 bytes) {
    // The default locale: the system's, unless the program chose another.
    QLocale locale;
    // Example: 10 GiB gives "10240.00 MB", never "10,240.00 MB".
    locale.setNumberOptions(QLocale::OmitGroupSeparator);  // only the decimal separator is the user's
    return locale.toString(double(bytes) / 1024.0 / 1024.0, 'f', 2) + QStringLiteral(" MB");
}
