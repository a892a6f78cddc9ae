// Instantiates the row kernels once for the baseline of the target architecture and, on x86-64
// with GCC or Clang, once more for AVX2. The AVX2 functions are chosen only when the CPU
// reports AVX2; the kernels are inlined into them, so nothing compiled for AVX2 is ever shared
// with the baseline code.
#include "ReduceKernels.h"

namespace {

void AcrossPortable(const TAcrossPlan& plan, const unsigned char* src, unsigned char* split,
                    unsigned char* mid) {
    AcrossRow(plan, src, split, mid);
}

template <class TAcc>
void DownPortable(const unsigned char* first, std::size_t stride, int rows, int width,
                  TColorBytes back, TAcc* acc, unsigned char* out) {
    DownRow(first, stride, rows, width, back, acc, out);
}

const TRowKernels kPortable{"portable", AcrossPortable, DownPortable<std::uint16_t>,
                            DownPortable<std::uint32_t>, DownPortable<std::uint64_t>};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VITRANE_AVX2 __attribute__((target("avx2")))

VITRANE_AVX2 void AcrossAvx2(const TAcrossPlan& plan, const unsigned char* src,
                             unsigned char* split, unsigned char* mid) {
    AcrossRow(plan, src, split, mid);
}

VITRANE_AVX2 void Down16Avx2(const unsigned char* first, std::size_t stride, int rows, int width,
                             TColorBytes back, std::uint16_t* acc, unsigned char* out) {
    DownRow(first, stride, rows, width, back, acc, out);
}

VITRANE_AVX2 void Down32Avx2(const unsigned char* first, std::size_t stride, int rows, int width,
                             TColorBytes back, std::uint32_t* acc, unsigned char* out) {
    DownRow(first, stride, rows, width, back, acc, out);
}

VITRANE_AVX2 void Down64Avx2(const unsigned char* first, std::size_t stride, int rows, int width,
                             TColorBytes back, std::uint64_t* acc, unsigned char* out) {
    DownRow(first, stride, rows, width, back, acc, out);
}

const TRowKernels kAvx2{"avx2", AcrossAvx2, Down16Avx2, Down32Avx2, Down64Avx2};
#endif

}  // namespace

const TRowKernels& PortableKernels() {
    return kPortable;
}

const TRowKernels* Avx2Kernels() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool available = __builtin_cpu_supports("avx2");
    return available ? &kAvx2 : nullptr;
#else
    return nullptr;
#endif
}
