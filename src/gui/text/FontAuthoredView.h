// A checked view of "FontAuthored" data: the header, the character map, the
// glyph table and the accent table of one loaded block. Every index and
// table reference the block holds is checked against the block's extent, so
// a damaged block gives missing glyphs, never a read outside it. Records
// are copied out (the block need not be aligned).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct TextureHeader;

// One glyph record (32 bytes as stored). Texture coordinates: left u, top
// v, right u, bottom v, both v counted from the texture's bottom. Advance
// in units of sx, offsets in units of sy from the pen y.
struct FontAuthoredGlyph {
    float   g0, g1, g2, g3;
    float   advance;
    float   top;
    float   bottom;
    uint8_t leftBits;
    uint8_t rightBits;
    uint8_t accent;  // an accent is drawn when below the accent count
    uint8_t spare;

    // In an accent record the word at byte 28: 0 above the base glyph,
    // otherwise below.
    bool IsAccentBelow() const { return (leftBits | rightBits | accent | spare) != 0; }
};
static_assert(sizeof(FontAuthoredGlyph) == 32, "glyph records are laid out by files");
static_assert(offsetof(FontAuthoredGlyph, advance) == 16 && offsetof(FontAuthoredGlyph, top) == 20 &&
                  offsetof(FontAuthoredGlyph, bottom) == 24 && offsetof(FontAuthoredGlyph, leftBits) == 28 &&
                  offsetof(FontAuthoredGlyph, rightBits) == 29 && offsetof(FontAuthoredGlyph, accent) == 30,
              "the record offsets FontAuthoredView reads");

class FontAuthoredView {
public:
    static constexpr uint32_t kHeaderSize = 36;
    static constexpr uint16_t kNoGlyph = 0xFFFF;

    FontAuthoredView() = default;
    // The block at data of size bytes; null data or a block whose header,
    // map or glyph table does not fit gives a view without glyphs.
    FontAuthoredView(const void* data, uint32_t size);

    bool HasGlyphs() const { return m_glyphs != 0; }
    // The glyph of a character (the fallback glyph when the character has
    // none); false when there is none or its record lies outside the block.
    bool Find(uint32_t c, FontAuthoredGlyph* out) const {
        const uintptr_t record = FindRecord(c);
        if (record) std::memcpy(out, reinterpret_cast<const void*>(record), sizeof *out);
        return record != 0;
    }
    // The accent of a base glyph; false when it has none or the record lies
    // outside the block.
    bool FindAccent(const FontAuthoredGlyph& base, FontAuthoredGlyph* out) const {
        const uintptr_t record = AccentRecord(base.accent);
        if (record) std::memcpy(out, reinterpret_cast<const void*>(record), sizeof *out);
        return record != 0;
    }

    // The same lookups giving the address of the record inside the block
    // (0 for none), for callers that read only some fields (RecordFloat,
    // RecordByte at the stored offsets below). Inline: text layout and
    // drawing look up every character.
    static constexpr uint32_t kRecordAdvance = 16, kRecordTop = 20, kRecordBottom = 24;
    static constexpr uint32_t kRecordLeftBits = 28, kRecordRightBits = 29, kRecordAccent = 30;
    uintptr_t FindRecord(uint32_t c) const {
        if (!m_glyphs) return 0;
        uint16_t index = kNoGlyph;
        if (c >= m_first && c <= m_last) index = ReadIndex(m_map + 2 * uintptr_t(c - m_first));
        if (index == kNoGlyph) {
            if (m_fallback == kNoGlyph || m_fallback >= m_mapCount) return 0;
            index = ReadIndex(m_map + 2 * uintptr_t(m_fallback));
            if (index == kNoGlyph) return 0;
        }
        return Record(m_glyphs, kNoGlyph, index);
    }
    uintptr_t AccentRecord(uint8_t accent) const {
        return accent < m_accentCount ? Record(m_accents, m_accentCount, accent) : 0;
    }
    static float RecordFloat(uintptr_t record, uint32_t at) {
        float value;
        std::memcpy(&value, reinterpret_cast<const void*>(record + at), sizeof value);
        return value;
    }
    static uint8_t RecordByte(uintptr_t record, uint32_t at) { return *reinterpret_cast<const uint8_t*>(record + at); }
    // An accent record lies below its base glyph (see IsAccentBelow).
    static bool RecordAccentBelow(uintptr_t record) {
        uint32_t word;
        std::memcpy(&word, reinterpret_cast<const void*>(record + kRecordLeftBits), sizeof word);
        return word != 0;
    }

    // The tables for walks that look up many characters: a character c
    // with c - first < mapCount has its index at map + 2 (c - first); an
    // index below glyphLimit names the record at glyphs + 32 index. Any
    // other character or index gives what FindRecord gives.
    struct Tables {
        uintptr_t map;
        uintptr_t glyphs;
        uint32_t  first;
        uint32_t  mapCount;
        uint32_t  glyphLimit;
    };
    Tables GetTables() const { return Tables{m_map, m_glyphs, m_first, m_mapCount, m_glyphLimit}; }

    float GetPairGap() const { return m_pairGap; }
    // The accent records the block claims (AccentRecord checks each).
    uint32_t GetAccentCount() const { return m_accentCount; }
    // The glyph texture; null without one.
    const TextureHeader* GetTexture() const { return m_texture; }

private:
    static uint16_t ReadIndex(uintptr_t at) {
        uint16_t index;
        std::memcpy(&index, reinterpret_cast<const void*>(at), sizeof index);
        return index;
    }
    uintptr_t Record(uintptr_t table, uint32_t limit, uint32_t index) const {
        if (!table || index >= limit) return 0;
        const uint64_t offset = uint64_t(index) * sizeof(FontAuthoredGlyph);
        if (offset + sizeof(FontAuthoredGlyph) > uint64_t(m_end - table)) return 0;
        return table + uintptr_t(offset);
    }
    // The address a reference slot names when size bytes from there lie
    // inside the block; 0 otherwise.
    uintptr_t Inside(uint32_t slot, uint64_t size) const;

    uintptr_t            m_begin = 0;
    uintptr_t            m_end = 0;
    uintptr_t            m_map = 0;
    uint32_t             m_mapCount = 0;
    uint32_t             m_glyphLimit = 0;  // whole records in the block after m_glyphs, below kNoGlyph
    uintptr_t            m_glyphs = 0;
    uintptr_t            m_accents = 0;
    uint32_t             m_accentCount = 0;
    uint16_t             m_first = 0;
    uint16_t             m_last = 0;
    uint16_t             m_fallback = kNoGlyph;
    float                m_pairGap = 0.0f;
    const TextureHeader* m_texture = nullptr;
};
