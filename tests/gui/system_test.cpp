// The GUI system over overlays written by the overlay writer: start with
// and without its resources (null texture, fonts, icons, the custom font
// named by "FontName", colours, sounds), a second start, shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/support/RecordingGameAudio.h"
#include "gui/support/GuiSystemFixture.h"
#include "gui/system/GUISoundSet.h"
#include "gui/text/GUIText.h"

namespace {

using guitest::Content;
constexpr uint32_t kPauseIcon = 39, kSettingsIcon = 41, kKeyQIcon = 57, kCrossIcon = 0, kL3Icon = 8;

using GUISystemTest = guitest::GUISystemFixture;

TEST_F(GUISystemTest, AStartWithoutResources) {
    const GUIQuad crossBefore = GUIIconTable[kCrossIcon];
    GUISystem* s = Start();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetNullTexture(), nullptr);
    EXPECT_EQ(s->GetNullQuad().texture, nullptr);
    EXPECT_EQ(s->GetFontSet()->entries[0].font, nullptr);
    EXPECT_EQ(s->GetFontSet()->entries[1].font, nullptr);
    EXPECT_EQ(s->GetRenderer()->GetFont(), nullptr);
    EXPECT_EQ(GUIRenderer::GetSystemRenderer(), s->GetRenderer());
    // Font sizes in GUI units; only entry 0 takes an override.
    EXPECT_FLOAT_EQ(s->GetFontSet()->GetSize(0).y, 32.0f / 512.0f);
    EXPECT_FLOAT_EQ(s->GetFontSet()->GetSize(1).x, 23.0f / 512.0f);
    EXPECT_EQ(s->GetFontSet()->entries[0].overridable, 1);
    EXPECT_EQ(s->GetFontSet()->entries[1].overridable, 0);
    // Regions stay as they were; textures are textureless at their sizes.
    EXPECT_EQ(GUIIconTable[kCrossIcon].texture, crossBefore.texture);
    EXPECT_EQ(GUIIconTable[kCrossIcon].width, crossBefore.width);
    EXPECT_EQ(GUIIconTable[kCrossIcon].uv0.x, crossBefore.uv0.x);
    const struct {
        uint32_t icon;
        uint16_t side;
    } sized[] = {{kPauseIcon, 64}, {kSettingsIcon, 128}, {kKeyQIcon, 256}, {kL3Icon, 64}};
    for (const auto& r : sized) {
        EXPECT_EQ(GUIIconTable[r.icon].texture, nullptr) << r.icon;
        EXPECT_EQ(GUIIconTable[r.icon].width, r.side) << r.icon;
        EXPECT_EQ(GUIIconTable[r.icon].height, r.side) << r.icon;
    }
    EXPECT_FLOAT_EQ(GUIIconTable[kL3Icon].uv1.x, 0.25f);  // 64 of the sheet's 256 texels
    // The start's colours.
    EXPECT_EQ(GUIColourTable[1].value, 0xFFE3C9A1u);
    EXPECT_EQ(GUIColourTable[2].value, 0xFFE3C9A1u);
    EXPECT_EQ(GUIColourTable[38].value, 0xFFC89D82u);
    EXPECT_EQ(GUIHighlightColour.value, 0xFFC7A071u);
    // Nothing to draw with: no glyphs, no failure.
    EXPECT_EQ(DrawAb(), 1);
    EXPECT_TRUE(GlyphCommands().empty());
    GUISystem::Shutdown(s);
    EXPECT_EQ(GUISystem::Get(), nullptr);
    EXPECT_EQ(GUIRenderer::GetSystemRenderer(), nullptr);
}

