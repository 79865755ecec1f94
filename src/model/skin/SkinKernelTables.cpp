// The public kernel tables: each entry runs the same entry of the AVX2
// build when the CPU has AVX2, and of the SSE2 build otherwise.
#include "model/skin/SkinKernelBuilds.h"

bool SkinCpuHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

namespace {

template <const SkinningKernel (&Sse2)[kSkinKernelEntries], const SkinningKernel (&Avx2)[kSkinKernelEntries],
          uint32_t Entry>
void SkinPickBuild(uint8_t* out, const uint8_t* in, uint32_t count, const Matrix44* palette,
                   const void* previousPalette, uint32_t paletteSize, const uint16_t* groupCounts) {
    (SkinCpuHasAvx2() ? Avx2 : Sse2)[Entry](out, in, count, palette, previousPalette, paletteSize, groupCounts);
}

}  // namespace

#define FE_SKIN_PICK_TABLE(S, A)                                                                              \
    {                                                                                                         \
        SkinPickBuild<S, A, 0>, SkinPickBuild<S, A, 1>, SkinPickBuild<S, A, 2>, SkinPickBuild<S, A, 3>,       \
            SkinPickBuild<S, A, 4>, SkinPickBuild<S, A, 5>, SkinPickBuild<S, A, 6>, SkinPickBuild<S, A, 7>,   \
            SkinPickBuild<S, A, 8>, SkinPickBuild<S, A, 9>, SkinPickBuild<S, A, 10>, SkinPickBuild<S, A, 11>, \
    }

const SkinningKernel SkinGroupedPacked[kSkinKernelEntries] =
    FE_SKIN_PICK_TABLE(SkinGroupedPackedSse2, SkinGroupedPackedAvx2);
const SkinningKernel SkinGroupedStaged[kSkinKernelEntries] =
    FE_SKIN_PICK_TABLE(SkinGroupedStagedSse2, SkinGroupedStagedAvx2);
const SkinningKernel UngroupedSourceKernels[kSkinKernelEntries] =
    FE_SKIN_PICK_TABLE(UngroupedSourceKernelsSse2, UngroupedSourceKernelsAvx2);
const SkinningKernel UngroupedUnpackedKernels[kSkinKernelEntries] =
    FE_SKIN_PICK_TABLE(UngroupedUnpackedKernelsSse2, UngroupedUnpackedKernelsAvx2);

#undef FE_SKIN_PICK_TABLE
