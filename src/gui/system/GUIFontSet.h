// The two GUI text fonts: a table of two references to the authored font
// "StandardFont" with their sizes (in 1/512 units), and the set the text
// code reads, whose entries hold the font data taken when the set was made
// with its size and two flags.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "core/res/fResRef.h"
#include "gui/res/FontAuthored.h"

struct GUIFontTable {
    static constexpr uint32_t kFontCount = 2;

    // Both references name "StandardFont" in the game resource scope:
    // entry 0 size (32, 32), entry 1 size (23, 23).
    GUIFontTable();

    fResRef<FontAuthored> fonts[kFontCount];
    Vector4               sizes[kFontCount];
};

class GUIFontSet {
public:
    struct Entry {
        const void* font = nullptr;  // the loaded FontAuthored data, or null
        uint32_t    fontSize = 0;    // bytes of the font's block from its data on
        Vector4     size;            // 1/512 units
        uint8_t     pixels = 0;      // the size is in pixels
        uint8_t     overridable = 0; // a caller may override the size
    };

    // The table, then entry 0 from table font 0 with flags (0, 1) and entry
    // 1 from table font 1 with flags (0, 0).
    GUIFontSet();
    ~GUIFontSet();
    GUIFontSet(const GUIFontSet&) = delete;
    GUIFontSet& operator=(const GUIFontSet&) = delete;

    // The entry's size in GUI units (size / 512); entry 0 for an index
    // outside the set.
    Vector4 GetSize(uint32_t entry) const;
    const Entry& GetEntry(uint32_t entry) const { return entries[entry < GUIFontTable::kFontCount ? entry : 0]; }

    GUIFontTable* table = nullptr;
    Entry         entries[GUIFontTable::kFontCount];

private:
    // Each entry follows its table reference: when the font unloads the
    // entry's font becomes null (text falls back), and a font loaded again
    // is taken again.
    struct Follow : fResHandleListener {
        GUIFontSet* set = nullptr;
        uint32_t    entry = 0;
        void OnHandleChanged() override;
    };
    Follow m_follow[GUIFontTable::kFontCount];
};
