// Names from outside: Content-Disposition lines, titles and file names become plain names in the folder.
#include "base/file_utils.h"
#include "base/text_utils.h"
#include "download/download_job.h"
#include "fuzz_text.h"

namespace {
void checkPlain(const QString& name) {
    FUZZ_CHECK(!name.contains(QLatin1Char('/')) && !name.contains(QChar(0)));
    FUZZ_CHECK(!name.startsWith(QLatin1Char('.')));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = FuzzText(data, size);
    checkPlain(TJob::DispositionFileName(text));
    checkPlain(TJob::SafeFileName(text));
    checkPlain(CleanFileName(text));
    checkPlain(TitleToFileName(text));
    CleanHtmlText(text);
    const int budget = 16 + int(size % 240);
    FitFileName(CleanFileName(text), budget);
    return 0;
}
