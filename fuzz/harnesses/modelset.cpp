// Model sets: the input (see FuzzKindInput.h) is the 24-byte set record
// and its stream (block 0 the names and declarations, block 1 the part
// table and model records, block 2 + i part i), loaded through the model
// set kind's loader into the recording device (see FuzzStreamLoader.h).
// Every device object and lock the load took must be given back.
#include "FuzzHarness.h"
#include "FuzzRenderDevice.h"
#include "FuzzStreamLoader.h"
#include "model/res/frModel.h"
#include "model/res/frModelRecords.h"
#include "render/f3d/f3dDevice.h"

FE_FUZZ_HARNESS(modelset) {
    fuzz::QuietReports();
    f3dDevice* device = fuzz::RenderDevice();
    frModel::Initialise(device);
    const uint32_t live = device->GetObjectTable().GetLiveCount();
    fuzz::LoadStream(frModel::GetModelSetType(), fuzz::ParseKindInput(data, size), sizeof(frModelSetData));
    if (device->GetOutstandingLocks() != 0) fuzz::Fail("buffer locks left after the unload");
    if (device->GetObjectTable().GetLiveCount() != live) fuzz::Fail("device objects left after the unload");
    return 0;
}
