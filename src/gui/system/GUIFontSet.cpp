/*
 * Builds the GUI font table and the font set that reads it. The table opens two references to
 * "StandardFont". The set copies their sizes and takes each font's data and block size under the
 * resource lock, and one listener per entry takes the font again whenever its reference changes.
 * The set owns the table and removes its listeners before deleting it. GetSize scales the stored
 * 1/512 units.
 */
#include "gui/system/GUIFontSet.h"

#include <new>

#include "core/res/fGameResourceScope.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResScopeSet.h"

namespace {

// Exactly 1/512, so a size of 32 becomes 0.0625 and 23 becomes 0.044921875.
constexpr float kSizeUnit = 0.001953125f;  // 1/512

// The font's data and the bytes of its block from there on (0 without data).
void TakeFont(const fResRef<FontAuthored>& ref, GUIFontSet::Entry& entry) {
    fResLockGuard lock;
    const fResEntry* e = ref.GetEntry();
    entry.font = e ? e->GetData() : nullptr;
    // A font whose block reports zero bytes from its data on is treated as absent, so font and
    // fontSize are null and 0 together.
    entry.fontSize = entry.font && e->owner ? e->owner->BlockBytesFrom(entry.font) : 0;
    if (!entry.fontSize) entry.font = nullptr;
}

}  // namespace

GUIFontTable::GUIFontTable() {
    // Without the font type registered, the references stay default-constructed.
    for (uint32_t k = 0; k < kFontCount; ++k)
        if (FontAuthored::GetResType()) fonts[k] = fResRef<FontAuthored>("StandardFont", GetGameResourceScope(), true);
    sizes[0] = Vector4(32.0f, 32.0f, 0.0f, 0.0f);
    sizes[1] = Vector4(23.0f, 23.0f, 0.0f, 0.0f);
}

GUIFontSet::GUIFontSet() {
    table = new (std::nothrow) GUIFontTable();
    // Only entry 0's size may be overridden by a caller.
    const uint8_t overridable[GUIFontTable::kFontCount] = {1, 0};
    for (uint32_t k = 0; k < GUIFontTable::kFontCount; ++k) {
        Entry& e = entries[k];
        e.size = table ? table->sizes[k] : Vector4();
        e.pixels = 0;
        e.overridable = overridable[k];
        // Without a table, the entries keep a default Vector4 size and no font, and no listener is
        // added; the destructor's null check mirrors this.
        if (!table) continue;
        TakeFont(table->fonts[k], e);
        // The listener needs its set and index to know which entry to refill.
        m_follow[k].set = this;
        m_follow[k].entry = k;
        table->fonts[k].AddListener(&m_follow[k]);
    }
}

GUIFontSet::~GUIFontSet() {
    if (table)
        for (uint32_t k = 0; k < GUIFontTable::kFontCount; ++k) table->fonts[k].RemoveListener(&m_follow[k]);
    delete table;
}

void GUIFontSet::Follow::OnHandleChanged() {
    // The entry is refilled from scratch: an unloaded font leaves font null and fontSize 0, and a
    // reloaded one gives its new data and size.
    if (set && set->table) TakeFont(set->table->fonts[entry], set->entries[entry]);
}

Vector4 GUIFontSet::GetSize(uint32_t entry) const {
    const Vector4& s = GetEntry(entry).size;
    // Each component is scaled on its own: (32, 32, 0, 0) gives (0.0625, 0.0625, 0, 0).
    return Vector4(s.x * kSizeUnit, s.y * kSizeUnit, s.z * kSizeUnit, s.w * kSizeUnit);
}
