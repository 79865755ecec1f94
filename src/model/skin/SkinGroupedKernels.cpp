// The grouped kernel tables of the SSE2 build: one loop per influence count.
#include "model/skin/SkinKernelBuilds.h"
#include "model/skin/SkinKernelSse.h"

using skin_sse::SkinGrouped;

const SkinningKernel SkinGroupedPackedSse2[kSkinKernelEntries] = {
    SkinGrouped<0, false, false>, SkinGrouped<1, false, false>, SkinGrouped<2, false, false>,
    SkinGrouped<3, false, false>, SkinGrouped<4, false, false>, SkinGrouped<5, false, false>,
    SkinGrouped<0, true, false>,  SkinGrouped<1, true, false>,  SkinGrouped<2, true, false>,
    SkinGrouped<3, true, false>,  SkinGrouped<4, true, false>,  SkinGrouped<5, true, false>,
};

const SkinningKernel SkinGroupedStagedSse2[kSkinKernelEntries] = {
    SkinGrouped<0, false, true>, SkinGrouped<1, false, true>, SkinGrouped<2, false, true>,
    SkinGrouped<3, false, true>, SkinGrouped<4, false, true>, SkinGrouped<5, false, true>,
    SkinGrouped<0, true, true>,  SkinGrouped<1, true, true>,  SkinGrouped<2, true, true>,
    SkinGrouped<3, true, true>,  SkinGrouped<4, true, true>,  SkinGrouped<5, true, true>,
};
