/*
 * Filters one PNG row, either with a fixed filter or adaptively. The adaptive path scores the None
 * row first, then each other filter, using RowScore, and keeps the best. FilterRow writes the type
 * byte and the filtered bytes. RowScore builds a byte histogram and rewards few distinct values
 * and counts gathered on a few of them. FilterLine picks by info.FilterType and swaps OutputRow
 * with CandidateRow whenever a candidate wins, so no row is copied.
 */
#include "Filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Paeth.h"

namespace {
// Differences wrap modulo 256, as the format stores them.
std::uint8_t Low8(int v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

}  // namespace

void FilterRow(TZUDRowFilter type, std::span<const std::uint8_t> cur,
               std::span<const std::uint8_t> prev, int bpp, std::span<std::uint8_t> out) {
    const std::size_t n = cur.size();
    const auto step = static_cast<std::size_t>(bpp);
    const std::uint8_t* c = cur.data();
    const std::uint8_t* p = prev.data();
    std::uint8_t* o = out.data() + 1;
    out[0] = type;
    // The first bpp bytes have no left neighbour; the min keeps a row shorter than bpp in range.
    const std::size_t head = std::min(step, n);
    switch (type) {
        case rfSub:
            std::memcpy(o, c, head);
            for (std::size_t i = step; i < n; ++i) o[i] = Low8(c[i] - c[i - step]);
            break;
        case rfUp:
            for (std::size_t i = 0; i < n; ++i) o[i] = Low8(c[i] - p[i]);
            break;
        case rfAverage:
            for (std::size_t i = 0; i < head; ++i) o[i] = Low8(c[i] - (p[i] >> 1));
            // Example: byte 100 with 50 on the left and 30 above predicts 40 and stores 60.
            for (std::size_t i = step; i < n; ++i) o[i] = Low8(c[i] - ((c[i - step] + p[i]) >> 1));
            break;
        case rfPaeth:
            // With nothing to the left the predictor is the byte above.
            for (std::size_t i = 0; i < head; ++i) o[i] = Low8(c[i] - p[i]);
            for (std::size_t i = step; i < n; ++i)
                o[i] = Low8(c[i] - Paeth(c[i - step], p[i], p[i - step]));
            break;
        default:
            // The encoder may have built the row in place already (see WriteImage).
            if (o != c) std::memcpy(o, c, n);
            break;
    }
}

std::int64_t RowScore(std::span<const std::uint8_t> row, int pixelBits,
                      std::span<std::uint32_t, 256> histogram) {
    // Four partial counts: flat rows repeat one value, and a single table would make every
    // increment wait for the one before it.
    std::uint32_t part[4][256] = {};
    const std::uint8_t* p = row.data();
    const std::size_t size = row.size();
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++part[0][p[i]];
        ++part[1][p[i + 1]];
        ++part[2][p[i + 2]];
        ++part[3][p[i + 3]];
    }
    for (; i < size; ++i) ++part[0][p[i]];
    for (std::size_t v = 0; v < 256; ++v)
        histogram[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
    int distinct = 0;
    // The three largest counts, t1 the highest; a count equal to one already held pushes the older
    // value down.
    std::uint32_t t1 = 0, t2 = 0, t3 = 0;
    for (const std::uint32_t count : histogram) {
        if (count == 0) continue;
        ++distinct;
        if (count >= t1) {
            t3 = t2;
            t2 = t1;
            t1 = count;
        } else if (count >= t2) {
            t3 = t2;
            t2 = count;
        } else if (count >= t3) {
            t3 = count;
        }
    }
    const auto n = static_cast<double>(row.size());
    if (distinct <= 8 || static_cast<double>(t1) * 100.0 >= 90.0 * n) return -1;
    // Fewer distinct values give a larger spread: a 1001-byte row with 20 distinct values gives
    // 1001 / 1.5 / 20 ≈ 33.4, so 33366 before the share of the top counts is added.
    const double spread = n / 1.5 / distinct;
    // Rows of pixels below 8 bits weigh the spread more and count only the two most common values.
    if (pixelBits < 8) return static_cast<std::int64_t>(spread * 1500.0 + (t1 + t2) / n * 1000.0);
    return static_cast<std::int64_t>(spread * 1000.0 +
                                     (static_cast<double>(t1) + t2 + t3) / n * 1000.0);
}

void FilterLine(TZUDPNGInfo& info) {
    const auto n = static_cast<std::size_t>(info.RowBytes - 1);
    // Pixels below 8 bits still look back one byte: 4 bits give 1, 24 give 3, 48 give 6.
    const int bpp = std::max(1, (info.PixelBits + 7) / 8);
    const std::span<const std::uint8_t> cur(info.CurRow, n), prev(info.PrevRow, n);
    auto filterInto = [&](std::uint8_t* dest, TZUDRowFilter type) {
        FilterRow(type, cur, prev, bpp, std::span(dest, n + 1));
    };
    const auto fixed = static_cast<TZUDPNGFilterType>(info.FilterType);
    switch (fixed) {
        case TZUDPNGFilterType::gpfSub:
            filterInto(info.OutputRow, rfSub);
            return;
        case TZUDPNGFilterType::gpfUp:
            filterInto(info.OutputRow, rfUp);
            return;
        case TZUDPNGFilterType::gpfAvg:
            filterInto(info.OutputRow, rfAverage);
            return;
        case TZUDPNGFilterType::gpfPaeth:
            filterInto(info.OutputRow, rfPaeth);
            return;
        case TZUDPNGFilterType::gpfJust:
            break;
        default:
            filterInto(info.OutputRow, rfNone);
            return;
    }

    const std::span<std::uint32_t, 256> histogram(info.Histogram, 256);
    filterInto(info.OutputRow, rfNone);
    std::int64_t best = RowScore(std::span(info.OutputRow, n + 1), info.PixelBits, histogram);
    // The None row is the baseline; a flat None row is kept at once, and 4-bit sources always keep
    // None.
    if (best == -1 || info.SourceBitCount == 4) return;
    // Palette and gray rows favour None: a filtered index rarely predicts the next one.
    if (info.SourceBitCount == 1 || info.SourceBitCount == 8) best *= 2;
    // A later filter wins only with a strictly higher score, so ties keep the earlier one.
    for (const TZUDRowFilter type : {rfSub, rfUp, rfAverage, rfPaeth}) {
        filterInto(info.CandidateRow, type);
        const std::int64_t score =
            RowScore(std::span(info.CandidateRow, n + 1), info.PixelBits, histogram);
        if (score == -1) {
            // Swapping the pointers makes the candidate buffer the output and the old output the
            // next scratch, so callers must read info.OutputRow after the call.
            std::swap(info.OutputRow, info.CandidateRow);
            return;
        }
        if (score > best) {
            std::swap(info.OutputRow, info.CandidateRow);
            best = score;
        }
    }
}
