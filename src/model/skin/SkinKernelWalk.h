// What the three builds of the skinning kernels (SSE2, AVX2, AVX-512) share:
// the walk of a kernel call over its vertices, and the shape of a kernel
// table. A build supplies Run<L, Motion, Staged, K>(out, in, n, palette,
// previous), which skins n vertices with K influences each, and the walks
// here call it per influence group.
//
// Everything here has internal linkage, so each build's source compiles its
// own copy with its own target flags: no wider build's code can stand in for
// a function of the same name in a narrower one.
#pragma once
#include <cstddef>
#include <cstdint>
#include "model/skin/SkinKernelSse.h"
#include "model/skin/SkinningKernel.h"

namespace {

// The grouped walk: the groups' vertices in order, at most count of them.
template <class Build, int L, bool Motion, bool Staged>
void SkinWalkGrouped(uint8_t* out, const uint8_t* in, uint32_t count, const Matrix44* palette,
                     const void* previousPalette, uint32_t, const uint16_t* groupCounts) {
    using F = skin_sse::Form<L, Motion, Staged>;
    const uint8_t* previous = static_cast<const uint8_t*>(previousPalette);
    uint32_t remaining = count;
    uint32_t n[4];
    for (int g = 0; g < 4; ++g) {
        n[g] = groupCounts[g] < remaining ? groupCounts[g] : remaining;
        remaining -= n[g];
    }
    Build::template Run<L, Motion, Staged, 1>(out, in, n[0], palette, previous);
    out += size_t(n[0]) * F::kOutStride, in += size_t(n[0]) * F::kInStride;
    Build::template Run<L, Motion, Staged, 2>(out, in, n[1], palette, previous);
    out += size_t(n[1]) * F::kOutStride, in += size_t(n[1]) * F::kInStride;
    Build::template Run<L, Motion, Staged, 3>(out, in, n[2], palette, previous);
    out += size_t(n[2]) * F::kOutStride, in += size_t(n[2]) * F::kInStride;
    Build::template Run<L, Motion, Staged, 4>(out, in, n[3], palette, previous);
}

// Every vertex with four influences; groupCounts is not read.
template <class Build, int L, bool Motion, bool Staged>
void SkinWalkUngrouped(uint8_t* out, const uint8_t* in, uint32_t count, const Matrix44* palette,
                       const void* previousPalette, uint32_t, const uint16_t*) {
    Build::template Run<L, Motion, Staged, 4>(out, in, count, palette, static_cast<const uint8_t*>(previousPalette));
}

}  // namespace

// A kernel table of one walk and build, packed or staged input: the six
// layouts, then the six layouts with Motion.
#define FE_SKIN_KERNEL_TABLE(Walk, Build, Staged)                                                                 \
    {                                                                                                              \
        Walk<Build, 0, false, Staged>, Walk<Build, 1, false, Staged>, Walk<Build, 2, false, Staged>,               \
            Walk<Build, 3, false, Staged>, Walk<Build, 4, false, Staged>, Walk<Build, 5, false, Staged>,           \
            Walk<Build, 0, true, Staged>, Walk<Build, 1, true, Staged>, Walk<Build, 2, true, Staged>,              \
            Walk<Build, 3, true, Staged>, Walk<Build, 4, true, Staged>, Walk<Build, 5, true, Staged>,              \
    }
