// The two inflaters of the PNG reader side by side: every input is decoded once through zlib
// and once through ISA-L, and any difference in what a caller can see (pixels and padding of
// the picture and its alpha bitmap, palette, transparency, metadata, the error text, the
// progress reports, where the stream was left) stops the run with both outcomes printed. The
// last input byte picks the options as in the PNG read target. In a build without ISA-L both
// runs use zlib, and the target checks only that decoding does not crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PngOutcome.h"
#include "ZlibInflate.h"
#include "ZudPng.h"

namespace {
void Report(const std::string& zlib, const std::string& isal) {
    std::size_t at = 0;
    while (at < zlib.size() && at < isal.size() && zlib[at] == isal[at]) ++at;
    const std::size_t from = zlib.rfind('\n', at) == std::string::npos ? 0 : zlib.rfind('\n', at);
    std::fprintf(stderr,
                 "inflaters differ after %zu bytes of their outcomes\n--- zlib:\n%.600s\n"
                 "--- isal:\n%.600s\n",
                 at, zlib.c_str() + from, isal.c_str() + from);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (std::size_t{1} << 20)) return 0;
    const TInflater saved = CurrentInflater();
    SelectInflater(TInflater::Zlib);
    const std::string zlib = DescribePngLoad(data, size);
    SelectInflater(TInflater::Isal);
    const std::string isal = DescribePngLoad(data, size);
    SelectInflater(saved);
    if (zlib != isal) {
        Report(zlib, isal);
        std::abort();
    }
    return 0;
}
