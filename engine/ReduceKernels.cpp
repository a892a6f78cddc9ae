// The row kernels compiled for any CPU of the target architecture, and the choice between them
// and the AVX2 ones.
#include "ReduceKernels.h"

#include "ReduceLoops.h"

namespace {

void AcrossPortable(const TAcrossPlan& plan, const unsigned char* src, unsigned char* split,
                    unsigned char* mid) {
    AcrossRow<TPlainOps>(plan, src, split, mid);
}

template <class TAcc>
void DownPortable(const unsigned char* first, std::size_t stride, int rows, int width,
                  TColorBytes back, TAcc* acc, unsigned char* scratch, unsigned char* out) {
    DownRow<TPlainOps>(first, stride, rows, width, back, acc, scratch, out);
}

const TRowKernels kPortable{"portable", AcrossPortable, DownPortable<std::uint16_t>,
                            DownPortable<std::uint32_t>, DownPortable<std::uint64_t>};

}  // namespace

#if VITRANE_AVX2_KERNELS
// Defined in ReduceKernelsAvx2.cpp; its functions may run only once the CPU has said it has AVX2.
extern const TRowKernels kAvx2KernelTable;
#endif

const TRowKernels& PortableKernels() {
    return kPortable;
}

const TRowKernels* Avx2Kernels() {
#if VITRANE_AVX2_KERNELS
    static const bool available = __builtin_cpu_supports("avx2");
    return available ? &kAvx2KernelTable : nullptr;
#else
    return nullptr;
#endif
}
