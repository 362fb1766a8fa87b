/*
 * Implements the transcode verb. It splits the arguments into two paths and repeated -o/-i engine
 * options, and joins each option list with line feeds into the option text of the input or output
 * record. It copies the vn/an/sn output switches into the output record's flags. It then adds the
 * input and output to the engine and hands the queue to the conversion runner. Argument errors
 * print the usage and return 2; a failed engine setup or a refused file returns 1.
 */
#include <cstdio>

#include "app/cli_conversion_run.h"
#include "convert/ffmpeg_vcl.h"

namespace {
void usage() {
    std::fprintf(stderr,
                 "usage: zenbrook-cli transcode INPUT OUTPUT [-o name=value ...] [-i name=value ...] [-v]\n"
                 "  -o  an engine option for the output (vcodec, acodec, s, r, b, ab, ar, ac, target, ...)\n"
                 "  -i  an engine option for the input (vn, an, ss, f, ...)\n"
                 "  -v  show the conversion log\n");
}
}  // namespace

// zenbrook-cli transcode: converts one file with the engine's options; exit code 0 only for a finished
// output.
int RunTranscodeVerb(const QStringList& args) {
    QStringList positional, outputOptions, inputOptions;
    bool verbose = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // A trailing -o or -i with no value fails this test and reaches the dash branch below, so
        // it prints the usage and returns 2.
        if ((a == QLatin1String("-o") || a == QLatin1String("-i")) && i + 1 < args.size()) {
            (a == QLatin1String("-o") ? outputOptions : inputOptions) << args[++i];
        } else if (a == QLatin1String("-v")) {
            verbose = true;
        } else if (a.startsWith(QLatin1Char('-'))) {
            usage();
            return 2;
        } else {
            positional << a;
        }
    }
    if (positional.size() != 2) {
        usage();
        return 2;
    }
    TFFmpegVCL convert;
    if (!PrepareConversion(convert, verbose)) return 1;
    TInputOptions in;
    in.ExtOptions = inputOptions.join(QLatin1Char('\n'));
    TOutputOptions out;
    out.ExtOptions = outputOptions.join(QLatin1Char('\n'));
    // The record's switches are applied after the option text and always win: carry these over.
    for (const QString& o : outputOptions) {
        // The name is the text before the first '=' and the value is everything after it, so
        // "metadata=a=b" keeps "a=b" as the value.
        const QString name = o.section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = o.section(QLatin1Char('='), 1).trimmed();
        // A bare switch counts as on: "vn" or "vn=" gives an empty value. "vn=0" or "vn=False"
        // turns it off, and any other value, such as "vn=1", turns it on.
        const bool on = value.isEmpty() || (value != QLatin1String("0") &&
                                            value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0);
        if (name == QLatin1String("vn"))
            out.DisableVideo = on;
        else if (name == QLatin1String("an"))
            out.DisableAudio = on;
        else if (name == QLatin1String("sn"))
            out.DisableSubtitle = on;
    }
    // A negative index means the engine refused the input; the engine's own LastError text is
    // printed.
    const int index = convert.AddInputFile(positional[0], &in);
    if (index < 0) {
        std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(convert.LastError()));
        return 1;
    }
    if (!convert.AddOutputFile(index, positional[1], &out)) {
        std::fprintf(stderr, "zenbrook-cli: %s\n", qPrintable(convert.LastError()));
        return 1;
    }

    return RunConversionQueue(convert, positional[1]);
}
