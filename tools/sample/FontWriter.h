// "FontAuthored" blocks: the header, the character map, the glyph and the
// accent tables; the three table references are local pointers and the
// glyph texture (slot 0) an import.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gui/text/FontAuthoredView.h"
#include "sample/BlockBytes.h"

namespace smp {

struct GlyphDef {
    uint16_t code = 0;
    float    advance = 1.0f;
    float    top = 1.0f, bottom = 0.0f;
    uint8_t  left = 0, right = 0;
    uint8_t  accent = 0xFF;
    uint32_t placement = 0;  // accents: 0 above, else below
    float    g[4] = {0.0f, 1.0f, 1.0f, 0.0f};
};

struct FontDef {
    float                 pairGap = 0.0f;
    uint16_t              first = 32, last = 127;
    uint16_t              fallback = 0xFFFF;
    std::vector<GlyphDef> glyphs;  // the map points code - first at glyph i
    std::vector<GlyphDef> accents;
};

// Glyphs of advance 1 for the space, the hyphen and 'a'..'z'.
inline FontDef PlainFont() {
    FontDef f;
    GlyphDef space;
    space.code = ' ';
    f.glyphs.push_back(space);
    GlyphDef hyphen;
    hyphen.code = '-';
    f.glyphs.push_back(hyphen);
    for (uint16_t c = 'a'; c <= 'z'; ++c) {
        GlyphDef g;
        g.code = c;
        f.glyphs.push_back(g);
    }
    return f;
}

struct FontBlock {
    std::vector<uint8_t> bytes;
    uint32_t mapAt = 0, glyphsAt = 0, accentsAt = 0;
};

inline void PutGlyph(std::vector<uint8_t>& b, uint32_t at, const GlyphDef& g, bool accent) {
    const float f[7] = {g.g[0], g.g[1], g.g[2], g.g[3], g.advance, g.top, g.bottom};
    std::memcpy(&b[at], f, sizeof f);
    if (accent) {
        std::memcpy(&b[at + 28], &g.placement, 4);
    } else {
        b[at + 28] = g.left;
        b[at + 29] = g.right;
        b[at + 30] = g.accent;
    }
}

inline FontBlock BuildFontBlock(const FontDef& f) {
    FontBlock out;
    const uint32_t mapCount = f.last >= f.first ? uint32_t(f.last - f.first) + 1 : 0;
    out.mapAt = FontAuthoredView::kHeaderSize;
    out.glyphsAt = (out.mapAt + 2 * mapCount + 3) / 4 * 4;
    out.accentsAt = out.glyphsAt + 32 * uint32_t(f.glyphs.size());
    std::vector<uint8_t>& b = out.bytes;
    b.assign(out.accentsAt + 32 * f.accents.size(), 0);
    std::memcpy(&b[12], &f.pairGap, 4);
    b[20] = uint8_t(f.accents.size());
    std::memcpy(&b[22], &f.fallback, 2);
    std::memcpy(&b[24], &f.first, 2);
    std::memcpy(&b[26], &f.last, 2);
    std::memset(&b[out.mapAt], 0xFF, 2 * mapCount);
    for (size_t i = 0; i < f.glyphs.size(); ++i) {
        const uint16_t c = f.glyphs[i].code, index = uint16_t(i);
        if (c >= f.first && c <= f.last) std::memcpy(&b[out.mapAt + 2 * (c - f.first)], &index, 2);
        PutGlyph(b, out.glyphsAt + 32 * uint32_t(i), f.glyphs[i], false);
    }
    for (size_t i = 0; i < f.accents.size(); ++i) PutGlyph(b, out.accentsAt + 32 * uint32_t(i), f.accents[i], true);
    return out;
}

// The block with its table references, and the glyph texture ("name:tex")
// imported into slot 0 unless empty.
inline BlockBytes FontAuthoredBlock(const FontDef& f, const std::string& texture) {
    const FontBlock font = BuildFontBlock(f);
    BlockBytes b;
    b.data = font.bytes;
    b.Ref(16, font.accentsAt);
    b.Ref(28, font.mapAt);
    b.Ref(32, font.glyphsAt);
    if (!texture.empty()) b.Import(0, texture);
    return b;
}

}  // namespace smp
