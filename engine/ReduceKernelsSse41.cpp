// The plain row kernels compiled for SSE4.1, for x86-64 CPUs without AVX2: with SSSE3's byte
// shuffle the compiler vectorises the loops over 3-byte groups, which it cannot for the x86-64
// baseline. This file alone is built with -msse4.1, and nothing in it runs before KernelSets()
// has asked the CPU; as in ReduceKernelsAvx2.cpp, only the table, which is data, has external
// linkage.
#include "ReduceLoops.h"

namespace {

void AcrossSse41(const TAcrossPlan& plan, const unsigned char* src, unsigned char* split,
                 unsigned char* mid) {
    AcrossRow<TPlainOps>(plan, src, split, mid);
}

template <class TAcc>
void DownSse41(const unsigned char* first, std::size_t stride, int rows, int width,
               TColorBytes back, TAcc* acc, unsigned char* scratch, unsigned char* out) {
    DownRow<TPlainOps>(first, stride, rows, width, back, acc, scratch, out);
}

}  // namespace

extern const TRowKernels kSse41KernelTable{"sse41", AcrossSse41, DownSse41<std::uint16_t>,
                                           DownSse41<std::uint32_t>, DownSse41<std::uint64_t>};
