// The two builds of the kernel tables behind SkinningKernel.h's four:
// SSE2, which every x86-64 CPU runs, and AVX2, two vertices per 256-bit
// register. Both give the scalar reference's bytes exactly. The public
// tables run the AVX2 build when the CPU has AVX2; the tests call each
// build directly.
#pragma once
#include "model/skin/SkinningKernel.h"

extern const SkinningKernel SkinGroupedPackedSse2[kSkinKernelEntries];
extern const SkinningKernel SkinGroupedStagedSse2[kSkinKernelEntries];
extern const SkinningKernel UngroupedSourceKernelsSse2[kSkinKernelEntries];
extern const SkinningKernel UngroupedUnpackedKernelsSse2[kSkinKernelEntries];

// Run only where SkinCpuHasAvx2().
extern const SkinningKernel SkinGroupedPackedAvx2[kSkinKernelEntries];
extern const SkinningKernel SkinGroupedStagedAvx2[kSkinKernelEntries];
extern const SkinningKernel UngroupedSourceKernelsAvx2[kSkinKernelEntries];
extern const SkinningKernel UngroupedUnpackedKernelsAvx2[kSkinKernelEntries];

// The CPU (and the operating system) run AVX2 code.
bool SkinCpuHasAvx2();
