// Small conveniences shared by the adapter's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Jpeg.h"
#include "Streams.h"

// Clear empties the stream. The write is skipped for an empty vector. The position goes back to 0
// so a following load reads from the first byte.
inline void Fill(TMemoryStream& stream, const std::vector<std::uint8_t>& bytes) {
    stream.Clear();
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
}

inline std::vector<std::uint8_t> BytesOf(TMemoryStream& stream) {
    // Copies the whole stream content whatever the current position is.
    return {stream.Memory(), stream.Memory() + stream.GetSize()};
}

inline void Load(TJPEGImage& jpeg, const std::vector<std::uint8_t>& bytes) {
    TMemoryStream stream;
    Fill(stream, bytes);
    jpeg.LoadFromStream(stream);
}

// The message a codec error with this libjpeg code must carry.
inline std::string CodecError(int code) {
    return "JPEG エラー #" + std::to_string(code);
}

// The largest single-channel difference: (255, 0, 0) against (240, 5, 3) gives 15.
inline int Distance(TColor a, TColor b) {
    return std::max({std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                     std::abs(GetBValue(a) - GetBValue(b))});
}
