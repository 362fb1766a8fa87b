// The content check of HLS segments on any bytes: it reads nothing outside them, and says why whenever
// it does not take them for media.
#include <QByteArray>

#include "download/hls_segment_check.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString why;
    const THlsContent content = CheckHlsSegment(bytes, &why);
    FUZZ_CHECK((content == THlsContent::Media) == why.isEmpty());
    FUZZ_CHECK(content != THlsContent::Media || !bytes.isEmpty());
    return 0;
}
