// The PNG reader on one thread against the same reader inflating ahead on a second one: every
// input is decoded both ways, with each inflater this build has, and any difference in what a
// caller can see stops the run with both outcomes printed. The threshold for inflating ahead is
// lowered to nothing, so small inputs take the threaded path too. The last input byte picks
// the options as in the PNG read target.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "InflateAhead.h"
#include "PngOutcome.h"
#include "ThreadBudget.h"
#include "ZlibInflate.h"

namespace {
std::string Decode(const std::uint8_t* data, std::size_t size, bool ahead) {
    SetInflateAheadFrom(ahead ? 0 : std::numeric_limits<std::int64_t>::max());
    const TThreadBudgetScope budget(2);
    return DescribePngLoad(data, size);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (std::size_t{1} << 20)) return 0;
    const TInflater savedInflater = CurrentInflater();
    const std::int64_t savedFrom = InflateAheadFrom();
    for (const TInflater inflater : {TInflater::Zlib, TInflater::Isal}) {
        if (!InflaterBuilt(inflater)) continue;
        SelectInflater(inflater);
        const std::string alone = Decode(data, size, false);
        const std::string ahead = Decode(data, size, true);
        if (alone != ahead) {
            std::size_t at = 0;
            while (at < alone.size() && at < ahead.size() && alone[at] == ahead[at]) ++at;
            const std::size_t from =
                alone.rfind('\n', at) == std::string::npos ? 0 : alone.rfind('\n', at);
            std::fprintf(stderr,
                         "%s: one thread and inflating ahead differ after %zu bytes\n"
                         "--- one thread:\n%.600s\n--- ahead:\n%.600s\n",
                         inflater == TInflater::Zlib ? "zlib" : "isal", at, alone.c_str() + from,
                         ahead.c_str() + from);
            std::abort();
        }
    }
    SelectInflater(savedInflater);
    SetInflateAheadFrom(savedFrom);
    return 0;
}
