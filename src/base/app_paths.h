#pragma once

#include <QString>

// The program folder ("AppDir"), with a trailing "/": $ZENBROOK_HOME when set; else the folder of the
// executable when it is writable and the program is not installed (a build tree or a portable copy);
// else $XDG_DATA_HOME/zenbrook/ (created). Everything the program keeps (config.ini, task.cfg,
// FileList.cfg, Videos/) lives there.
QString AppDir();

// The folder of the executable itself, with a trailing "/".
QString ExecutableDir();

// The folder of the data shipped with the program (Languages/, Help.html, complete.wav), with a trailing
// "/": <prefix>/share/zenbrook/ for an installed program (executable in <prefix>/bin), else the folder of
// the executable, where the build copies them.
QString DataDir();
