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
#include "sample/FontWriter.h"

namespace guitest {

// The block builders of the sample writer.
using smp::BuildFontBlock;
using smp::FontBlock;
using smp::FontDef;
using smp::GlyphDef;
using smp::PlainFont;
using smp::PutGlyph;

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
