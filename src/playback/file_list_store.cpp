/*
 * Reads and writes the list file as an IniFile with one section per row. Load turns each section
 * into a TFileRow and checks the row's file on disk. Save gives every row a section name of its
 * own that does not clash without regard to case.
 */
#include "playback/file_list_store.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>

#include "base/file_utils.h"
#include "base/ini_file.h"

namespace {
const QString kFileName = QStringLiteral("FileName");
}  // namespace

QString TFileRow::Path() const {
    return IncludeBackslash(SaveDir) + FileName;
}

namespace FileListStore {

QList<TFileRow> Load(const QString& path, const QString& saveDir, TDamagedFile* damage) {
    QList<TFileRow> rows;
    TDamagedFile found;
    const IniFile ini = LoadOwnIniFile(path, &found);
    if (damage) *damage = found;
    for (const QString& section : ini.sections()) {
        TFileRow row;
        // Without a "FileName" key, the section name is the file name.
        row.FileName = ini.readString(section, kFileName, section);
        row.Type = ini.readString(section, QStringLiteral("Type"), QStringLiteral("FLV"));
        row.SaveDir = ini.readString(section, QStringLiteral("SaveDir"), saveDir);
        // The row's own folder decides: a download saved elsewhere than the save folder stays listed.
        const QFileInfo file(row.Path());
        if (file.isFile()) {
            // Sizes are measured again from disk; the stored "Size" is used only when the folder
            // is out of reach.
            row.Size = FormatMegabytes(file.size());
        } else if (QFileInfo(row.SaveDir).isDir()) {
            continue;  // deleted while the program was away
        } else {
            row.Missing = true;
            row.Size = ini.readString(section, QStringLiteral("Size"));
        }
        rows << row;
    }
    return rows;
}

bool Save(const QString& path, const QList<TFileRow>& rows) {
    IniFile ini;
    QSet<QString> taken;             // case-folded section names
    QHash<QString, int> nextNumber;  // case-folded file name -> the next "/<n>" to try
    taken.reserve(rows.size());
    for (const TFileRow& r : rows) {
        QString section = r.FileName;
        // Example: rows "a.flv", "A.flv", "a.flv" get sections "a.flv", "A.flv/2" and "a.flv/3".
        // The counter is shared per case-folded name, and numbering starts at 2.
        if (taken.contains(section.toCaseFolded())) {
            int& n = nextNumber[r.FileName.toCaseFolded()];
            do {
                section = r.FileName + QLatin1Char('/') + QString::number(std::max(n, 2));
                n = std::max(n, 2) + 1;
            } while (taken.contains(section.toCaseFolded()));
        }
        taken.insert(section.toCaseFolded());
        ini.writeString(section, QStringLiteral("Type"), r.Type);
        ini.writeString(section, QStringLiteral("Size"), r.Size);
        ini.writeString(section, QStringLiteral("SaveDir"), r.SaveDir);
        // The "FileName" key is written only when the section name is not the file name itself.
        if (section != r.FileName) ini.writeString(section, kFileName, r.FileName);
    }
    // An empty list removes the file instead of writing an empty one. This succeeds when the file
    // was already absent.
    if (rows.isEmpty()) return !QFile::exists(path) || QFile::remove(path);
    return ini.saveAs(path);
}

}  // namespace FileListStore
