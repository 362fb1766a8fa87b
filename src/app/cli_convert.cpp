/*
 * Implements the convert verb: parses the arguments, takes the media type and Speed Priority from
 * the saved settings unless the options name them, probes the input for the automatic output and
 * input options, and runs them as a one-task queue. Exit codes: 0 when the output was written (its
 * path printed on stdout), 2 for bad usage or an unknown type, 1 for every other failure.
 */
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "app/cli_conversion_run.h"
#include "base/app_paths.h"
#include "convert/av_probe.h"
#include "convert/conversion_profiles.h"
#include "convert/ffmpeg_vcl.h"
#include "media/ffmpeg_exception.h"
#include "shell/settings_store.h"

namespace {

void usage() {
    std::fprintf(
        stderr,
        "usage: zenbrook-cli convert INPUT [--to TYPE] [--speed] [--out DIR] [-v]\n"
        "       zenbrook-cli convert --list\n"
        "  --to     the media type (see --list; any letter case); the Settings page's when left out\n"
        "  --speed  Speed Priority; left out, the Settings page's choice\n"
        "  --out    the folder of the output; left out, the input's folder\n"
        "  -v       show the conversion log\n");
}

// A type's name on the command line: its key without the dot ("ipod", "mp3").
QString typeName(const TMediaType& t) {
    // Drops the key's first character: ".mp3" gives "mp3".
    return t.Key.mid(1);
}

// The key of the type named `name` ("MP3", "mp3", ".mp3" or "MP3 (Audio)"); empty when none.
QString findTypeKey(const QString& name) {
    const QString wanted = name.trimmed().toLower();
    for (const TMediaType& t : MediaTypes())
        if (wanted == typeName(t) || wanted == t.Key || TypeKeyOf(name) == t.Key) return t.Key;
    return QString();
}

}  // namespace

// zenbrook-cli convert: converts a file to one of the media types with the records and the output name
// of the automatic conversion after a download; prints the output's path when it finished.
int RunConvertVerb(const QStringList& args) {
    QString input, typeArg, outDir;
    bool speedFlag = false, verbose = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Prints the types and returns 0 at once, whatever else is on the command line.
        if (a == QLatin1String("--list")) {
            for (const TMediaType& t : MediaTypes())
                std::printf("%-8s %s\n", qPrintable(typeName(t)), qPrintable(t.Label));
            return 0;
        } else if (a == QLatin1String("--to") && i + 1 < args.size()) {
            typeArg = args[++i];
        } else if (a == QLatin1String("--out") && i + 1 < args.size()) {
            outDir = args[++i];
        } else if (a == QLatin1String("--speed")) {
            speedFlag = true;
        } else if (a == QLatin1String("-v")) {
            verbose = true;
        } else if (a.startsWith(QLatin1Char('-')) || !input.isEmpty()) {
            usage();
            return 2;
        } else {
            input = a;
        }
    }
    if (input.isEmpty()) {
        usage();
        return 2;
    }
    TConfigInfo cfg;
    SettingsStore::Load(cfg, AppDir(), false);
    // An empty key here means the --to name matched no type.
    const QString key = typeArg.isEmpty() ? MediaTypeKey(cfg.MediaType) : findTypeKey(typeArg);
    if (key.isEmpty()) {
        std::fprintf(stderr,
                     "zenbrook-cli: unknown type '%s' (zenbrook-cli convert --list shows the types)\n",
                     qPrintable(typeArg));
        return 2;
    }
    // Checked before the libraries load, so a wrong folder fails fast.
    if (!outDir.isEmpty() && !QFileInfo(outDir).isDir()) {
        std::fprintf(stderr, "zenbrook-cli: %s is not a folder\n", qPrintable(outDir));
        return 1;
    }
    // --speed can only turn Speed Priority on; the saved setting otherwise decides.
    const bool speed = speedFlag || cfg.Speed;

    TFFmpegVCL convert;
    if (!PrepareConversion(convert, verbose)) return 1;
    TInputOptions in;
    TOutputOptions out;
    try {
        TAVProbe& probe = convert.Probe();
        if (!probe.LoadFile(input)) {
            std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(probe.LastError()));
            return 1;
        }
        out = MakeAutoOutputOptions(probe, key, speed);
        in = MakeAutoInputOptions(probe, key);
        // Without --out the name from MakeAutoOutputOptions stands; with it, the name is rebuilt
        // in outDir with the type's suffix.
        if (!outDir.isEmpty())
            out.FileName = MakeOutputFileName(input, outDir, OutputNameSuffix(key, out.TargetNorm));
        probe.Close();
    } catch (const FFmpegException& e) {
        std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(e.Message()));
        return 1;
    }
    // A negative index means the input was not added; the short-circuit then skips AddOutputFile.
    const int index = convert.AddInputFile(in.FileName, &in);
    if (index < 0 || !convert.AddOutputFile(index, out.FileName, &out)) {
        std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(convert.LastError()));
        return 1;
    }
    const int code = RunConversionQueue(convert, out.FileName);
    // Only the path goes to stdout; progress and errors stay on stderr.
    if (code == 0) std::printf("%s\n", qPrintable(out.FileName));
    return code;
}
