/*
 * Finds site profile files in three folders, reads them, and keeps the one in use. locate merges
 * the *.ini files of the built-in resource folder, the data folder's Sites/ and, when given, the
 * program folder's Sites/ into one map keyed by the lowercased file name; later folders replace
 * earlier entries. List and Find then load each entry through check. Use stores a loaded profile
 * in g_current under g_lock, and Current hands out a copy of that pointer, or the built-in Classic
 * profile until Use has succeeded.
 */
#include "search/site_profiles.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <mutex>

#include "base/app_paths.h"

namespace {

// The copy built into the program (data/Sites as a resource).
const QString kBuiltInDir = QStringLiteral(":/zenbrook/Sites/");

// Held only as a shared pointer to const: Current copies it under the lock, so a caller keeps its
// profile alive even after Use replaces it.
std::mutex g_lock;  // guards g_current
std::shared_ptr<const TSiteProfile> g_current;

void addFolder(QMap<QString, TSiteProfileEntry>& found, const QString& dir, bool shipped) {
    const QFileInfoList files =
        QDir(dir).entryInfoList({QStringLiteral("*.ini")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& f : files) {
        const QString id = f.completeBaseName();
        const QString key = id.toLower();  // one profile per file name, whatever its case
        TSiteProfileEntry& e = found[key];
        // A program folder that resolves to the same file already taken from the data folder is
        // skipped, so that file is not marked Overridden; resource paths start with ':' and are
        // never compared.
        if (!shipped && e.Shipped && !e.File.startsWith(QLatin1Char(':')) &&
            QFileInfo(e.File).canonicalFilePath() == f.canonicalFilePath())
            continue;  // the program folder is the data folder (a build tree): the same file
        // Example: Classic.ini in the resource and in the data folder leaves one entry, Shipped,
        // whose File is the data folder's; a classic.ini in the program folder then sets
        // Overridden and takes over Id and File.
        if (shipped) {
            e.Shipped = true;
        } else if (e.Shipped) {
            e.Overridden = true;
        }
        e.Id = id;
        e.File = f.filePath();
    }
}

QMap<QString, TSiteProfileEntry> locate(const QString& appDir) {
    QMap<QString, TSiteProfileEntry> found;
    addFolder(found, kBuiltInDir, true);
    addFolder(found, DataDir() + QStringLiteral("Sites/"), true);
    if (!appDir.isEmpty()) addFolder(found, appDir + QStringLiteral("Sites/"), false);
    return found;
}

void check(TSiteProfileEntry& e) {
    auto p = std::make_shared<TSiteProfile>();
    QString error;
    e.Valid = TSiteProfile::Load(e.File, *p, &error);
    e.Error = error;
    // Profile stays null for an invalid file, and Error holds the loader's reason.
    if (e.Valid) e.Profile = std::move(p);
}

}  // namespace

namespace SiteProfiles {

QString DefaultId() {
    return QStringLiteral("Classic");
}

QList<TSiteProfileEntry> List(const QString& appDir) {
    QList<TSiteProfileEntry> list;
    for (TSiteProfileEntry e : locate(appDir)) {
        check(e);
        list.append(e);
    }
    return list;
}

std::shared_ptr<const TSiteProfile> Find(const QString& id, const QString& appDir, QString* error) {
    const QMap<QString, TSiteProfileEntry> found = locate(appDir);
    const auto it = found.constFind(id.toLower());
    if (it == found.constEnd()) {
        if (error) *error = QStringLiteral("no site profile named '%1'").arg(id);
        return nullptr;
    }
    TSiteProfileEntry e = *it;
    check(e);
    if (error) *error = e.Error;
    return e.Profile;
}

bool Use(const QString& id, const QString& appDir, QString* error) {
    auto p = Find(id.isEmpty() ? DefaultId() : id, appDir, error);
    if (!p) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    g_current = std::move(p);
    return true;
}

std::shared_ptr<const TSiteProfile> BuiltIn() {
    // A function-local static, built once on the first call from any thread; a resource that fails
    // to load ends the program through qFatal.
    static const std::shared_ptr<const TSiteProfile> builtIn = [] {
        auto p = std::make_shared<TSiteProfile>();
        QString error;
        // The resource is compiled from data/Sites, and the tests read it: it cannot fail unseen.
        if (!TSiteProfile::Load(kBuiltInDir + DefaultId() + QStringLiteral(".ini"), *p, &error))
            qFatal("the built-in site profile is unusable: %s", qPrintable(error));
        return std::shared_ptr<const TSiteProfile>(std::move(p));
    }();
    return builtIn;
}

std::shared_ptr<const TSiteProfile> Current() {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_current) return g_current;
    }
    return BuiltIn();
}

}  // namespace SiteProfiles
