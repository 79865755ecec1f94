/*
 * Allocates and frees load requests, and holds the two global lists the manager takes them from.
 * Each request keeps one overlay reference from Create until Destroy.
 */
#include "core/res/fResLoadRequest.h"
#include <new>
#include "core/mem/fMemory.h"
#include "core/res/fResOverlayData.h"

namespace {
constinit fSentinelList g_newRequests;
constinit fSentinelList g_partsToUnload;
}  // namespace

fResLoadRequest* fResLoadRequest::Create(fResOverlayData* overlay, uint32_t part, const fString& name,
                                         uint64_t deadline, uint32_t budget) {
    void* mem = MemAlloc(sizeof(fResLoadRequest));
    // A failed allocation returns before AddRef, so no reference is taken.
    if (!mem) return nullptr;
    fResLoadRequest* r = new (mem) fResLoadRequest{overlay, part, name, deadline, budget};
    overlay->AddRef();
    return r;
}

void fResLoadRequest::Destroy(fResLoadRequest* request) {
    if (!request) return;
    request->node.Unlink();
    // The overlay is read before the destructor runs, so its reference is released only after the
    // request's memory is freed.
    fResOverlayData* overlay = request->overlay;
    request->~fResLoadRequest();
    MemFree(request);
    if (overlay) overlay->Release();
}

fSentinelList& fResLoadRequest::NewRequests() { return g_newRequests; }
fSentinelList& fResLoadRequest::PartsToUnload() { return g_partsToUnload; }