TEST_F(GUISystemTest, AStartWithResourcesThenASecondWithout) {
    Content c;
    c.textures = {{"NullTexture", 4}, {"glyphs", 32}, {"GUI_Pause", 32}};
    c.font = true;
    c.crossRegion = true;
    Load(c);
    audiotest::RecordingGameAudio audio;
    const SoundEffectDesc* tick = audio.AddDescription("GUISound_Tick", 1.0f);
    GUISystem* s = Start();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->GetNullTexture(), nullptr);
    EXPECT_EQ(s->GetNullTexture(), TextureNamed("NullTexture"));
    EXPECT_EQ(s->GetNullQuad().width, 4);
    EXPECT_NE(s->GetFontSet()->entries[0].font, nullptr);
    // The sounds found by name; the missing ones are null.
    for (uint32_t k = 0; k < GUISoundSet::kSoundCount; ++k)
        EXPECT_EQ(s->GetSoundSet()->sounds[k], k == 6 ? tick : nullptr) << GUISoundSet::GetSoundName(k);
    // Icons from the region and the textures.
    const TextureHeader* glyphs = TextureNamed("glyphs");
    const GUIQuad& cross = GUIIconTable[kCrossIcon];
    EXPECT_EQ(cross.texture, glyphs);
    EXPECT_EQ(cross.width, 16);
    EXPECT_EQ(cross.height, 8);
    EXPECT_FLOAT_EQ(cross.uv0.x, 8.0f / 32.0f);
    EXPECT_FLOAT_EQ(cross.uv0.y, 28.0f / 32.0f);
    EXPECT_EQ(GUIIconTable[20].texture, glyphs) << "confirm shows the cross";
    EXPECT_EQ(GUIIconTable[20].uv1.y, cross.uv1.y);
    EXPECT_EQ(GUIIconTable[kPauseIcon].texture, TextureNamed("GUI_Pause"));
    EXPECT_EQ(GUIIconTable[kPauseIcon].width, 64);
    // Text takes the authored font: glyph quads of the glyph texture.
    EXPECT_EQ(DrawAb(), 1);
    std::vector<const GUICommand*> g = GlyphCommands();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0]->glyphs.quadCount, 2u);
    EXPECT_EQ(g[0]->glyphs.vertices, nullptr);
    EXPECT_EQ(g[0]->glyphs.textureData, glyphs);
    EXPECT_EQ(g[0]->glyphs.texture, glyphs->texture);
    // Shutdown stops each voice that plays.
    s->GetSoundSet()->voices[0] = 5;
    s->GetSoundSet()->voices[2] = 9;
    GUISystem::Shutdown(s);
    ASSERT_EQ(audio.stops.size(), 2u);
    EXPECT_EQ(audio.stops[0].handle, 5);
    EXPECT_EQ(audio.stops[1].handle, 9);
    EXPECT_EQ(audio.stops[0].mode, kSoundStopAtOnce);
    EXPECT_EQ(audio.stops[0].fadeTime, 0.0f);

    // A second start without the overlay: the pad-button icon keeps its
    // region; the textures are gone.
    Unload();
    s = Start();
    EXPECT_EQ(GUIIconTable[kCrossIcon].width, 16);
    EXPECT_EQ(GUIIconTable[kCrossIcon].uv0.x, 8.0f / 32.0f);
    EXPECT_EQ(GUIIconTable[kPauseIcon].texture, nullptr);
    EXPECT_EQ(GUIIconTable[kPauseIcon].width, 64);
    EXPECT_EQ(s->GetNullTexture(), nullptr);
}

// The overlay of the fonts and icon textures unloads under a running GUI:
// nothing keeps pointing into it, and text falls back (draws no glyphs).
TEST_F(GUISystemTest, FontsAndIconsLetGoOfAnOverlayThatUnloads) {
    Content c;
    c.textures = {{"glyphs", 32}, {"GUI_Pause", 32}};
    c.font = true;
    c.crossRegion = true;
    c.fontName = "fancy";
    Load(c);
    GUISystem* s = Start();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->GetFontSet()->entries[0].font, nullptr);
    ASSERT_NE(s->GetRenderer()->GetFont(), nullptr);
    ASSERT_NE(GUIIconTable[kCrossIcon].texture, nullptr);
    ASSERT_NE(GUIIconTable[kPauseIcon].texture, nullptr);
    Unload();
    EXPECT_EQ(s->GetFontSet()->entries[0].font, nullptr);
    EXPECT_EQ(s->GetFontSet()->entries[1].font, nullptr);
    EXPECT_EQ(s->GetRenderer()->GetFont(), nullptr);
    for (uint32_t icon : {kCrossIcon, 20u, kPauseIcon}) EXPECT_EQ(GUIIconTable[icon].texture, nullptr) << icon;
    EXPECT_EQ(GUIIconTable[kCrossIcon].width, 16) << "the region's size stays";
    EXPECT_EQ(DrawAb(), 1);
    EXPECT_TRUE(GlyphCommands().empty());
    // Loaded again, the fonts are taken again.
    Load(c);
    EXPECT_NE(s->GetFontSet()->entries[0].font, nullptr);
    EXPECT_NE(s->GetRenderer()->GetFont(), nullptr);
}

TEST_F(GUISystemTest, FontNameSelectsTheCustomFont) {
    Content c;
    c.textures = {{"glyphs", 8}};
    c.font = true;
    c.fontName = "fancy";
    Load(c);
    GUISystem* s = Start();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->GetRenderer()->GetFont(), nullptr);
    // Every text takes the custom font: prebuilt vertices of the glyph cache.
    EXPECT_EQ(DrawAb(), 1);
    std::vector<const GUICommand*> g = GlyphCommands();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0]->glyphs.quads, nullptr);
    EXPECT_EQ(g[0]->glyphs.vertexCount, 12u);
    EXPECT_NE(g[0]->glyphs.texture, 0u);
    EXPECT_EQ(g[0]->glyphs.textureData, nullptr);
    // Breaking anywhere; a run of more than 99 characters goes in runs.
    const std::u16string longText(150, u'a');
    GUIText::DrawArgs args;
    args.p1 = Vector4(1000, 5, 0, 0);
    GUISystem::Get()->GetRenderer()->GetDrawList().commandCount = 0;
    GUISystem::Get()->GetRenderer()->GetDrawList().glyphVertexCount = 0;
    GUIText::Draw(s->GetRenderer(), longText.c_str(), args);
    g = GlyphCommands();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0]->glyphs.vertexCount, 6u * GUIText::kMaxRun);
    EXPECT_EQ(g[1]->glyphs.vertexCount, 6u * (150 - GUIText::kMaxRun));
    EXPECT_FLOAT_EQ(g[1]->minX, g[0]->maxX);
}

}  // namespace
