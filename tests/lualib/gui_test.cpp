// The script tables "gui" and "gl_debugrenderutils": quads of registered
// textures and text in a box recorded on the GUI system's renderer, the
// constants, and the debug-drawing names that draw nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gui/render/GUIColourTable.h"
#include "gui/render/GUIQuad.h"
#include "lualib/support/GuiScriptFixture.h"

namespace {

using guiscripttest::GuiScriptFixture;

class GuiLibrary : public GuiScriptFixture {
protected:
    void SetUp() override {
        // Returning on a fatal failure keeps StartWith from running on a fixture that was only
        // half set up.
        GuiScriptFixture::SetUp();
        if (HasFatalFailure()) return;
        // Both textures are loaded but only "pic" is registered. "unregistered" is what the
        // not-registered test draws.
        StartWith({{"pic", 64}, {"unregistered", 8}}, {"pic"});
    }
    // The one quad recorded since the last clear.
    const GUICommand* OnlyQuad() {
        const std::vector<const GUICommand*> quads = Quads();
        // This checks that exactly one command of any kind was recorded, not just one quad. A null
        // return lets the caller's ASSERT_NE stop the test.
        EXPECT_EQ(CommandCount(), 1u);
        return quads.size() == 1 ? quads[0] : nullptr;
    }
    // The glyph commands' horizontal extent.
    std::pair<float, float> TextExtent() {
        // The starting extremes let the first glyph command set both ends. With no glyph commands
        // the pair stays inverted, so callers check for non-empty first.
        float lo = 1e30f, hi = -1e30f;
        for (const GUICommand* c : Commands(kGUICommandGlyphs)) {
            lo = std::min(lo, c->minX);
            hi = std::max(hi, c->maxX);
        }
        return {lo, hi};
    }
};

TEST_F(GuiLibrary, ConstantsFollowTheFunctions) {
    const char* const functions[] = {"drawbegin", "drawend", "drawquad", "drawquadalpha", "drawtext",
                                     "drawscore", "CreateMinigameGUI", "DestroyMinigameGUI"};
    for (const char* f : functions) EXPECT_EQ(Eval(std::string("type(gui.") + f + ")"), "function") << f;
    // All three type constants are 0. The horizontal constants run 0 to 2, and the vertical ones 0
    // to 3.
    const std::pair<const char*, const char*> constants[] = {
        {"type_standard", "0"}, {"type_menu", "0"},     {"type_speech", "0"},   {"halign_left", "0"},
        {"halign_right", "1"},  {"halign_centre", "2"}, {"valign_top", "0"},    {"valign_bottom", "1"},
        {"valign_centre", "2"}, {"valign_OldCentre", "3"},
    };
    for (const auto& [name, value] : constants) EXPECT_EQ(Eval(std::string("gui.") + name), value) << name;
}

TEST_F(GuiLibrary, DrawQuadShowsTheTextureOrTheTexelRectangle) {
    const TextureHeader* pic = TextureNamed("pic");
    ASSERT_NE(pic, nullptr);
    const f3dColour white = GUIColourTable[kGUIColourWhite];
    // Drawing the whole texture maps u from 0 to 1 and v from 1 down to 0, with every corner
    // coloured white. The corner arguments land at bottom-left (1, 2) and top-right (11, 22).
    ASSERT_EQ(Run("gui.drawbegin() gui.drawquad(1, 2, 11, 22, 'pic') gui.drawend()"), "");
    const GUICommand* whole = OnlyQuad();
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->quad.texture, pic->texture);
    EXPECT_FLOAT_EQ(whole->quad.u0, 0.0f);
    EXPECT_FLOAT_EQ(whole->quad.v0, 1.0f);
    EXPECT_FLOAT_EQ(whole->quad.u1, 1.0f);
    EXPECT_FLOAT_EQ(whole->quad.v1, 0.0f);
    for (const f3dColour& c : whole->quad.colours) EXPECT_EQ(c.value, white.value);
    EXPECT_FLOAT_EQ(Corner(whole, kGUIBottomLeft).x, 1.0f);
    EXPECT_FLOAT_EQ(Corner(whole, kGUIBottomLeft).y, 2.0f);
    EXPECT_FLOAT_EQ(Corner(whole, kGUITopRight).x, 11.0f);
    EXPECT_FLOAT_EQ(Corner(whole, kGUITopRight).y, 22.0f);

