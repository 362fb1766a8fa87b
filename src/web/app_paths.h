#pragma once

#include <QString>

// The program folder ("AppDir"), with a trailing "/": $ZENBROOK_HOME when set; else the folder of the
// executable when it is writable; else $XDG_DATA_HOME/zenbrook/ (created). Everything the program keeps
// (config.ini, task.cfg, FileList.cfg, Languages/, Videos/) lives there.
QString AppDir();

// The folder of the executable itself, with a trailing "/" (bundled data: Languages/, Help.html).
QString ExecutableDir();
