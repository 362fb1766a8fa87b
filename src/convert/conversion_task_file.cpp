/*
 * Stores unfinished conversion tasks in an INI file, with one section per task named "Task0",
 * "Task1" and so on. Two tables map key names to member pointers of TInputOptions and
 * TOutputOptions. writeRecord and readRecord walk a table with std::visit, so listing a field in a
 * table is enough to save and load it. Only values that differ from a default-constructed record
 * are written, and a missing key keeps the default, so saving and loading depend on the same
 * defaults.
 */
#include "convert/conversion_task_file.h"

#include <QFile>
#include <variant>

#include "base/ini_file.h"

namespace {

// Every field of the two records by the name it has in the file.
using TInputField = std::variant<QString TInputOptions::*, int32_t TInputOptions::*>;
using TOutputField =
    std::variant<QString TOutputOptions::*, int32_t TOutputOptions::*, uint32_t TOutputOptions::*,
                 float TOutputOptions::*, double TOutputOptions::*, bool TOutputOptions::*>;

struct TNamedInputField {
    const char* name;
    TInputField field;
};
struct TNamedOutputField {
    const char* name;
    TOutputField field;
};

// Input keys carry the "In." prefix because they share a section with the output keys, which use
// the bare member names (output "FileName" versus "In.FileName").
const TNamedInputField kInputFields[] = {
    {"In.FileName", &TInputOptions::FileName},     {"In.FileFormat", &TInputOptions::FileFormat},
    {"In.StartTime", &TInputOptions::StartTime},   {"In.ProgramID", &TInputOptions::ProgramID},
    {"In.ExtOptions", &TInputOptions::ExtOptions},
};

// The key is the member's name turned into a string, so renaming a member changes its key, and
// files written before the rename lose that value.
#define ZB_FIELD(name) \
    { #name, &TOutputOptions::name }
const TNamedOutputField kOutputFields[] = {
    ZB_FIELD(FileName),
    ZB_FIELD(FileFormat),
    ZB_FIELD(PacketSize),
    ZB_FIELD(MuxRate),
    ZB_FIELD(MuxDelay),
    ZB_FIELD(MuxPreload),
    ZB_FIELD(AudioCodec),
    ZB_FIELD(DisableAudio),
    ZB_FIELD(AudioVolume),
    ZB_FIELD(AudioChannels),
    ZB_FIELD(AudioSampleRate),
    ZB_FIELD(AudioBitrate),
    ZB_FIELD(AudioBitrateTolerance),
    ZB_FIELD(AudioLanguage),
    ZB_FIELD(AudioSyncMethod),
    ZB_FIELD(AudioTag),
    ZB_FIELD(VideoCodec),
    ZB_FIELD(DisableVideo),
    ZB_FIELD(FrameRate),
    ZB_FIELD(FrameSize),
    ZB_FIELD(FrameAspectRatio),
    ZB_FIELD(CropTop),
    ZB_FIELD(CropBottom),
    ZB_FIELD(CropLeft),
    ZB_FIELD(CropRight),
    ZB_FIELD(PadTop),
    ZB_FIELD(PadBottom),
    ZB_FIELD(PadLeft),
    ZB_FIELD(PadRight),
    ZB_FIELD(PadColor),
    ZB_FIELD(GOPSize),
    ZB_FIELD(VideoBitrate),
    ZB_FIELD(VideoMaxRate),
    ZB_FIELD(VideoMinRate),
    ZB_FIELD(VideoBitrateTolerance),
    ZB_FIELD(VideoBufSize),
    ZB_FIELD(VideoSyncMethod),
    ZB_FIELD(VideoTag),
    ZB_FIELD(VideoFilters),
    ZB_FIELD(DisableSubtitle),
    ZB_FIELD(SubtitleLanguage),
    ZB_FIELD(CopyTimestamp),
    ZB_FIELD(StartTime),
    ZB_FIELD(RecordingTime),
    ZB_FIELD(Timestamp),
    ZB_FIELD(Year),
    ZB_FIELD(Track),
    ZB_FIELD(Title),
    ZB_FIELD(Author),
    ZB_FIELD(RightsText),
    ZB_FIELD(Comment),
    ZB_FIELD(Album),
    ZB_FIELD(Genre),
    ZB_FIELD(TargetType),
    ZB_FIELD(TargetNorm),
    ZB_FIELD(TargetDefaultNorm),
    ZB_FIELD(CustomHook),
    ZB_FIELD(BeforeHook),
    ZB_FIELD(HookTimeRanges),
    ZB_FIELD(ExtOptions),
};
#undef ZB_FIELD

// A value keeps its line breaks, backslashes and outer blanks through the file's one-line values.
QString escaped(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char(' ') && (i == 0 || i == s.size() - 1))
            out += QLatin1String("\\s");
        else
            out += c;
    }
    return out;
}

