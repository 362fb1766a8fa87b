// The video any page declares: meta tags, video and source elements, JSON-LD of any shape.
#include "base/page_address.h"
#include "download/embedded_video.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TEmbeddedVideo v =
        FindEmbeddedVideo(FuzzText(data, size), QStringLiteral("http://127.0.0.1:8080/a/b"));
    // Only web addresses are ever handed on.
    FUZZ_CHECK(v.Address.isEmpty() || IsWebAddress(v.Address));
    return 0;
}
