// Running out of memory must leave before the first report with the result untouched. The
// global operator new of this test program can be told to fail its n-th allocation from now;
// the test fails each allocation of a run in turn until a run gets through.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "test_raster.h"

namespace {
std::atomic<long> gAllocationsUntilFailure{-1};  // negative: never fail
}  // namespace

// The replacements pair malloc with free throughout, which GCC cannot see across the functions.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (gAllocationsUntilFailure.load() >= 0 && gAllocationsUntilFailure.fetch_sub(1) == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

class AllocationFailureTest : public testing::TestWithParam<TReduceImpl> {};

INSTANTIATE_TEST_SUITE_P(Impl, AllocationFailureTest, testing::ValuesIn(AllReduceImpls()),
                         ImplName);

TEST_P(AllocationFailureTest, LeavesBeforeTheFirstReportWithTheResultUntouched) {
    struct TShape {
        int SrcWidth, SrcHeight, DstWidth, DstHeight;
    };
    // A reduction, and a target taller than its source (which takes rows of its own).
    for (const TShape shape : {TShape{7, 5, 3, 2}, TShape{3, 2, 5, 9}}) {
        TRaster src(shape.SrcWidth, shape.SrcHeight);
        for (int y = 0; y < src.Height(); ++y)
            for (int x = 0; x < src.Width(); ++x) src.Set(x, y, Gray(x * 30 + y));
        TRowTable srcRows = src.Rows();
        bool completed = false;
        for (long failAt = 0; !completed; ++failAt) {
            ASSERT_LT(failAt, 1000) << "never completed";
            TRaster dst(shape.DstWidth, shape.DstHeight, 1, 0x77);
            dst.Fill(Bgr(4, 5, 6));
            const std::vector<unsigned char> before = dst.Storage();
            TRowTable dstRows = dst.Rows();
            int reports = 0;
            // Counts without allocating, so only the engine's own allocations are failed.
            const ProgressCallback count{[](void* context, const std::string&) {
                                             ++*static_cast<int*>(context);
                                             return 0;
                                         },
                                         &reports};
            gAllocationsUntilFailure = failAt;
            try {
                GetParam().Run(srcRows, dstRows, shape.SrcWidth, shape.DstWidth, Rgb(1, 1, 1),
                               Rgb(2, 2, 2), count);
                gAllocationsUntilFailure = -1;
                completed = true;
                EXPECT_EQ(reports, shape.SrcHeight + shape.DstHeight);
                EXPECT_NE(dst.Storage(), before);
            } catch (const std::bad_alloc&) {
                gAllocationsUntilFailure = -1;
                EXPECT_EQ(reports, 0) << "allocation " << failAt << " failed after a report";
                EXPECT_EQ(dst.Storage(), before) << "allocation " << failAt;
            }
        }
    }
}

}  // namespace