QString unescaped(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (s[i] != QLatin1Char('\\') || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const QChar c = s[++i];
        // Any other escaped character is taken literally, so "\\" reads back as one backslash.
        out += c == QLatin1Char('n')   ? QChar('\n')
               : c == QLatin1Char('r') ? QChar('\r')
               : c == QLatin1Char('s') ? QChar(' ')
                                       : c;
    }
    return out;
}

template <typename T>
QString fieldText(const T& v) {
    if constexpr (std::is_same_v<T, QString>)
        return escaped(v);
    else if constexpr (std::is_same_v<T, bool>)
        return v ? QStringLiteral("1") : QStringLiteral("0");
    else if constexpr (std::is_floating_point_v<T>)
        return QString::number(v, 'g', 17);
    else
        return QString::number(v);
}

template <typename T>
void readField(T& v, const QString& text) {
    // Text that does not parse leaves the field at the value it had, which is the record's
    // default.
    bool ok = true;
    if constexpr (std::is_same_v<T, QString>) {
        v = unescaped(text);
    } else if constexpr (std::is_same_v<T, bool>) {
        const int n = text.toInt(&ok);
        if (ok) v = n != 0;
    } else if constexpr (std::is_floating_point_v<T>) {
        const double d = text.toDouble(&ok);
        if (ok) v = T(d);
    } else if constexpr (std::is_unsigned_v<T>) {
        const uint n = text.toUInt(&ok);
        if (ok) v = T(n);
    } else {
        const int n = text.toInt(&ok);
        if (ok) v = T(n);
    }
}

// Writes the fields of `record` that differ from a fresh record; reads them back.
template <typename Record, typename Table>
void writeRecord(IniFile& ini, const QString& section, const Record& record, const Table& table) {
    // A default-constructed record gives the values that need not be written.
    const Record fresh;
    for (const auto& f : table)
        std::visit(
            [&](auto member) {
                if (record.*member != fresh.*member)
                    ini.writeString(section, QLatin1String(f.name), fieldText(record.*member));
            },
            f.field);
}

template <typename Record, typename Table>
void readRecord(const IniFile& ini, const QString& section, Record& record, const Table& table) {
    for (const auto& f : table) {
        const QString key = QLatin1String(f.name);
        if (!ini.valueExists(section, key)) continue;
        const QString text = ini.readString(section, key);
        std::visit([&](auto member) { readField(record.*member, text); }, f.field);
    }
}

}  // namespace

bool TConversionTaskFile::Save(const QString& path, const QList<TConversionTaskRecord>& tasks) {
    IniFile ini;
    for (int i = 0; i < tasks.size(); ++i) {
        const QString section = QStringLiteral("Task%1").arg(i);
        writeRecord(ini, section, tasks[i].Input, kInputFields);
        writeRecord(ini, section, tasks[i].Output, kOutputFields);
    }
    // The result is only whether saveAs succeeded.
    return ini.saveAs(path);
}

QList<TConversionTaskRecord> TConversionTaskFile::Load(const QString& path, TDamagedFile* damage) {
    QList<TConversionTaskRecord> tasks;
    TDamagedFile found;
    // The report is cleared first, so a missing file shows no damage.
    if (damage) *damage = found;
    if (!QFile::exists(path)) return tasks;
    const IniFile ini = LoadOwnIniFile(path, &found);
    if (damage) *damage = found;
    for (const QString& section : ini.sections()) {
        // A section with an empty name holds no task and is skipped.
        if (section.isEmpty()) continue;
        TConversionTaskRecord t;
        readRecord(ini, section, t.Input, kInputFields);
        readRecord(ini, section, t.Output, kOutputFields);
        // A section without an input file name is dropped.
        if (!t.Input.FileName.isEmpty()) tasks << t;
    }
    return tasks;
}
