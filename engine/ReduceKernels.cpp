// The row kernels compiled for any CPU of the target architecture, and the choice among the
// kernel sets this build has.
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

#if VITRANE_X86_KERNELS
// Defined in ReduceKernelsAvx2.cpp and ReduceKernelsSse41.cpp; their functions may run only
// once the CPU has said it has the instructions they were compiled for.
extern const TRowKernels kAvx2KernelTable;
extern const TRowKernels kSse41KernelTable;
#endif

const std::vector<const TRowKernels*>& KernelSets() {
    static const std::vector<const TRowKernels*> sets = [] {
        std::vector<const TRowKernels*> available;
#if VITRANE_X86_KERNELS
        __builtin_cpu_init();  // in case this runs before the compiler runtime has asked
        if (__builtin_cpu_supports("avx2")) available.push_back(&kAvx2KernelTable);
        if (__builtin_cpu_supports("sse4.1")) available.push_back(&kSse41KernelTable);
#endif
        available.push_back(&kPortable);
        return available;
    }();
    return sets;
}
