// The search's result-page reader on any page: records and the next page's address.
#include "fuzz_text.h"
#include "search/result_page_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TResultPageParser parser(FuzzText(data, size), QStringLiteral("http://127.0.0.1:8080"));
    TParseData record;
    int records = 0;
    while (parser.Next(record)) FUZZ_CHECK(++records <= int(size));
    parser.NextPageAddress();
    return 0;
}
