// The grouped kernel tables of the SSE2 build: one loop per influence count.
#include "model/skin/SkinKernelBuilds.h"
#include "model/skin/SkinKernelSse.h"
#include "model/skin/SkinKernelWalk.h"

using skin_sse::Sse2Build;

const SkinningKernel SkinGroupedPackedSse2[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkGrouped, Sse2Build, false);
const SkinningKernel SkinGroupedStagedSse2[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkGrouped, Sse2Build, true);
