#pragma once

#include <QStringList>

// Each verb of zenbrook-cli lives in its own cli_<verb>.cpp; it receives the arguments after the verb
// and returns the process exit code. Messages go to stdout, failures to stderr.
struct CliVerb {
    const char* name;
    const char* usage;  // one line for --help
    int (*run)(const QStringList& args);
};

// The verbs known to this build, in the order --help lists them.
const QList<CliVerb>& CliVerbs();

// Before any verb runs: a proxy password typed into config.ini by hand is sealed, as the program's own
// Apply does, and a stored one that cannot be opened is mentioned on stderr.
void PrepareStoredPassword();
