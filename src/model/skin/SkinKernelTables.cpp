// The public kernel tables: each entry runs the same entry of the AVX-512
// build when the CPU has AVX-512 (F and BW), of the AVX2 build when it has
// AVX2, and of the SSE2 build otherwise.
#include "model/skin/SkinKernelBuilds.h"

// The check runs once: the static local is set on the first call and reused after.
// __builtin_cpu_init fills the CPU data first, so the query also works during static
// initialisation.
bool SkinCpuHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Both AVX-512 F and BW are required. A CPU with only one of them gets false here and falls back
// to the AVX2 or SSE2 build.
bool SkinCpuHasAvx512() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
    }();
    return has;
}

namespace {

// The build is chosen on every call, widest first, from the cached checks, and all seven arguments
// are forwarded unchanged. Entry is fixed at compile time. For example, entry 7 on a CPU with AVX2
// but no AVX-512 BW runs Avx2[7], which is layout 1 with Motion.
template <const SkinningKernel (&Sse2)[kSkinKernelEntries], const SkinningKernel (&Avx2)[kSkinKernelEntries],
          const SkinningKernel (&Avx512)[kSkinKernelEntries], uint32_t Entry>
void SkinPickBuild(uint8_t* out, const uint8_t* in, uint32_t count, const Matrix44* palette,
                   const void* previousPalette, uint32_t paletteSize, const uint16_t* groupCounts) {
    (SkinCpuHasAvx512() ? Avx512 : SkinCpuHasAvx2() ? Avx2 : Sse2)[Entry](out, in, count, palette, previousPalette,
                                                                         paletteSize, groupCounts);
}

}  // namespace

// Lists slots 0 through 11 in order, so slot i of a public table always forwards to slot i of the
// build that is picked.
#define FE_SKIN_PICK_TABLE(S, A, W)                                                                  \
    {                                                                                                \
        SkinPickBuild<S, A, W, 0>, SkinPickBuild<S, A, W, 1>, SkinPickBuild<S, A, W, 2>,               \
            SkinPickBuild<S, A, W, 3>, SkinPickBuild<S, A, W, 4>, SkinPickBuild<S, A, W, 5>,           \
            SkinPickBuild<S, A, W, 6>, SkinPickBuild<S, A, W, 7>, SkinPickBuild<S, A, W, 8>,           \
            SkinPickBuild<S, A, W, 9>, SkinPickBuild<S, A, W, 10>, SkinPickBuild<S, A, W, 11>,         \
    }

// The entries are plain function pointers, so these tables need no CPU check to initialise; the
// check first runs when an entry is called.
const SkinningKernel SkinGroupedPacked[kSkinKernelEntries] =
    FE_SKIN_PICK_TABLE(SkinGroupedPackedSse2, SkinGroupedPackedAvx2, SkinGroupedPackedAvx512);
const SkinningKernel SkinGroupedStaged[kSkinKernelEntries] =
    FE_SKIN_PICK_TABLE(SkinGroupedStagedSse2, SkinGroupedStagedAvx2, SkinGroupedStagedAvx512);
const SkinningKernel UngroupedSourceKernels[kSkinKernelEntries] =
    FE_SKIN_PICK_TABLE(UngroupedSourceKernelsSse2, UngroupedSourceKernelsAvx2, UngroupedSourceKernelsAvx512);
const SkinningKernel UngroupedUnpackedKernels[kSkinKernelEntries] =
    FE_SKIN_PICK_TABLE(UngroupedUnpackedKernelsSse2, UngroupedUnpackedKernelsAvx2,
                       UngroupedUnpackedKernelsAvx512);

#undef FE_SKIN_PICK_TABLE
