// The container sniffer and the naming by container on any bytes and any name.
#include "download/container_sniff.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray head(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString container = SniffContainer(head);
    // Only the first bytes decide: more of the file never changes the answer.
    if (size > size_t(kContainerHeadBytes))
        FUZZ_CHECK(SniffContainer(head.left(kContainerHeadBytes)) == container);
    const QString name = FuzzText(data, qMin<size_t>(size, 64));
    const QString named = NameForContainer(name, container);
    // Naming twice changes nothing more, and a name never becomes empty.
    FUZZ_CHECK(NameForContainer(named, container) == named);
    FUZZ_CHECK(name.isEmpty() || !named.isEmpty());
    FUZZ_CHECK(ContainerOfType(name).isEmpty() ||
               !NameForContainer(QStringLiteral("x.flv"), ContainerOfType(name)).isEmpty());
    return 0;
}
