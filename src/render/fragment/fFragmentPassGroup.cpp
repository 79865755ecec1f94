/*
 * Keeps a pass group's technique names in counted storage, with the element count stored just
 * before the first string. The constructor copies the given names into fresh storage.
 * AddTechniqueNames builds a larger block with the new names before or after the old ones and
 * frees the old block only once the copy is complete.
 */
#include "render/fragment/fFragmentPassGroup.h"

#include <new>

#include "core/mem/fMemory.h"

namespace {

// Counted storage: a 16-byte header whose last word holds the count, then
// the strings. Null for no strings or out of memory.
constexpr uint32_t kHeader = 16;

fString* NewNames(uint32_t count) {
    // Rejects counts whose byte size, header included, would overflow 32 bits.
    if (count == 0 || count > (0xFFFFFFF0u - kHeader) / sizeof(fString)) return nullptr;
    auto* block = static_cast<uint8_t*>(MemAlloc(kHeader + count * uint32_t(sizeof(fString))));
    if (!block) return nullptr;
    auto* names = reinterpret_cast<fString*>(block + kHeader);
    // The count sits in the last word of the header, just before the first string.
    reinterpret_cast<uint32_t*>(names)[-1] = count;
    for (uint32_t i = 0; i < count; ++i) new (names + i) fString();
    return names;
}

void FreeNames(fString* names) {
    if (!names) return;
    // The destructors run from last to first, using the stored count.
    for (uint32_t i = reinterpret_cast<uint32_t*>(names)[-1]; i-- > 0;) names[i].~fString();
    MemFree(reinterpret_cast<uint8_t*>(names) - kHeader);
}

}  // namespace

// If the storage could not be made, or nameCount is 0, the count is 0 and nothing is copied.
fFragmentPassGroup::fFragmentPassGroup(fRenderLayerBase* owner, const char* name, uint32_t groupIndex,
                                       uint32_t passCount, uint32_t kind, const fString* names, uint32_t nameCount)
    : fRenderPassGroup(owner, name, groupIndex, passCount), techniqueNames(NewNames(nameCount)),
      techniqueNameCount(techniqueNames ? nameCount : 0), groupKind(kind), opaquePass(-1), alphaPass(-1),
      sortedAlphaPass(-1), stencilPass(-1) {
    for (uint32_t i = 0; i < techniqueNameCount; ++i) techniqueNames[i] = names[i];
}

fFragmentPassGroup::~fFragmentPassGroup() { FreeNames(techniqueNames); }

bool fFragmentPassGroup::AddTechniqueNames(const fString* names, uint32_t count, bool atFront) {
    if (count == 0) return true;
    // Rejects a sum that would overflow the count.
    if (count > 0xFFFFFFFFu - techniqueNameCount) return false;
    fString* grown = NewNames(techniqueNameCount + count);
    if (!grown) return false;
    // For example, with 2 old names and 3 new ones at the front, the new names take 0–2 and the
    // old ones 3–4; without atFront, the old ones take 0–1 and the new ones 2–4.
    const uint32_t added = atFront ? 0 : techniqueNameCount;
    const uint32_t kept = atFront ? count : 0;
    for (uint32_t i = 0; i < count; ++i) grown[added + i] = names[i];
    for (uint32_t i = 0; i < techniqueNameCount; ++i) grown[kept + i] = techniqueNames[i];
    // The old block is freed only after the new one is filled, so a failure leaves the list as it
    // was.
    FreeNames(techniqueNames);
    techniqueNames = grown;
    techniqueNameCount += count;
    return true;
}
