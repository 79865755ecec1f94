// The three builds of the kernel tables behind SkinningKernel.h's four:
// SSE2, which every x86-64 CPU runs; AVX2, two vertices per 256-bit
// register; and AVX-512, four vertices per 512-bit register. All give the
// scalar reference's bytes exactly. The public tables run the widest build
// the CPU has; the tests call each build directly.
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

// Run only where SkinCpuHasAvx512().
extern const SkinningKernel SkinGroupedPackedAvx512[kSkinKernelEntries];
extern const SkinningKernel SkinGroupedStagedAvx512[kSkinKernelEntries];
extern const SkinningKernel UngroupedSourceKernelsAvx512[kSkinKernelEntries];
extern const SkinningKernel UngroupedUnpackedKernelsAvx512[kSkinKernelEntries];

// The CPU (and the operating system) run AVX2 code.
bool SkinCpuHasAvx2();
// The CPU (and the operating system) run AVX-512 code of the foundation and
// byte-and-word subsets.
bool SkinCpuHasAvx512();
