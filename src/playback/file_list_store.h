#pragma once

#include <QList>
#include <QString>

// One row of the files and play list.
struct TFileRow {
    QString FileName;      // name without folder
    QString Type;          // "FLV" for downloads, the extension for conversions
    QString Size;          // "3.52 MB"
    QString SaveDir;       // the folder that holds the file
    bool Missing = false;  // the folder cannot be reached (a disk not mounted): Size is as last stored

    // SaveDir with a trailing "/" followed by FileName.
    QString Path() const;
};

// FileList.cfg: one section per row, named by the file name, with "Type", "Size" and "SaveDir".
namespace FileListStore {

// The rows of the file, in file order, with their sizes measured again. A row without "SaveDir" lives
// in saveDir. A row whose file is gone from a folder that is there is dropped; a row whose folder cannot
// be reached is kept (Missing) with its stored size, so one session without a disk loses nothing. A
// missing list file gives no rows.
QList<TFileRow> Load(const QString& path, const QString& saveDir);

// Replaces the file with the rows, in order (two rows of one name share a section; the later wins).
bool Save(const QString& path, const QList<TFileRow>& rows);

}  // namespace FileListStore
