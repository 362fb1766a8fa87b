// Address helpers on any text.
#include "base/text_utils.h"
#include "fuzz_text.h"
#include "shell/check_update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = FuzzText(data, size);
    const QString decoded = DecodeUrl(text);
    FUZZ_CHECK(decoded.size() <= text.size());
    FileNameFromUrl(text);
    const QUrl web = TCheckUpdate::WebAddress(text);
    FUZZ_CHECK(web.isEmpty() || web.scheme() == QLatin1String("http") ||
               web.scheme() == QLatin1String("https"));
    return 0;
}
