/*
 * Checks the inputs of a reduction and formats its progress texts. CheckReduceInputs checks the
 * source's rows and width before the target's, so a bad source is reported first. TPassProgress
 * builds its suffix once and keeps a reference to the caller's callback, so that callback must
 * outlive it.
 */
#include "ReduceInputs.h"

#include <charconv>
#include <climits>
#include <cstddef>
#include <stdexcept>

namespace {

// Enough room that to_chars never fails for a 32-bit int.
constexpr std::size_t kMaxIntDigits = 11;  // "-2147483648"

int CheckedHeight(const TRowTable& rows, const char* which) {
    if (rows.empty())
        throw std::invalid_argument(std::string("ReduceRows: the ") + which + " has no rows");
    // Heights are returned as int, so a longer table is refused.
    if (rows.size() > static_cast<std::size_t>(INT_MAX))
        throw std::invalid_argument(std::string("ReduceRows: the ") + which + " has too many rows");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == nullptr)
            throw std::invalid_argument(std::string("ReduceRows: ") + which + " row " +
                                        std::to_string(i) + " has no address");
    }
    return static_cast<int>(rows.size());
}

void CheckWidth(int width, const char* which) {
    if (width < 1)
        throw std::invalid_argument(std::string("ReduceRows: the ") + which +
                                    " width must be at least 1, not " + std::to_string(width));
}

}  // namespace

TReduceShape CheckReduceInputs(const TRowTable& srcRows, const TRowTable& dstRows, int srcWidth,
                               int dstWidth) {
    TReduceShape shape;
    shape.SrcHeight = CheckedHeight(srcRows, "source");
    CheckWidth(srcWidth, "source");
    shape.DstHeight = CheckedHeight(dstRows, "target");
    CheckWidth(dstWidth, "target");
    shape.SrcWidth = srcWidth;
    shape.DstWidth = dstWidth;
    return shape;
}

TPassProgress::TPassProgress(const ProgressCallback& progress, int rows, const char* unit)
    : FProgress(progress), FSuffix(" / " + std::to_string(rows) + " " + unit) {
    // After this reserve, Report's assign and append stay within capacity.
    FText.reserve(kMaxIntDigits + FSuffix.size());
}

void TPassProgress::Report(int row) {
    if (!FProgress.Function) return;
    char digits[kMaxIntDigits];
    const std::to_chars_result written = std::to_chars(digits, digits + kMaxIntDigits, row);
    // written.ptr ends the digits; row 7 of 12 with unit "rows" gives "7 / 12 rows".
    FText.assign(digits, written.ptr);
    FText += FSuffix;
    FProgress.Function(FProgress.Context, FText);
}
