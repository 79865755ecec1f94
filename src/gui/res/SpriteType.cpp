/*
 * Validates each sprite entry as it arrives, so that every array and name read by Sprite's
 * accessors lies inside one block of the overlay. IsWellFormed checks the header first, then
 * checks each array before reading its elements. A failing entry is reported, marked as having no
 * definition, and its handles are notified. Step frame indices are not checked here;
 * GetAnimationFrame bounds them at lookup.
 */
#include "gui/res/SpriteType.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "core/debug/fReport.h"
#include "core/res/fResEntry.h"
#include "core/res/fResOverlayData.h"
#include "gui/res/Sprite.h"

namespace {

SpriteType* g_spriteType = nullptr;

// The entry state of a symbol with no definition present.
constexpr uint32_t kNoDefinition = 2;

// Checks arrays against the blocks of one overlay.
class BlockCheck {
public:
    explicit BlockCheck(fResOverlayData* overlay) : m_overlay(overlay) {}

    // count records of size bytes at p, aligned for their type; no records
    // need no array.
    template <class T>
    bool Array(const Ptr32<T>& p, uint64_t count, uint64_t size = sizeof(T)) const {
        // An array passes when its pointer is non-null, aligned for T and followed by at least
        // count * size bytes in its block. The product is 64-bit, so 8191 frames of 36 bytes
        // cannot wrap.
        if (count == 0) return true;
        return p && reinterpret_cast<uintptr_t>(p.Get()) % alignof(T) == 0 &&
               m_overlay->BlockBytesFrom(p.Get()) >= count * size;
    }
    // A zero-terminated name inside one block.
    bool Name(const Ptr32<const char>& p) const {
        if (!p) return false;
        const uint32_t bytes = m_overlay->BlockBytesFrom(p.Get());
        // A name must find its terminator before its block ends, so no string read runs past the
        // block.
        return bytes > 0 && std::memchr(p.Get(), 0, bytes) != nullptr;
    }

private:
    fResOverlayData* m_overlay;
};

bool DirectionsWellFormed(const BlockCheck& check, const SpriteAnimation& a) {
    if (!check.Name(a.name)) return false;
    // A count of zero or less needs no direction array.
    if (a.directionCount <= 0) return true;
    if (!check.Array(a.directions, (uint64_t)a.directionCount)) return false;
    const SpriteDirection* d = a.directions.Get();
    for (int32_t i = 0; i < a.directionCount; ++i)
        if (d[i].stepCount > 0 && !check.Array(d[i].steps, (uint64_t)d[i].stepCount)) return false;
    return true;
}

const char* SymbolName(fResOverlayData* overlay, const fResEntry* entry) {
    const fResEntry* states = overlay->SymbolStates();
    // The entry's position in the state array gives its symbol index; an entry outside that array
    // gets an empty name.
    if (!states || entry < states || entry >= states + overlay->Header().symbolCount) return "";
    return overlay->DataText(overlay->Symbols()[entry - states].name);
}

}  // namespace

bool SpriteType::IsWellFormed(fResOverlayData* overlay, const Sprite* sprite) {
    if (!overlay || !sprite || reinterpret_cast<uintptr_t>(sprite) % alignof(Sprite) != 0 ||
        overlay->BlockBytesFrom(sprite) < sizeof(Sprite))
        return false;
    const BlockCheck check(overlay);
    const uint32_t hotpoints = sprite->GetHotpointCount();
    // The frame array is checked before any frame is read, and each frame's hotpoint array must
    // hold the sheet's hotpoint count.
    if (!check.Array(sprite->frames, sprite->GetFrameCount())) return false;
    for (uint32_t i = 0; i < sprite->GetFrameCount(); ++i) {
        const SpriteFrame& f = sprite->frames.Get()[i];
        if (!check.Array(f.hotpoints, hotpoints) || !check.Array(f.shapes, f.shapeCount)) return false;
    }
    if (!check.Array(sprite->animations, sprite->GetAnimationCount())) return false;
    for (uint32_t i = 0; i < sprite->GetAnimationCount(); ++i)
        if (!DirectionsWellFormed(check, sprite->animations.Get()[i])) return false;
    if (!check.Array(sprite->hotpointNames, hotpoints)) return false;
    for (uint32_t i = 0; i < hotpoints; ++i)
        if (!check.Name(sprite->hotpointNames.Get()[i])) return false;
    return true;
}

void SpriteType::EntryEvent(fResOverlayData* overlay, void* data, fResEntry* entry, uint32_t event, const fString&) {
    // Unload events and absent entries are not checked.
    if (event == kResEntryEventUnload || !entry || !entry->IsPresent()) return;
    if (IsWellFormed(overlay, static_cast<const Sprite*>(data))) return;
    ReportMessage(kReportError, nullptr, "Sprite data does not lie inside its overlay's blocks; not loaded",
                  SymbolName(overlay, entry), 0, __FILE__, __LINE__, "SpriteType::EntryEvent");
    // The entry is marked and its handles are notified, so holders are told the sprite has no
    // definition.
    entry->data = kNoDefinition;
    entry->NotifyHandles();
}

void Sprite::RegisterType() {
    RegisterRawGameResourceType(g_spriteType, "Sprite", [] { return new (std::nothrow) SpriteType; });
}
void Sprite::UnregisterType() { UnregisterRawGameResourceType(g_spriteType); }
fResTypeInfo* Sprite::GetResType() { return g_spriteType; }
