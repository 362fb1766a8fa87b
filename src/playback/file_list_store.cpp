#include "playback/file_list_store.h"

#include <QFile>
#include <QFileInfo>

#include "base/file_utils.h"
#include "base/ini_file.h"

QString TFileRow::Path() const {
    return IncludeBackslash(SaveDir) + FileName;
}

namespace FileListStore {

QList<TFileRow> Load(const QString& path, const QString& saveDir) {
    QList<TFileRow> rows;
    const IniFile ini(path);
    for (const QString& name : ini.sections()) {
        TFileRow row;
        row.FileName = name;
        row.Type = ini.readString(name, QStringLiteral("Type"), QStringLiteral("FLV"));
        row.SaveDir = ini.readString(name, QStringLiteral("SaveDir"), saveDir);
        // The row's own folder decides: a download saved elsewhere than the save folder stays listed.
        const QFileInfo file(row.Path());
        if (file.isFile()) {
            row.Size = FormatMegabytes(file.size());
        } else if (QFileInfo(row.SaveDir).isDir()) {
            continue;  // deleted while the program was away
        } else {
            row.Missing = true;
            row.Size = ini.readString(name, QStringLiteral("Size"));
        }
        rows << row;
    }
    return rows;
}

bool Save(const QString& path, const QList<TFileRow>& rows) {
    IniFile ini;
    for (const TFileRow& r : rows) {
        ini.writeString(r.FileName, QStringLiteral("Type"), r.Type);
        ini.writeString(r.FileName, QStringLiteral("Size"), r.Size);
        ini.writeString(r.FileName, QStringLiteral("SaveDir"), r.SaveDir);
    }
    if (rows.isEmpty()) return !QFile::exists(path) || QFile::remove(path);
    return ini.saveAs(path);
}

}  // namespace FileListStore
