#pragma once

#include <QList>
#include <QString>

#include "convert/convert_options.h"

struct TDamagedFile;

// The conversions that had no result when the program ended, kept in an INI file of the program folder
// (one section per task, "[Task0]", "[Task1]", ..., with the fields of both option records that differ
// from a fresh record), so that the next start converts them again.
struct TConversionTaskRecord {
    TInputOptions Input;
    TOutputOptions Output;
};

class TConversionTaskFile {
public:
    // Writes the tasks in their order (an empty list leaves an empty file); false when it cannot be saved.
    static bool Save(const QString& path, const QList<TConversionTaskRecord>& tasks);
    // The tasks of the file in their order; none when it is missing. A section without an input file is
    // passed over.
    // A damaged file gives the tasks that could be read; `damage` (when given) says what it held.
    static QList<TConversionTaskRecord> Load(const QString& path, TDamagedFile* damage = nullptr);
};
