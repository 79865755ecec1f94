// Authored-font blocks built in the test: the header, the character map,
// the glyph and accent tables laid out as a "FontAuthored" block, placed in
// the resource heap (as the overlay loader places blocks) with its table
// references set; and a GUI renderer without a device whose draw list the
// tests read back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/mem/Ptr32.h"
#include "core/mem/fMemory.h"
#include "core/res/fResOverlayData.h"
#include "gui/render/GUIDrawList.h"
#include "gui/render/GUIIconTables.h"
#include "gui/render/GUIRenderer.h"
#include "gui/system/GUIFontSet.h"
#include "gui/text/FontAuthoredView.h"

namespace guitest {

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

// The block in the resource heap with its three table references set; the
// texture slot stays 0.
class PlacedFont {
public:
    explicit PlacedFont(const FontBlock& block) : m_size(uint32_t(block.bytes.size())) {
        PushHeap(fResOverlayData::GetResourceHeap());
        m_data = static_cast<uint8_t*>(MemAllocAligned(16, m_size, 0));
        PopHeap();
        EXPECT_NE(m_data, nullptr);
        if (!m_data) return;
        std::memcpy(m_data, block.bytes.data(), m_size);
        SetRef(16, block.accentsAt);
        SetRef(28, block.mapAt);
        SetRef(32, block.glyphsAt);
        m_original.assign(m_data, m_data + m_size);
    }
    ~PlacedFont() { MemFree(m_data); }
    PlacedFont(const PlacedFont&) = delete;
    PlacedFont& operator=(const PlacedFont&) = delete;

    uint8_t* Data() const { return m_data; }
    uint32_t Size() const { return m_size; }
    FontAuthoredView View() const { return FontAuthoredView(m_data, m_size); }
    void Restore() { std::memcpy(m_data, m_original.data(), m_size); }

private:
    void SetRef(uint32_t slot, uint32_t target) {
        Ptr32<uint8_t> p{};
        EXPECT_TRUE(p.TrySet(m_data + target));
        std::memcpy(m_data + slot, &p, 4);
    }

    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    std::vector<uint8_t> m_original;
};

// A renderer without a device over a font set whose two entries show the
// placed font; the icon table is kept and put back.
class TextFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::memcpy(m_icons, GUIIconTable, sizeof m_icons);
        m_renderer = new GUIRenderer(nullptr, nullptr, &m_fonts, nullptr, nullptr);
        ASSERT_NE(m_renderer->GetDrawListOrNull(), nullptr);
    }
    void TearDown() override {
        delete m_renderer;
        std::memcpy(GUIIconTable, m_icons, sizeof m_icons);
    }
    void UseFont(const PlacedFont& font) {
        for (GUIFontSet::Entry& e : m_fonts.entries) {
            e.font = font.Data();
            e.fontSize = font.Size();
        }
    }
    GUIDrawList& List() { return m_renderer->GetDrawList(); }
    // The recorded commands of a kind.
    std::vector<const GUICommand*> Commands(uint32_t kind) {
        std::vector<const GUICommand*> out;
        for (uint32_t i = 0; i < List().commandCount; ++i)
            if (List().commands[i].kind == kind) out.push_back(&List().commands[i]);
        return out;
    }

    GUIFontSet   m_fonts;
    GUIRenderer* m_renderer = nullptr;
    GUIQuad      m_icons[kGUIIconCount];
};

}  // namespace guitest
