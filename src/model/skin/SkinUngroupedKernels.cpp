// The four-influence kernel tables of the SSE2 build, for meshes whose
// vertices are not grouped by influence count.
#include "model/skin/SkinKernelBuilds.h"
#include "model/skin/SkinKernelWalk.h"
#include "model/skin/SkinKernelsSse2.h"

const SkinningKernel UngroupedSourceKernelsSse2[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkUngrouped, Sse2Build, false);
const SkinningKernel UngroupedUnpackedKernelsSse2[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkUngrouped, Sse2Build, true);
