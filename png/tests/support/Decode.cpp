/*
 * Runs the optional setup on a new TZUDPNG, then loads the bytes from a TBytesStream when
 * buffered, or otherwise from a TMemoryStream rewound to 0. Only an EZUDPNG is caught into Error,
 * and the stream position is recorded either way.
 */
#include "support/Decode.h"

TDecoded DecodePng(const TBytes& bytes, bool buffered, const std::function<void(TZUDPNG&)>& setup) {
    TDecoded r;
    if (setup) setup(*r.Png);
    auto run = [&](TStream& stream) {
        try {
            r.Png->LoadFromStream(stream);
        } catch (const EZUDPNG& e) {
            r.Error = e.what();
        }
        r.EndPos = stream.GetPosition();
    };
    if (buffered) {
        TBytesStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        run(stream);
    } else {
        TMemoryStream stream;
        stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        stream.SetPosition(0);
        run(stream);
    }
    return r;
}
