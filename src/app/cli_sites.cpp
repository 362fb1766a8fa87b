#include <QStringList>
#include <cstdio>

#include "base/app_paths.h"
#include "search/site_profiles.h"
#include "shell/settings_store.h"

// zenbrook-cli sites: the site profiles this copy knows, one per line: "*" before the one in use, its
// name, file name, base address and file, and the reason for any that cannot be used.
int RunSitesVerb(const QStringList& args) {
    if (!args.isEmpty()) {
        std::fprintf(stderr, "usage: zenbrook-cli sites\n");
        return 2;
    }
    TConfigInfo cfg;
    SettingsStore::Load(cfg, AppDir(), false);
    const auto current = SiteProfiles::Current();
    const QList<TSiteProfileEntry> list = SiteProfiles::List(AppDir());
    for (const TSiteProfileEntry& e : list) {
        const bool inUse = e.Valid && current && e.Id.compare(current->Id, Qt::CaseInsensitive) == 0;
        const QString origin = e.Overridden ? QStringLiteral(" (replaces the shipped one)")
                                            : (e.Shipped ? QStringLiteral(" (shipped)") : QString());
        if (e.Valid)
            std::printf("%s %-16s %-24s %s\n    %s%s\n", inUse ? "*" : " ", qPrintable(e.Id),
                        qPrintable(e.Profile->Name), qPrintable(e.Profile->BaseURL), qPrintable(e.File),
                        qPrintable(origin));
        else
            std::printf("! %-16s error: %s\n    %s%s\n", qPrintable(e.Id), qPrintable(e.Error),
                        qPrintable(e.File), qPrintable(origin));
    }
    if (!cfg.Site.ProfileError.isEmpty())
        std::fprintf(stderr, "zenbrook-cli: the site profile '%s' of config.ini is not used: %s\n",
                     qPrintable(cfg.Site.Profile), qPrintable(cfg.Site.ProfileError));
    return 0;
}
