// A site profile of any text: read and checked, and when it is taken, used on a page made of the same text.
#include "fuzz_text.h"
#include "search/result_page_parser.h"
#include "search/site_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = FuzzText(data, size);
    auto profile = std::make_shared<TSiteProfile>();
    QString error;
    const bool taken = TSiteProfile::FromText(text, QStringLiteral("Fuzz"), *profile, &error);
    // A refused profile always says why.
    FUZZ_CHECK(taken || !error.isEmpty());
    if (!taken) return 0;
    TResultPageParser parser(text, QStringLiteral("http://127.0.0.1:8080/s?q=1"), profile);
    TParseData record;
    for (int i = 0; i < 1000 && parser.Next(record); ++i) {
    }
    (void)parser.NextPageAddress();
    (void)profile->FindMediaAddress(text, QStringLiteral("http://127.0.0.1:8080/w/1"));
    return 0;
}
