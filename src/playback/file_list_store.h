#pragma once

#include <QList>
#include <QString>

#include "base/ini_file.h"

// One row of the files and play list.
struct TFileRow {
    QString FileName;          // name without folder
    QString Type;              // "FLV" for downloads, the extension for conversions
    QString Size;              // "3.52 MB"
    QString SaveDir;           // the folder that holds the file
    bool Missing = false;      // the folder cannot be reached (a disk not mounted): Size is as last stored
    bool Downloading = false;  // the file is still arriving: listed, but not kept in the list file

    // SaveDir with a trailing "/" followed by FileName.
    QString Path() const;
};

// FileList.cfg: one section per row, in list order, with "Type", "Size" and "SaveDir". A section is named
// by the row's file name, which is how every build has read it. Section names compare without regard to
// case, so a row whose name is taken already (the same name in another folder, or one differing only in
// case) gets the section "<file name>/<n>" and keeps its name in the key "FileName": no file name holds a
// "/", so such a section never names a file by mistake, and an older build merely leaves that row out.
namespace FileListStore {

// The rows of the file, in file order, with their sizes measured again. A row without "SaveDir" lives
// in saveDir. A row whose file is gone from a folder that is there is dropped; a row whose folder cannot
// be reached is kept (Missing) with its stored size, so one session without a disk loses nothing. A
// missing list file gives no rows.
// A damaged file gives the rows that could be read; `damage` (when given) says what it held.
QList<TFileRow> Load(const QString& path, const QString& saveDir, TDamagedFile* damage = nullptr);

// Replaces the file with the rows, in order; every row keeps a section of its own.
bool Save(const QString& path, const QList<TFileRow>& rows);

}  // namespace FileListStore
