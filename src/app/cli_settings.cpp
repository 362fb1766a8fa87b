#include <QStringList>
#include <cstdio>

int RunSettingsVerb(const QStringList&) {
    std::printf("settings: not available yet\n");
    return 1;
}
