// The "Sprite" resource kind: the raw small-type behaviour (the linked block
// is the resource), and a check of every block when its part is linked. A
// block whose counts or arrays (frames, animations, directions, steps,
// hotpoint names and positions, shapes) do not lie inside the overlay's
// loaded blocks is refused with a report: its entry is left without data,
// so its handles stay unbound. The frames' texture references name other
// resources and are not checked here.
#pragma once
#include <cstdint>

#include "core/res/RawGameResourceType.h"

class fResOverlayData;
struct Sprite;

class SpriteType : public RawGameResourceType {
public:
    SpriteType() : RawGameResourceType("BV2M", "Sprite", 102) {}

    bool WantsEntryEvents() override { return true; }
    void EntryEvent(fResOverlayData* overlay, void* data, fResEntry* entry, uint32_t event,
                    const fString& part) override;

    // True when every array of the sheet lies inside a loaded block of the
    // overlay. Runs under the resource lock.
    static bool IsWellFormed(fResOverlayData* overlay, const Sprite* sprite);
};
