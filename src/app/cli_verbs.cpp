/*
 * Holds the table of zenbrook-cli verbs. Each entry pairs a verb's name and its one-line usage
 * text for --help with the function that runs it. The entry points are declared here so the table
 * can point at them. The list is built on the first call, and every later call returns a reference
 * to the same list.
 */
#include "app/cli_verbs.h"

// Verb entry points, one per cli_<verb>.cpp.
int RunSettingsVerb(const QStringList& args);
int RunSearchVerb(const QStringList& args);
int RunProbeVerb(const QStringList& args);
int RunDownloadVerb(const QStringList& args);
int RunTranscodeVerb(const QStringList& args);
int RunConvertVerb(const QStringList& args);
int RunPlayVerb(const QStringList& args);
int RunSitesVerb(const QStringList& args);

const QList<CliVerb>& CliVerbs() {
    // A function-local static is initialised once, thread-safely, and lives until the program
    // ends, so the returned reference stays valid. Its order is the --help order, which differs
    // from the order of the declarations above.
    static const QList<CliVerb> verbs = {
        {"settings", "settings                print the effective settings of config.ini", RunSettingsVerb},
        {"download",
         "download ADDRESS [--dir DIR] [--name NAME] [--play [--stats] [--start S]]  download a watch page's "
         "video or a file (Ctrl-C: stop, run again to continue)",
         RunDownloadVerb},
        {"search",
         "search KEYWORDS... [--pages N] [--json] [--site NAME]  search the video site, one result per line",
         RunSearchVerb},
        {"sites",
         "sites                   list the site profiles (* the one in use, ! one that cannot be used)",
         RunSitesVerb},
        {"probe", "probe FILE              describe a media file: container, streams, tags", RunProbeVerb},
        {"transcode", "transcode IN OUT [-o name=value ...] [-i name=value ...] [-v]  convert a media file",
         RunTranscodeVerb},
        {"convert",
         "convert IN [--to TYPE] [--speed] [--out DIR] | --list  convert to a device or audio type as after "
         "a download",
         RunConvertVerb},
        {"play",
         "play FILE [--seconds N] [--no-video] [--stats] [--size WxH] [--start S] [-v]  play a file without "
         "a window (pictures dropped)",
         RunPlayVerb},
    };
    return verbs;
}
