// A checked view of "FontAuthored" data: the header, the character map, the
// glyph table and the accent table of one loaded block. Every index and
// table reference the block holds is checked against the block's extent, so
// a damaged block gives missing glyphs, never a read outside it. Records
// are copied out (the block need not be aligned).
#pragma once
#include <cstdint>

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
    bool Find(uint32_t c, FontAuthoredGlyph* out) const;
    // The accent of a base glyph; false when it has none or the record lies
    // outside the block.
    bool FindAccent(const FontAuthoredGlyph& base, FontAuthoredGlyph* out) const {
        return base.accent < m_accentCount && Glyph(m_accents, m_accentCount, base.accent, out);
    }
    float GetPairGap() const { return m_pairGap; }
    // The glyph texture; null without one.
    const TextureHeader* GetTexture() const { return m_texture; }

private:
    bool Glyph(uintptr_t table, uint32_t limit, uint32_t index, FontAuthoredGlyph* out) const;
    // The address a reference slot names when size bytes from there lie
    // inside the block; 0 otherwise.
    uintptr_t Inside(uint32_t slot, uint64_t size) const;

    uintptr_t            m_begin = 0;
    uintptr_t            m_end = 0;
    uintptr_t            m_map = 0;
    uint32_t             m_mapCount = 0;
    uintptr_t            m_glyphs = 0;
    uintptr_t            m_accents = 0;
    uint32_t             m_accentCount = 0;
    uint16_t             m_first = 0;
    uint16_t             m_last = 0;
    uint16_t             m_fallback = kNoGlyph;
    float                m_pairGap = 0.0f;
    const TextureHeader* m_texture = nullptr;
};
