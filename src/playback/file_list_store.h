#pragma once

#include <QList>
#include <QString>

// One row of the files and play list.
struct TFileRow {
    QString FileName;  // name without folder
    QString Type;      // "FLV" for downloads, the extension for conversions
    QString Size;      // "3.52 MB"
    QString SaveDir;   // the folder that holds the file

    // SaveDir with a trailing "/" followed by FileName.
    QString Path() const;
};

// FileList.cfg: one section per row, named by the file name, with "Type", "Size" and "SaveDir".
namespace FileListStore {

// The rows of the file whose files still exist, in file order, with their sizes measured again. A row
// without "SaveDir" lives in saveDir. A missing file gives no rows.
QList<TFileRow> Load(const QString& path, const QString& saveDir);

// Replaces the file with the rows, in order (two rows of one name share a section; the later wins).
bool Save(const QString& path, const QList<TFileRow>& rows);

}  // namespace FileListStore