    // The recorded commands are cleared so OnlyQuad sees only the next call's quad.
    ClearCommands();
    // No drawbegin is needed for this call. The texel width 32.9 must give the same UVs as the
    // whole number 32, so the fraction is dropped; 32 texels map to 0.5.
    ASSERT_EQ(Run("gui.drawquad(0, 0, 1, 1, 'pic', 0, 0, 32.9, 32)"), "");
    const GUICommand* part = OnlyQuad();
    ASSERT_NE(part, nullptr);
    const GUIQuad quarter = GUIQuad::FromTextureRect(0, 0, 32, 32, pic);
    EXPECT_FLOAT_EQ(part->quad.u0, quarter.uv0.x);
    EXPECT_FLOAT_EQ(part->quad.v0, quarter.uv0.y);
    EXPECT_FLOAT_EQ(part->quad.u1, 0.5f);
    EXPECT_FLOAT_EQ(part->quad.v1, 0.5f);
}

TEST_F(GuiLibrary, DrawQuadAlphaTakesTheAlphaOnWhite) {
    ASSERT_EQ(Run("gui.drawquadalpha(0, 0, 4, 4, 'pic', 0.5)"), "");
    const GUICommand* q = OnlyQuad();
    ASSERT_NE(q, nullptr);
    // The expected value keeps every byte full except the top one, which is 0x7F: 0.5 × 255 =
    // 127.5, rounded down.
    for (const f3dColour& c : q->quad.colours) EXPECT_EQ(c.value, 0x7FFFFFFFu);
    EXPECT_FLOAT_EQ(q->quad.u1, 1.0f);
    EXPECT_FLOAT_EQ(q->quad.v0, 1.0f);
}

TEST_F(GuiLibrary, TexturesNotRegisteredDrawNothing) {
    // An unregistered name, an unknown name, a missing texture and a table argument all draw
    // nothing and raise no error.
    for (const char* call : {"gui.drawquad(0, 0, 1, 1, 'unregistered')", "gui.drawquadalpha(0, 0, 1, 1, 'missing', 1)",
                             "gui.drawquad(0, 0, 1, 1)", "gui.drawquad(0, 0, 1, 1, {})"}) {
        EXPECT_EQ(Run(call), "") << call;
        EXPECT_EQ(CommandCount(), 0u) << call;
    }
    // Without a registry, or without a GUI system, nothing either.
    delete registry;
    registry = nullptr;
    EXPECT_EQ(Run("gui.drawquad(0, 0, 1, 1, 'pic') gui.drawquadalpha(0, 0, 1, 1, 'pic', 1)"), "");
    EXPECT_EQ(CommandCount(), 0u);
    // The GUI system is shut down and a new registry registers "pic", so these calls run with a
    // registered texture but no GUI system. They must still raise no error.
    GUISystem::Shutdown(GUISystem::Get());
    registry = new NameRegistry();
    ASSERT_TRUE(registry->Register(fString("pic"), kNameRegistryTexture));
    EXPECT_EQ(Run("gui.drawbegin() gui.drawquad(0, 0, 1, 1, 'pic') gui.drawquadalpha(0, 0, 1, 1, 'pic', 1) "
                  "gui.drawtext('ab', 0, 0, 0, 20, 1) gui.drawend()"),
              "");
}

