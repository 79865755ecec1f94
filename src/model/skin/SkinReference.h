// Plain scalar skinning: the same rule as the SSE kernels, one float at a
// time in the same order of operations, so that (without FMA contraction)
// both give the same bytes. Tests check the kernels against it and the
// benchmark measures them against it.
#pragma once
#include <cstdint>
#include "core/math/Matrix44.h"

// Which kernel the reference stands for: the layout (0-5), whether Motion is
// written (previousPalette is then read), staged or packed input, grouped by
// influence count or four influences per vertex.
struct SkinKernelForm {
    uint32_t layout = 0;
    bool motion = false;
    bool staged = false;
    bool grouped = false;
};

// One vertex with the given influence count (1-4) under the form's layout.
void SkinReferenceVertex(const SkinKernelForm& form, uint32_t influences, uint8_t* out, const uint8_t* in,
                         const Matrix44* palette, const void* previousPalette);

// A whole kernel call, with the arguments of a SkinningKernel.
void SkinReference(const SkinKernelForm& form, uint8_t* out, const uint8_t* in, uint32_t count,
                   const Matrix44* palette, const void* previousPalette, const uint16_t* groupCounts);
