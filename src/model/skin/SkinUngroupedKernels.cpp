// The four-influence kernel tables of the SSE2 build, for meshes whose
// vertices are not grouped by influence count.
#include "model/skin/SkinKernelBuilds.h"
#include "model/skin/SkinKernelSse.h"

using skin_sse::SkinUngrouped;

const SkinningKernel UngroupedSourceKernelsSse2[kSkinKernelEntries] = {
    SkinUngrouped<0, false, false>, SkinUngrouped<1, false, false>, SkinUngrouped<2, false, false>,
    SkinUngrouped<3, false, false>, SkinUngrouped<4, false, false>, SkinUngrouped<5, false, false>,
    SkinUngrouped<0, true, false>,  SkinUngrouped<1, true, false>,  SkinUngrouped<2, true, false>,
    SkinUngrouped<3, true, false>,  SkinUngrouped<4, true, false>,  SkinUngrouped<5, true, false>,
};

const SkinningKernel UngroupedUnpackedKernelsSse2[kSkinKernelEntries] = {
    SkinUngrouped<0, false, true>, SkinUngrouped<1, false, true>, SkinUngrouped<2, false, true>,
    SkinUngrouped<3, false, true>, SkinUngrouped<4, false, true>, SkinUngrouped<5, false, true>,
    SkinUngrouped<0, true, true>,  SkinUngrouped<1, true, true>,  SkinUngrouped<2, true, true>,
    SkinUngrouped<3, true, true>,  SkinUngrouped<4, true, true>,  SkinUngrouped<5, true, true>,
};