TEST_F(GuiLibrary, DrawTextAlignsByTheLayoutsValues) {
    struct Row {
        const char* call;
        float x0, x1;
    } rows[] = {
        // The box is 20 wide and 1 high, so the glyphs are 1 wide: "ab" is 2.
        {"gui.drawtext('ab', 0, 0, 0, 20, 1, 0, gui.halign_left)", 0.0f, 2.0f},
        {"gui.drawtext('ab', 0, 0, 0, 20, 1, 0, gui.halign_centre)", 18.0f, 20.0f},
        {"gui.drawtext('ab', 0, 0, 0, 20, 1, 0, gui.halign_right)", 9.0f, 11.0f},
        // Argument 7 is not read.
        {"gui.drawtext('ab', 0, 0, 0, 20, 1, gui.halign_centre)", 0.0f, 2.0f},
        // A font entry outside the two is entry 0.
        {"gui.drawtext('ab', 5, 0, 0, 20, 1, 0, gui.halign_centre)", 18.0f, 20.0f},
    };
    for (const Row& row : rows) {
        ClearCommands();
        ASSERT_EQ(Run(row.call), "") << row.call;
        ASSERT_FALSE(Commands(kGUICommandGlyphs).empty()) << row.call;
        const auto [x0, x1] = TextExtent();
        EXPECT_FLOAT_EQ(x0, row.x0) << row.call;
        EXPECT_FLOAT_EQ(x1, row.x1) << row.call;
    }
    // Every line of a longer text is flush against x1.
    ClearCommands();
    // Each line becomes its own glyph command. "abcd" is 4 wide, so it spans 16 to 20; "ab" spans
    // 18 to 20.
    ASSERT_EQ(Run("gui.drawtext('abcd\\nab', 0, 0, 0, 20, 1, 0, gui.halign_centre)"), "");
    const std::vector<const GUICommand*> lines = Commands(kGUICommandGlyphs);
    ASSERT_EQ(lines.size(), 2u);
    for (const GUICommand* c : lines) EXPECT_FLOAT_EQ(c->maxX, 20.0f);
    EXPECT_FLOAT_EQ(lines[0]->minX, 16.0f);
    EXPECT_FLOAT_EQ(lines[1]->minX, 18.0f);
}

TEST_F(GuiLibrary, StubsDrawNothing) {
    // The count check demands exactly these 15 functions, ignoring names that start with "__".
    // Each one accepts any arguments. All return nothing except drawbox and drawboxflat, which
    // return their last argument, or a single nil when given none. drawscore also returns nothing.
    ASSERT_EQ(Run(R"lua(
        assert(select('#', gui.drawscore(1, 'x', {})) == 0)
        local names = {"drawsphere", "drawcross", "drawline", "drawrectangle", "draw2Dfrect", "drawbox",
                       "drawcircle", "print", "drawaxes", "drawpoint2d", "drawline2d", "drawcircle2d",
                       "drawboxflat", "drawGUIFRect", "drawGUILine2d"}
        local count = 0
        for k, v in pairs(gl_debugrenderutils) do
            if type(v) == 'function' and string.sub(k, 1, 2) ~= '__' then count = count + 1 end
        end
        assert(count == #names, count)
        for _, name in ipairs(names) do
            local f = gl_debugrenderutils[name]
            assert(type(f) == 'function', name)
            f(fv2(0, 0), fv2(1, 1), 1, 'x')
            if name ~= 'drawbox' and name ~= 'drawboxflat' then assert(select('#', f(1, 2)) == 0, name) end
        end
        assert(gl_debugrenderutils.drawbox(1, 2) == 2)
        assert(gl_debugrenderutils.drawboxflat('a', 'b', 'c') == 'c')
        assert(select('#', gl_debugrenderutils.drawbox()) == 1 and gl_debugrenderutils.drawbox() == nil)
        assert(gl_debugrenderutils.drawboxflat() == nil)
    )lua"),
              "");
    // None of these calls recorded a GUI command.
    EXPECT_EQ(CommandCount(), 0u);
}

}  // namespace
