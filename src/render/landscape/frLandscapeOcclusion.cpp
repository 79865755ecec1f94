/*
 * Tracks whether one landscape instance is hidden, using two occlusion queries that trade places
 * each frame. TestCamera marks whether the camera touches the instance's volume. Submit queues the
 * hull with one query and the instance with the other. EndFrame reads the second query, records in
 * kSawPixels whether it counted pixels, swaps the queries and shifts the volume flag to last
 * frame's, so the three calls run in that order each frame.
 */
#include "render/landscape/frLandscapeOcclusion.h"

#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dQuery.h"
#include "render/fragment/fRenderView.h"
#include "render/landscape/frLandscapeInstance.h"
#include "render/landscape/frLandscapeNode.h"
#include "render/landscape/frLandscapeViewBinding.h"

frLandscapeOcclusion::frLandscapeOcclusion(frLandscapeInstance* owner, f3dDevice* device, uint32_t volumeIndex,
                                           uint32_t hullIndex)
    : instance(owner), volume(volumeIndex), hull(hullIndex) {
    // Without a device both queries stay null, and EndFrame then counts the instance as seen.
    if (!device) return;
    queryA = device->CreateQuery(kf3dQueryOcclusion);
    queryB = device->CreateQuery(kf3dQueryOcclusion);
}

frLandscapeOcclusion::~frLandscapeOcclusion() { Release(); }

void frLandscapeOcclusion::Release() {
    if (queryA) queryA->Release();
    if (queryB) queryB->Release();
    // Nulling the pointers lets the destructor run after an explicit Release without releasing the
    // queries twice.
    queryA = queryB = nullptr;
}

void frLandscapeOcclusion::TestCamera(fRenderView* view, uint32_t groupMask) {
    flags |= kTested;
    if (view && instance && instance->TestCameraInVolume(view->camera, volume)) flags |= kInVolume;
    testedView = view;
    testedMask = groupMask;
}

void frLandscapeOcclusion::Submit(fRenderView* view, fRenderPass* hullPass, uint32_t groupMask) {
    frLandscapeViewBinding* binding = instance && instance->node ? instance->node->GetViewBinding(view) : nullptr;
    if (!binding) return;
    if (!(flags & kInVolume) && view == testedView)
        binding->hulls.Push({hullPass, instance, queryA, hull, testedMask});
    f3dQuery* query = (flags & (kInVolume | kWasInVolume)) ? nullptr : queryB;
    binding->instances.Push({instance, nullptr, query, 0, groupMask});
}

void frLandscapeOcclusion::EndFrame() {
    if (!(flags & (kInVolume | kWasInVolume))) {
        uint64_t samples = 0;
        f3dQueryResult r = kf3dQueryFailed;
        if (queryB) {
            // GetResult is called until it stops reporting pending, so this blocks until the
            // result arrives.
            do {
                r = queryB->GetResult(&samples, true);
            } while (r == kf3dQueryPending);
        }
        if (r == kf3dQueryDone && samples == 0) flags &= ~uint32_t(kSawPixels);
        else flags |= kSawPixels;
    } else {
        flags |= kSawPixels;
    }
    // After the swap, query B is the one the hull was drawn into this frame; next frame the
    // instance is submitted with it.
    f3dQuery* swap = queryA;
    queryA = queryB;
    queryB = swap;
    const uint32_t was = (flags & kInVolume) ? uint32_t(kWasInVolume) : 0u;
    flags = (flags & ~uint32_t(kInVolume | kWasInVolume | kTested)) | was;
    testedView = nullptr;
    testedMask = 0;
}
