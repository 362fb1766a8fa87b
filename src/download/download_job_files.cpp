#include "download/download_job.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "base/file_utils.h"
#include "download/container_sniff.h"

// The task's files: the working file it continues, takes over or reserves, the name its container gives
// it, and the move to the final name.

namespace {
// "clip.flv", then "(1)clip.flv", "(2)clip.flv"...
QString NumberedName(const QString& base, int n) {
    return n == 0 ? base : QStringLiteral("(%1)").arg(n) + base;
}
}  // namespace

void TJob::MoveToFinalName() {
    const QString work = m_workPath.isEmpty() ? WorkingFile() : m_workPath;
    if (!QFileInfo::exists(work)) return;
    // The download is never thrown away and never replaces a file: when the name is taken meanwhile,
    // the file gets a free one ("(1)name"...). The rename itself refuses to replace, so a file that
    // appears between the test and the rename is kept too.
    const QString baseName = Info.FileName;
    for (int n = 0; n < 10000; ++n) {
        const QString candidate = NumberedName(baseName, n);
        const QString target = Info.SaveDir + candidate;
        if (::renameat2(AT_FDCWD, QFile::encodeName(work).constData(), AT_FDCWD,
                        QFile::encodeName(target).constData(), RENAME_NOREPLACE) == 0) {
            Info.FileName = candidate;
            FullPath = target;
            if (!m_partsPath.isEmpty()) QFile::remove(m_partsPath);
            m_workPath.clear();
            m_partsPath.clear();
            return;
        }
        if (errno != EEXIST) break;
    }
    m_keepWorkingFile = true;
    Info.Log->append(QStringLiteral("Can not rename %1 to %2 (%3); the download stays in %1")
                         .arg(work, FullPath, QString::fromLocal8Bit(strerror(errno))));
}

bool TJob::OpenOwnWorkingFile() {
    // Our own working file (same download, per its parts file) continues; anything else is another
    // download's and is never reused, emptied or deleted.
    const QString work = WorkingFile();
    if (!QFileInfo(work).isFile() || IsFileInUse(work) || !LoadPartsConfig()) return false;
    auto* file = new QFile(work);
    if (!file->open(QIODevice::ReadWrite)) {
        delete file;
        m_downloader->Parts.clear();
        m_downloader->Expected = {};
        return false;
    }
    m_workPath = work;
    m_partsPath = PartsFile();
    m_opened = file;
    if (!AcceptsRanges) m_downloader->Parts.clear();  // a server without ranges starts over anyway
    Info.Log->append(QStringLiteral("Continuing in %1").arg(work));
    return true;
}

bool TJob::TakeOverDamaged(QString* error) {
    // A working file beside a parts file that cannot be read: nothing can be continued from it, and
    // nothing says it is another download's. Its name is this task's to use again, emptied, rather than
    // leaving the pair behind and starting "(1)name" beside it.
    const QString parts = PartsFile(), work = WorkingFile();
    QString why;
    if (QFileInfo::exists(FullPath) || !PartsFileDamaged(parts, &why)) return false;
    if (QFileInfo::exists(work) && IsFileInUse(work)) return false;  // a running program's file
    auto* file = new QFile(work);
    if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        *error = file->errorString();
        delete file;
        return false;
    }
    Info.Log->append(QStringLiteral("The parts file %1 is damaged (%2): the download starts over in %3")
                         .arg(parts, why, work));
    m_workPath = work;
    m_partsPath = parts;
    m_opened = file;
    SavePartsConfig({});
    return true;
}

namespace {
// A run stopped between making its working file and writing the parts file that names it leaves an empty
// working file without a parts file. When no process holds it open it holds nothing of anybody's.
bool IsStoppedRunsLitter(const QString& workingFile) {
    const QFileInfo info(workingFile);
    return info.isFile() && info.size() == 0 && !IsFileInUse(workingFile);
}
}  // namespace

