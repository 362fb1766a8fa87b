// Address helpers on any text, the private-address check among them.
#include "base/text_utils.h"
#include "fuzz_text.h"
#include "shell/check_update.h"
#include "web/address_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = FuzzText(data, size);
    const QString decoded = DecodeUrl(text);
    FUZZ_CHECK(decoded.size() <= text.size());
    FileNameFromUrl(text);
    const QUrl web = TCheckUpdate::WebAddress(text);
    FUZZ_CHECK(web.isEmpty() || web.scheme() == QLatin1String("http") ||
               web.scheme() == QLatin1String("https"));
    // An address text is private or not whatever its spelling; a public place never jumps to a private one.
    const bool isPrivate = IsPrivateAddress(text);
    const TAddressScope scope = EndpointScope(text, 80);
    FUZZ_CHECK(isPrivate == (scope == TAddressScope::Private) ||
               qEnvironmentVariableIsSet("ZENBROOK_PUBLIC_ENDPOINTS"));
    FUZZ_CHECK(!isPrivate || !JumpAllowed(TAddressScope::Public, scope));
    LiteralScope(text);  // no name lookup: any text is judged as written
    return 0;
}
