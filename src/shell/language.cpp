#include "language.h"

#include <QFileInfo>
#include <QMutex>

#include "app_paths.h"
#include "ini_file.h"

namespace {
QMutex g_lock;  // guards g_path
QString g_path;
}  // namespace

void SetLanguageFilePath(const QString& path) {
    QMutexLocker l(&g_lock);
    g_path = path;
}

QString LanguageFilePath() {
    QMutexLocker l(&g_lock);
    return g_path;
}

QString LanguagesDir(const QString& appDir) {
    const QString own = appDir + QStringLiteral("Languages/");
    if (QFileInfo(own).isDir()) return own;
    return ExecutableDir() + QStringLiteral("Languages/");
}

void ChooseLanguage(TConfigInfo& cfg) {
    const QString dir = LanguagesDir(cfg.AppDir);
    QString path = dir + cfg.Language + QStringLiteral(".ini");
    if (!QFileInfo(path).isFile()) {
        cfg.Language = QStringLiteral("English");
        path = dir + QStringLiteral("English.ini");
    }
    cfg.LanguageFile = path;
    SetLanguageFilePath(path);
}

QString LangText(const QString& section, const QString& key, const QString& def) {
    if (section.isEmpty() || key.isEmpty()) return def;
    // Read afresh for every lookup: the file is small, and an edit shows at once.
    const QString path = LanguageFilePath();
    if (path.isEmpty() || !QFileInfo(path).isFile()) return def;
    return IniFile(path).readString(section, key, def);
}

QString LangFontName() {
    return LangText(QStringLiteral("Translation"), QStringLiteral("DefaultFont"), QStringLiteral("Arial"));
}

int LangFontSize() {
    bool ok = false;
    const int n =
        LangText(QStringLiteral("Translation"), QStringLiteral("DefaultFontSize"), QStringLiteral("8"))
            .trimmed()
            .toInt(&ok);
    return ok ? n : 8;
}

int CharsetFromName(const QString& name) {
    static const struct {
        const char* name;
        int value;
    } table[] = {
        {"ANSI_CHARSET", 0},          {"DEFAULT_CHARSET", 1},    {"SYMBOL_CHARSET", 2},
        {"MAC_CHARSET", 77},          {"SHIFTJIS_CHARSET", 128}, {"HANGEUL_CHARSET", 129},
        {"HANGUL_CHARSET", 129},      {"JOHAB_CHARSET", 130},    {"GB2312_CHARSET", 134},
        {"CHINESEBIG5_CHARSET", 136}, {"GREEK_CHARSET", 161},    {"TURKISH_CHARSET", 162},
        {"VIETNAMESE_CHARSET", 163},  {"HEBREW_CHARSET", 177},   {"ARABIC_CHARSET", 178},
        {"BALTIC_CHARSET", 186},      {"RUSSIAN_CHARSET", 204},  {"THAI_CHARSET", 222},
        {"EASTEUROPE_CHARSET", 238},  {"OEM_CHARSET", 255},
    };
    for (const auto& e : table)
        if (name.trimmed().compare(QLatin1String(e.name), Qt::CaseInsensitive) == 0) return e.value;
    return -1;
}

int LangCharset() {
    const QString path = LanguageFilePath();
    if (path.isEmpty() || !QFileInfo(path).isFile()) return DEFAULT_CHARSET;
    const int cs = CharsetFromName(LangText(QStringLiteral("Translation"), QStringLiteral("DefaultCharSet"),
                                            QStringLiteral("ANSI_CHARSET")));
    return cs < 0 ? DEFAULT_CHARSET : cs;
}
