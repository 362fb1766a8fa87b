/*
 * Runs the search verb. The keywords and options are parsed, then the settings and the site
 * profile are resolved, and a TSearchService runs inside a local event loop. Rows inserted into
 * its result model are printed to stdout as they arrive, while page progress and the final summary
 * go to stderr. Done or a termination signal quits the loop. The search threads are then stopped
 * within a time limit, and a search that will not stop ends the process at once.
 */
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>

#include "base/app_paths.h"
#include "base/ini_file.h"
#include "search/parse_url_thread.h"
#include "search/search_keywords.h"
#include "search/search_service.h"
#include "search/site_profiles.h"
#include "shell/language.h"
#include "shell/settings_store.h"
#include "shell/unix_signal_watcher.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: zenbrook-cli search KEYWORDS... [--pages N] [--json] [--site NAME]\n");
    return 2;
}

// With --json each record is one compact JSON object per line. Otherwise it is a three-line block:
// the title, then the duration, views and date, then the play address.
void printRecord(const TParseData& d, int pageNo, bool json) {
    if (json) {
        const QJsonObject o{{"page", pageNo},         {"title", d.Title}, {"description", d.Description},
                            {"duration", d.Duration}, {"views", d.Views}, {"added", d.AddedDate},
                            {"url", d.PlayURL}};
        std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    } else {
        std::printf("%s\n    %s | %s views | added %s\n    %s\n", qPrintable(d.Title), qPrintable(d.Duration),
                    qPrintable(d.Views), qPrintable(d.AddedDate), qPrintable(d.PlayURL));
    }
}

}  // namespace

// zenbrook-cli search: runs the program's search against the configured site and prints the results of
// each page as they arrive (an address found on two pages once). Progress goes to stderr, results to stdout.
int RunSearchVerb(const QStringList& args) {
    QStringList words;
    bool json = false;
    // -1 keeps the page count from config.ini; --pages with a missing, non-numeric or below-1
    // value is a usage error.
    int pages = -1;
    QString site;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--json")) {
            json = true;
        } else if (args[i] == QLatin1String("--site")) {
            if (i + 1 >= args.size()) return usage();
            site = args[++i];
        } else if (args[i] == QLatin1String("--pages")) {
            bool ok = false;
            pages = i + 1 < args.size() ? args[++i].toInt(&ok) : 0;
            if (!ok || pages < 1) return usage();
        } else {
            // Any other word, even one starting with dashes, is taken as a keyword.
            words << args[i];
        }
    }
    // The words are joined with single spaces before encoding, and an empty encoded text is
    // treated as a usage error.
    const QString encoded = EncodeKeywords(words.join(QLatin1Char(' ')));
    if (encoded.isEmpty()) return usage();

    TConfigInfo cfg;
    SettingsStore::Load(cfg, AppDir(), false);
    // The language is chosen here so that the LangText lines below come out in it.
    ChooseLanguage(cfg);
    if (pages > 0) cfg.MaxPage = pages;
    // --site: that profile, with its own address unless config.ini names one.
    std::shared_ptr<const TSiteProfile> profile = SiteProfiles::Current();
    if (!site.isEmpty()) {
        QString error;
        profile = SiteProfiles::Find(site, AppDir(), &error);
        if (!profile) {
            std::fprintf(stderr, "zenbrook-cli: site profile %s: %s\n", qPrintable(site), qPrintable(error));
            return 1;
        }
        // The profile's address replaces BaseURL only when config.ini has no [Site] BaseURL key,
        // so an address written there wins over the profile's.
        if (!IniFile(SettingsStore::ConfigPath(AppDir()))
                 .valueExists(QStringLiteral("Site"), QStringLiteral("BaseURL")))
            cfg.Site.BaseURL = profile->BaseURL;
    } else if (!cfg.Site.ProfileError.isEmpty()) {
        std::fprintf(stderr, "zenbrook-cli: the site profile '%s' is not used (%s); searching with '%s'\n",
                     qPrintable(cfg.Site.Profile), qPrintable(cfg.Site.ProfileError),
                     qPrintable(profile->Id));
    }
    if (cfg.Site.BaseURL.isEmpty()) {
        std::fprintf(stderr, "zenbrook-cli: no video site is configured (config.ini, [Site] BaseURL)\n");
        return 1;
    }

    const QString m = QStringLiteral("Message");
    TSearchService search;
    TSearchResultModel* results = search.Results();
    QEventLoop loop;
    int exitCode = 0;
    // Each page's new rows arrive together; they are printed together, with one flush.
    QObject::connect(results, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) {
                         // Every row of one insertion is labelled with the page number the service
                         // holds when the rows arrive.
                         for (int row = first; row <= last; ++row)
                             printRecord(results->Record(row), search.PageNo(), json);
                         std::fflush(stdout);
                     });
    QObject::connect(&search, &TSearchService::PageStarted, [&](int page) {
        std::fprintf(stderr, "%s %d\n",
                     qPrintable(LangText(m, QStringLiteral("GetResult"),
                                         QStringLiteral("Getting search result: Page"))),
                     page);
    });
    // Done ends the loop either way; a failure sets exit code 1 and also prints the site address
    // in use and the config file where it is set.
    QObject::connect(&search, &TSearchService::Done, [&](int state, const QString& error) {
        if (state == TParseURLThread::stFailed) {
            std::fprintf(stderr, "zenbrook-cli: %s%s\n",
                         qPrintable(LangText(m, QStringLiteral("SearchFailure"),
                                             QStringLiteral("Can not get search result, error message:"))),
                         qPrintable(error));
            std::fprintf(stderr, "  (video site %s: [Site] BaseURL in %s)\n", qPrintable(cfg.Site.BaseURL),
                         qPrintable(SettingsStore::ConfigPath(AppDir())));
            exitCode = 1;
        } else {
            std::fprintf(stderr, "%s: %d result(s)\n",
                         qPrintable(LangText(m, QStringLiteral("Completed"), QStringLiteral("Completed"))),
                         results->rowCount());
        }
        loop.quit();
    });
    TUnixSignalWatcher watcher;
    // A termination request quits the loop with code 130, which also cuts the stopping time
    // allowed below from 30 s to 3 s.
    QObject::connect(&watcher, &TUnixSignalWatcher::terminationRequested, [&](int) {
        std::fprintf(stderr, "%s\n",
                     qPrintable(LangText(m, QStringLiteral("Cancelling"), QStringLiteral("Cancelling.."))));
        exitCode = 130;
        loop.quit();
    });
    if (!search.Start(cfg.Site.BaseURL, encoded, cfg.MaxPage, cfg.TimeOut, cfg.Proxy, profile)) {
        std::fprintf(stderr, "zenbrook-cli: the search could not start\n");
        return 1;
    }
    loop.exec();
    // std::_Exit skips destructors and stdio flushing, hence the manual flush of stderr first; an
    // exit code of 0 is turned into 1 there.
    if (!search.StopAll(exitCode == 130 ? 3000 : 30000)) {
        std::fprintf(stderr, "zenbrook-cli: the search did not stop\n");
        std::fflush(stderr);
        std::_Exit(exitCode ? exitCode : 1);
    }
    return exitCode;
}
