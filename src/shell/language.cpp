#include "shell/language.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <sys/stat.h>
#include <ctime>

#include "base/app_paths.h"
#include "base/ini_file.h"

namespace {
QMutex g_lock;  // guards g_path
QString g_path;

// The parsed language file, kept while the file stays the same: reading it at every lookup made each
// row of a long list cost a file parse. The file's identity, size and modification time tell a change.
// Time stamps are coarse (a clock tick): while the file was modified less than kRacySeconds before it was
// read, a rewrite of the same size could keep the stamp, so its bytes are compared at each lookup until
// then. An edit still shows at the next lookup.
constexpr int kRacySeconds = 2;

struct TLanguageCache {
    QString path;
    struct stat st {};
    bool trusted = false;  // read well after its last modification: the stamp alone decides
    QByteArray bytes;
    IniFile ini;
};
QMutex g_cacheLock;  // guards g_cache
TLanguageCache g_cache;

bool sameStamp(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Brings g_cache up to the file at path (described by st).
void refresh(const QString& path, const struct stat& st) {
    if (g_cache.path == path && g_cache.trusted && sameStamp(g_cache.st, st)) return;
    QFile f(path);
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    if (g_cache.path != path || bytes != g_cache.bytes) {
        g_cache.ini.setText(QString::fromUtf8(bytes));
        g_cache.bytes = bytes;
        g_cache.path = path;
    }
    g_cache.st = st;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    g_cache.trusted = now.tv_sec - st.st_mtim.tv_sec > kRacySeconds;
}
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
    return DataDir() + QStringLiteral("Languages/");
}

QString DefaultLanguage(const QString& appDir, const QLocale& locale) {
    const QString name = QLocale::languageToString(locale.language());
    // "C" and unknown locales name no language file.
    if (locale.language() > QLocale::C &&
        QFileInfo(LanguagesDir(appDir) + name + QStringLiteral(".ini")).isFile())
        return name;
    return QStringLiteral("English");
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
    const QString path = LanguageFilePath();
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return def;
    QMutexLocker l(&g_cacheLock);
    refresh(path, st);
    return g_cache.ini.readString(section, key, def);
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
