#include "BmpWriter.h"

#include <vector>

namespace {
constexpr std::uint32_t kDotsPerMeter = 3780;  // 96 dots per inch

void Put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

void WriteRows(const TBitmap& bitmap, TStream& stream) {
    const bool indexed = bitmap.GetPixelFormat() == pf8bit;
    const int bits = indexed ? 8 : 24;
    const std::uint32_t colours = indexed ? 256 : 0;
    const std::int64_t rowSize = bitmap.RowSize();
    const std::int64_t imageSize = rowSize * bitmap.GetHeight();
    const std::uint32_t offset = 14 + 40 + colours * 4;
    // The largest bitmap's file (2^28 pixels, 3 bytes each) fits the 32-bit size field.
    const auto fileSize = static_cast<std::uint32_t>(offset + imageSize);

    std::vector<std::uint8_t> head = {'B', 'M'};
    Put32(head, fileSize);
    Put32(head, 0);
    Put32(head, offset);
    Put32(head, 40);
    Put32(head, static_cast<std::uint32_t>(bitmap.GetWidth()));
    Put32(head, static_cast<std::uint32_t>(bitmap.GetHeight()));
    Put16(head, 1);
    Put16(head, static_cast<std::uint32_t>(bits));
    Put32(head, 0);  // uncompressed
    Put32(head, static_cast<std::uint32_t>(imageSize));
    Put32(head, kDotsPerMeter);
    Put32(head, kDotsPerMeter);
    Put32(head, colours);
    Put32(head, 0);
    if (indexed) {
        const TLogPalette* palette = bitmap.GetPalette();
        for (std::uint32_t i = 0; i < colours; ++i) {
            TPaletteEntry e{};
            if (palette && i < palette->Entries.size()) e = palette->Entries[i];
            head.insert(head.end(), {e.peBlue, e.peGreen, e.peRed, 0});
        }
    }
    stream.WriteBuffer(head.data(), static_cast<std::int64_t>(head.size()));
    // A bitmap row is already a BMP row: padded to 4 bytes, blue-green-red or an index.
    for (int y = bitmap.GetHeight() - 1; y >= 0; --y)
        stream.WriteBuffer(bitmap.ScanLine(y), rowSize);
}
}  // namespace

void WriteBmpFile(const TBitmap& bitmap, TStream& stream) {
    const TPixelFormat format = bitmap.GetPixelFormat();
    // As a file that failed to be written: an empty picture has no BMP form.
    if (bitmap.GetEmpty()) throw EWriteError(SWriteError);
    if (format == pf24bit || format == pf8bit) {
        WriteRows(bitmap, stream);
        return;
    }
    TBitmap copy;
    copy.Assign(&bitmap);
    copy.SetPixelFormat(pf24bit);
    WriteRows(copy, stream);
}