bool TJob::ReserveWorkingFile(QString* error) {
    // A name is free when the finished file, its working file and its parts file are all free; the working
    // file is created exclusively, so two tasks of the same name never share one.
    const QString base = Info.FileName;
    for (int n = 0; n < 10000; ++n) {
        const QString candidate = NumberedName(base, n);
        const QString full = Info.SaveDir + candidate;
        if (QFileInfo::exists(full) || QFileInfo::exists(full + QStringLiteral(".cfg"))) continue;
        const QString workName = full + QStringLiteral(".bkd");
        const QByteArray work = QFile::encodeName(workName);
        int fd = ::open(work.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        int err = fd < 0 ? errno : 0;
        if (err == EEXIST && IsStoppedRunsLitter(workName)) {
            // Removed and made anew, still exclusively: if another task takes the name meanwhile, it is
            // theirs and the next name is tried.
            QFile::remove(workName);
            fd = ::open(work.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            err = fd < 0 ? errno : 0;
        }
        if (err == EEXIST) continue;
        if (fd < 0) {
            *error = QString::fromLocal8Bit(strerror(err));
            return false;
        }
        auto* file = new QFile();
        if (!file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
            *error = file->errorString();
            ::close(fd);
            delete file;
            return false;
        }
        Info.FileName = candidate;
        FullPath = full;
        m_workPath = WorkingFile();
        m_partsPath = PartsFile();
        m_opened = file;
        // Said at once whose file it is, so a run stopped before any byte arrives is taken up again.
        SavePartsConfig({});
        return true;
    }
    *error = QStringLiteral("no free file name for %1").arg(base);
    return false;
}

bool TJob::TakeWorkingFile() {
    m_downloader->Parts.clear();
    m_downloader->Expected = {};
    delete m_opened;
    m_opened = nullptr;
    if (!m_workPath.isEmpty() && FullPath + QStringLiteral(".bkd") != m_workPath) m_workPath.clear();
    QString error;
    if (OpenOwnWorkingFile() || TakeOverDamaged(&error) || (error.isEmpty() && ReserveWorkingFile(&error)))
        return true;
    Fail(TFailureCode::FileError,
         StatusText(TJobStatus::StartFailed) + QStringLiteral("FileError: ") + error);
    Finish();
    return false;
}

void TJob::FollowContainer(const QByteArray& head) {
    if (m_destroying || Deleted() || m_workPath.isEmpty() || m_partsPath.isEmpty()) return;
    QString container = SniffContainer(head);
    if (container.isEmpty()) container = ContainerOfType(m_downloader->ContentType());
    const QString wanted = SafeFileName(NameForContainer(Info.FileName, container));
    if (wanted.isEmpty() || wanted == Info.FileName) return;
    // The working file and its parts file move to the new name together, never over another file: the
    // table is written under the new name first, so whatever stops here leaves a pair that continues.
    for (int n = 0; n < 10000; ++n) {
        const QString candidate = NumberedName(wanted, n);
        const QString full = Info.SaveDir + candidate;
        const QString work = full + QStringLiteral(".bkd"), parts = full + QStringLiteral(".cfg");
        if (QFileInfo::exists(full) || QFileInfo::exists(parts) || QFileInfo::exists(work)) continue;
        if (!WritePartsFile(parts, m_downloader->CurrentParts(), CurrentIdentity())) break;
        if (::renameat2(AT_FDCWD, QFile::encodeName(m_workPath).constData(), AT_FDCWD,
                        QFile::encodeName(work).constData(), RENAME_NOREPLACE) != 0) {
            QFile::remove(parts);
            if (errno == EEXIST) continue;
            break;
        }
        QFile::remove(m_partsPath);
        Info.Log->append(QStringLiteral("The file is %1 by its first bytes: named %2 instead of %3")
                             .arg(container.toUpper(), candidate, Info.FileName));
        Info.FileName = candidate;
        Info.Ext = QLatin1Char('.') + QFileInfo(candidate).suffix();
        FullPath = full;
        m_workPath = work;
        m_partsPath = parts;
        if (m_growing) m_growing->SetPath(work);
        emit OnSize(this, Info);  // the list shows the new name
        return;
    }
    Info.Log->append(QStringLiteral("The file is %1 by its first bytes, but can not be named %2 (%3)")
                         .arg(container.toUpper(), wanted, QString::fromLocal8Bit(strerror(errno))));
}
