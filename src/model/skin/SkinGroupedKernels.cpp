// The grouped kernel tables of the SSE2 build: one loop per influence count.
#include "model/skin/SkinKernelBuilds.h"
#include "model/skin/SkinKernelWalk.h"
#include "model/skin/SkinKernelsSse2.h"

const SkinningKernel SkinGroupedPackedSse2[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkGrouped, Sse2Build, false);
const SkinningKernel SkinGroupedStagedSse2[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkGrouped, Sse2Build, true);
