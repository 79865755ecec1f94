// Load requests: a part of an overlay to load (or unload), with its name,
// deadline and memory budget. RequestPart appends new requests to the list
// of new requests and QueuePart to the list of parts to unload; the
// resource manager takes them from there.
#pragma once
#include <cstdint>
#include "core/cont/fSentinelList.h"
#include "core/str/fString.h"

class fResOverlayData;

struct fResLoadRequest {
    fResOverlayData* overlay;  // holds one reference
    uint32_t         part;     // 65534 main part, 65533 debug part
    fString          name;
    uint64_t         deadline; // milliseconds of the kit clock
    uint32_t         budget;   // a multiple of 0x80000, 0 for none
    fListNode        node{this};

    static fResLoadRequest* Create(fResOverlayData* overlay, uint32_t part, const fString& name, uint64_t deadline,
                                   uint32_t budget);
    // Unlinks the request, releases its overlay reference and frees it.
    static void Destroy(fResLoadRequest* request);

    static fSentinelList& NewRequests();
    static fSentinelList& PartsToUnload();
};
