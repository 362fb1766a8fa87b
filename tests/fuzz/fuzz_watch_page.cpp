// The address resolver's pattern on any watch page.
#include "download/download_job.h"
#include "download/get_down_url_thread.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TGetDownURLThread::FindDownURL(FuzzText(data, size), TJob::DownPattern);
    return 0;
}
