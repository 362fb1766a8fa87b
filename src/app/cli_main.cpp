#include <QCoreApplication>
#include <cstdio>

#include "version.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("zenbrook-cli %s\n", ZB_VERSION_TEXT);
    return 0;
}
