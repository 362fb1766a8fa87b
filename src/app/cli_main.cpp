/*
 * Entry point of the command-line program. The terminal guard goes in before anything is printed.
 * The first argument then picks a verb from the CliVerbs table, that verb's run function gets the
 * remaining arguments, and its return value becomes the exit code.
 */
#include <QCoreApplication>
#include <cstdio>

#include "app/cli_terminal_guard.h"
#include "app/cli_verbs.h"
#include "version.h"

namespace {
void printHelp() {
    std::printf("zenbrook-cli %s - search, download, convert and probe videos without windows\n\n",
                ZB_VERSION_TEXT);
    std::printf("usage: zenbrook-cli VERB [ARGS...]\n\n");
    for (const CliVerb& v : CliVerbs()) std::printf("  %s\n", v.usage);
    std::printf("  --help                  this text\n  --version               the program's version\n");
    std::printf("\nSettings come from config.ini in the program folder ($ZENBROOK_HOME when set).\n");
}
}  // namespace

int main(int argc, char** argv) {
    InstallTerminalGuard();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zenbrook-cli"));
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        printHelp();
        // No arguments at all is misuse and exits with 2, while an explicit help request prints
        // the same text and exits with 0.
        return args.isEmpty() ? 2 : 0;
    }
    if (args[0] == QLatin1String("--version")) {
        std::printf("zenbrook-cli %s\n", ZB_VERSION_TEXT);
        return 0;
    }
    const QString verb = args.takeFirst();
    // Runs before any verb is looked up, even an unknown one.
    PrepareStoredPassword();
    for (const CliVerb& v : CliVerbs())
        if (verb == QLatin1String(v.name)) return v.run(args);
    std::fprintf(stderr, "zenbrook-cli: unknown verb '%s' (see zenbrook-cli --help)\n", qPrintable(verb));
    return 2;
}
