/*
 * Copies a "TextureRegion" resource's 16-byte record out of its loaded block by name, holding the
 * resource lock from the lookup through the copy.
 */
#include "gui/res/TextureRegionRecord.h"

#include <cstring>

#include "core/res/fGameResourceScope.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResRef.h"
#include "core/res/fResScopeSet.h"
#include "gui/res/TextureRegion.h"

bool ReadTextureRegion(const char* name, TextureRegionRecord* out) {
    // A null name or output, or an unregistered type, fails before the lock is taken.
    if (!name || !out || !TextureRegion::GetResType()) return false;
    fResLockGuard lock;
    fResRef<TextureRegion> ref(name, GetGameResourceScope(), true);
    const fResEntry* entry = ref.GetEntry();
    const void* data = entry ? entry->GetData() : nullptr;
    // The block must hold at least 16 bytes from the data pointer on, so the memcpy stays inside
    // it. An entry with no owning overlay is refused because its block size can't be measured.
    if (!data || !entry->owner || entry->owner->BlockBytesFrom(data) < sizeof(TextureRegionRecord)) return false;
    std::memcpy(out, data, sizeof *out);
    return true;
}
