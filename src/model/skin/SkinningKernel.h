// The CPU skinning kernels: four tables of twelve, one kernel per layout and
// Motion choice. A kernel reads count vertices from in, blends each one's
// bone matrices from the palette and writes finished output vertices to out
// (strides and fields: SkinLayout.h).
//
// The entry for a mesh is its layout, plus kSkinMotionEntry when a previous
// palette is given: entries 6-11 also write the "Motion" position, the
// vertex under influence 0's previous-frame matrix. Entries 0-5 never read
// previousPalette; entries 6-11 need it.
//
// - palette: 16-byte aligned matrices indexed by a bone index byte, so it
//   must hold every index the vertices name (up to 256 matrices).
// - previousPalette: the same bones' previous matrices, any alignment.
// - paletteSize: passed through by the caller, read by no kernel.
// - groupCounts: four u16, the numbers of vertices with 1, 2, 3 and 4
//   influences, in that order; read (never written) by the grouped kernels
//   only. A grouped kernel skins min(count, sum of the counts) vertices,
//   taking their influence counts from the front of the groups.
// - Packed kernels read packed vertices at any alignment; staged kernels
//   read 16-byte aligned staged vertices.
// A kernel touches only its own output range and keeps no state.
#pragma once
#include <cstdint>
#include "core/math/Matrix44.h"

using SkinningKernel = void (*)(uint8_t* out, const uint8_t* in, uint32_t count, const Matrix44* palette,
                                const void* previousPalette, uint32_t paletteSize, const uint16_t* groupCounts);

inline constexpr uint32_t kSkinKernelEntries = 12;
inline constexpr uint32_t kSkinMotionEntry = 6;

// Grouped by influence count, reading packed vertices.
extern const SkinningKernel SkinGroupedPacked[kSkinKernelEntries];
// Grouped by influence count, reading staged vertices.
extern const SkinningKernel SkinGroupedStaged[kSkinKernelEntries];
// Four influences per vertex, reading packed vertices.
extern const SkinningKernel UngroupedSourceKernels[kSkinKernelEntries];
// Four influences per vertex, reading staged vertices.
extern const SkinningKernel UngroupedUnpackedKernels[kSkinKernelEntries];
