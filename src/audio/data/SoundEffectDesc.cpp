/*
 * Registers the sfx description resource type and turns a description into a play request.
 * FindSoundEffectDesc resolves a name to a description under the resource lock. FillRequest holds
 * that same lock while it checks that the description, its variant table and the chosen sound
 * record each lie inside one block of a loaded overlay, and only then reads them.
 * SoundBlockBytesLocked answers those checks by asking each registered overlay in turn.
 */
#include "audio/data/SoundEffectDesc.h"

#include <new>

#include "core/math/fRandom.h"
#include "core/res/RawGameResourceType.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fResHandle.h"
#include "core/res/fResLoader.h"
#include "core/res/fResLock.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResScopeSet.h"

namespace {

SoundEffectDescType* g_soundEffectDescType = nullptr;

// Only stores the description's address; it overrides no chunk method, since descriptions bring no
// data chunk.
class SoundEffectDescLoader : public fResLoader {
public:
    explicit SoundEffectDescLoader(void* data) : m_data(data) {}
    void* GetData() const { return m_data; }

private:
    void* m_data;
};

// SoundLoadedBlockBytesFrom under the caller's resource lock.
uint32_t SoundBlockBytesLocked(const void* address) {
    fResManager* manager = address ? fResManager::Get() : nullptr;
    if (!manager) return 0;
    uint32_t bytes = 0;
    // Every overlay is visited, but once one reports a nonzero size the guard keeps later overlays
    // from changing it.
    manager->Overlays().Broadcast<fResOverlayData>([&](fResOverlayData* overlay) {
        if (!bytes && overlay) bytes = overlay->BlockBytesFrom(address);
    });
    return bytes;
}

// count records of size bytes at p, aligned to 4, inside one loaded block
// (under the caller's resource lock).
bool SoundRecordsInLoadedBlock(const void* p, uint64_t count, uint64_t size) {
    // count times size is computed in 64 bits and is at most 0x3FFF x 20 = 327,660, so it cannot
    // wrap. An address that is only 2-byte aligned fails the modulo test.
    return p && reinterpret_cast<uintptr_t>(p) % 4 == 0 && SoundBlockBytesLocked(p) >= count * size;
}

}  // namespace

uint32_t SoundLoadedBlockBytesFrom(const void* address) {
    if (!address) return 0;
    fResLockGuard lock;
    return SoundBlockBytesLocked(address);
}

SoundEffectDescType::SoundEffectDescType() : fResTypeInfo("BV2M", "SoundEffectDesc", 1, "sfx") {}

fResLoader* SoundEffectDescType::CreateLoader(void* data) { return new (std::nothrow) SoundEffectDescLoader(data); }

bool SoundEffectDescType::GetMemoryUsage(fResMemoryUsage* out, const void*) {
    if (!out) return false;
    out->other = 0;
    out->main = sizeof(SoundEffectDesc);
    return true;
}

void SoundEffectDesc::Initialise() {
    RegisterRawGameResourceType(g_soundEffectDescType, "SoundEffectDesc",
                                [] { return new (std::nothrow) SoundEffectDescType; });
}
void SoundEffectDesc::Shutdown() { UnregisterRawGameResourceType(g_soundEffectDescType); }
fResTypeInfo* SoundEffectDesc::GetResType() { return g_soundEffectDescType; }

SoundEffectDesc* SoundEffectDesc::FindSoundEffectDesc(const fString& name) {
    fResScopeSet* scope = GetGameResourceScope();
    if (!scope) return nullptr;
    fString qualified = name;
    qualified.AppendCStr(":sfx");
    fResLockGuard lock;
    fResHandle handle(qualified, scope);
    const fResEntry* entry = handle.GetEntry();
    // The entry's data word carries state bits beside the offset, and they are masked off before
    // the word becomes a pointer. Without an entry the word is 0.
    const uint32_t word = entry ? entry->data & ~fResEntry::kStateMask : 0;
    return Ptr32<SoundEffectDesc>::FromOffset(word).Get();
}

void SoundEffectDesc::FillRequest(SoundPlayRequest* request, SoundEffectDesc* desc) {
    if (!request) return;
    *request = SoundPlayRequest{};
    if (!desc) return;
    fResLockGuard lock;  // no overlay goes away while the data is read
    // The description is read and written in place, and its table read:
    // both must lie inside loaded data.
    if (!SoundRecordsInLoadedBlock(desc, 1, sizeof(SoundEffectDesc))) return;
    const uint32_t count = desc->GetVariantCount();
    // An empty table ends here; this also keeps the modulo below from dividing by zero.
    if (count == 0) return;
    const SoundEffectVariant* table = desc->variants.Get();
    if (!SoundRecordsInLoadedBlock(table, count, sizeof(SoundEffectVariant))) return;

    uint32_t i;
    // With 4 variants and last pick 2, RandomInt() % 3 gives 0, 1 or 2, and 2 is bumped to 3. The
    // result is one of 0, 1 or 3, so the previous pick never repeats.
    if (desc->AvoidsRepeats() && count >= 2) {
        i = RandomInt() % (count - 1);
        if (i >= desc->GetLastVariant()) ++i;
        // i is below count, which is at most 0x3FFF, so it fits the 14-bit field. Only the
        // last-variant bits are replaced.
        desc->flags = (desc->flags & ~kLastMask) | (i << kLastShift);
    } else {
        i = RandomInt() % count;
    }
    const SoundEffectVariant& v = table[i];
    SoundDataRecord* sound = v.sound.Get();
    if (!sound || !SoundRecordsInLoadedBlock(sound, 1, sizeof(SoundDataRecord))) return;
    // Only a record a sound loader prepared is a sound: a reference into
    // other data (a description, a variant table) names none.
    if (!sound->GetHolder()) return;

    request->sound = sound;
    request->positional = uint8_t(desc->flags & kPositional);
    request->priority = desc->priority;
    // This maps the draw onto the range: with min 0.8, max 1.0 and a draw of 0.5, the volume is
    // 0.9.
    request->randomVolume = RandomFloat() * (v.volumeMax - v.volumeMin) + v.volumeMin;
    request->randomPitch = RandomFloat() * (v.pitchMax - v.pitchMin) + v.pitchMin;
    // Set to 1 because the request's defaults are 0, which would silence the sound and stall its
    // pitch.
    request->volumeMultiplier = 1.0f;
    request->pitchMultiplier = 1.0f;
    request->minDistance = desc->minDistance;
    request->maxDistance = desc->maxDistance;
    request->desc = desc;
}
