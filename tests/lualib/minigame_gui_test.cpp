// The minigame GUI object as scripts make and use it through the gui
// library: colours by index, texts with their number parameter and
// paging, the three quad forms and the clipped quad; values of other
// classes and destroyed objects as self.
#include <gtest/gtest.h>

#include <string>

#include "core/math/Matrix34.h"
#include "gui/render/GUIColourTable.h"
#include "gui/render/GUITextStyle.h"
#include "lualib/Sound.h"
#include "luabind/LuaOrientation.h"
#include "lualib/orientation.h"
#include "lualib/support/GuiScriptFixture.h"

namespace {

using guiscripttest::GuiScriptFixture;

class MinigameGui : public GuiScriptFixture {
protected:
    void SetUp() override {
        GuiScriptFixture::SetUp();
        if (HasFatalFailure()) return;
        luabind::SetPreload(L(), "Sound", &Sound::luaopen);
        luabind::SetPreload(L(), "orientation", &orientation::luaopen);
        StartWith({{"pic", 64}}, {}, {{"Missing", u""}});
        liveStyles = GUITextStyle::GetLiveCount();
        ASSERT_EQ(Run("g = gui.CreateMinigameGUI(3) region = textureregion.new('pic') "
                      "function v(x, y) return fv2(x, y) end"),
                  "");
    }
    void TearDown() override {
        if (GUISystem::Get()) {
            EXPECT_EQ(Run("gui.DestroyMinigameGUI(g)"), "");
            EXPECT_EQ(GUITextStyle::GetLiveCount(), liveStyles);
        }
        GuiScriptFixture::TearDown();
    }
    // The colour of each quad recorded since the last clear.
    std::vector<uint32_t> QuadColours() {
        std::vector<uint32_t> out;
        for (const GUICommand* c : Quads()) out.push_back(c->quad.colours[0].value);
        return out;
    }

    uint32_t liveStyles = 0;
};

TEST_F(MinigameGui, ColoursByIndex) {
    EXPECT_EQ(Eval("type(g)"), "userdata");
    EXPECT_EQ(Eval("getmetatable(g) == LuaMinigameGUI"), "true");
    ASSERT_EQ(Run("for i = 0, 8 do g:DrawQuad(i, 1.0, v(0, 0), v(1, 1)) end"), "");
    std::vector<uint32_t> colours = QuadColours();
    ASSERT_EQ(colours.size(), 9u);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(colours[i], 0xFFFFFFFFu) << i;
    EXPECT_EQ(colours[8], (GUIColourTable[8].value & 0x00FFFFFFu) | 0xFF000000u);

    // An index outside 0-7 or a value that is no colour changes nothing.
    ClearCommands();
    ASSERT_EQ(Run("g:SetCustomColour(2, colour.new(1, 0, 0, 1)) g:SetCustomColour(-1, colour.new(0, 0, 1, 1)) "
                  "g:SetCustomColour(8, colour.new(0, 0, 1, 1)) g:SetCustomColour(9, colour.new(0, 0, 1, 1)) "
                  "g:SetCustomColour(3, region) g:SetCustomColour(4) "
                  "for i = 0, 8 do g:DrawQuad(i, 0.5, v(0, 0), v(1, 1)) end"),
              "");
    colours = QuadColours();
    ASSERT_EQ(colours.size(), 9u);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(colours[i], i == 2 ? 0x7FFF0000u : 0x7FFFFFFFu) << i;
    EXPECT_EQ(colours[8], (GUIColourTable[8].value & 0x00FFFFFFu) | 0x7F000000u);
    EXPECT_EQ(Run("assert(select('#', g:SetBorder(v(2, 3))) == 0)"), "");
}

TEST_F(MinigameGui, QuadForms) {
    const uint32_t pic = DeviceTexture("pic");
    ASSERT_EQ(Run("g:DrawQuad(3, 1.0, v(1, 2), v(3, 4))"), "");
    std::vector<const GUICommand*> q = Quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NE(q[0]->quad.texture, pic);
    EXPECT_FLOAT_EQ(q[0]->quad.u1, 0.0f);
    EXPECT_FLOAT_EQ(Corner(q[0], kGUITopRight).x, 3.0f);

    ClearCommands();
    ASSERT_EQ(Run("g:DrawQuad(region, 0, 1.0, v(1, 2), v(3, 4))"), "");
    q = Quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]->quad.texture, pic);
    EXPECT_FLOAT_EQ(q[0]->quad.u1, 1.0f);
    EXPECT_FLOAT_EQ(Corner(q[0], kGUIBottomLeft).y, 2.0f);

    // Exactly six arguments: four points with the last at (0, 0).
    ClearCommands();
    ASSERT_EQ(Run("g:DrawQuad(region, 0, 1.0, v(1, 2), v(3, 4), v(5, 6))"), "");
    q = Quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]->quad.texture, pic);
    const float points[4][2] = {{1, 2}, {3, 4}, {5, 6}, {0, 0}};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(Corner(q[0], k).x, points[k][0]) << k;
        EXPECT_FLOAT_EQ(Corner(q[0], k).y, points[k][1]) << k;
    }
    // A region argument that is no region draws untextured.
    ClearCommands();
    ASSERT_EQ(Run("g:DrawQuad('pic', 0, 1.0, v(1, 2), v(3, 4)) g:DrawQuadForSnapShot(region, 1, 2)"), "");
    q = Quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NE(q[0]->quad.texture, pic);
}

TEST_F(MinigameGui, ClippedQuads) {
    struct Row {
        const char* quad;
        float x0, x1, u0, u1;
    } rows[] = {
        {"v(2, 2), v(8, 8)", 2.0f, 8.0f, 0.0f, 1.0f},     // wholly inside
        {"v(5, 0), v(15, 10)", 5.0f, 10.0f, 0.0f, 0.5f},  // half outside on the right
    };
    for (const Row& row : rows) {
        ClearCommands();
        ASSERT_EQ(Run(std::string("g:DrawClippedQuad(region, 0, 1.0, v(0, 0), v(10, 10), ") + row.quad + ")"), "");
        const std::vector<const GUICommand*> q = Quads();
        ASSERT_EQ(q.size(), 1u) << row.quad;
        EXPECT_FLOAT_EQ(Corner(q[0], kGUIBottomLeft).x, row.x0) << row.quad;
        EXPECT_FLOAT_EQ(Corner(q[0], kGUIBottomRight).x, row.x1) << row.quad;
        EXPECT_FLOAT_EQ(q[0]->quad.u0, row.u0) << row.quad;
        EXPECT_FLOAT_EQ(q[0]->quad.u1, row.u1) << row.quad;
        EXPECT_FLOAT_EQ(q[0]->quad.v0, 1.0f) << row.quad;
        EXPECT_FLOAT_EQ(q[0]->quad.v1, 0.0f) << row.quad;
    }
    // Zero width, or no region: nothing.
    ClearCommands();
    ASSERT_EQ(Run("g:DrawClippedQuad(region, 0, 1.0, v(0, 0), v(10, 10), v(5, 0), v(5, 10)) "
                  "g:DrawClippedQuad(nil, 0, 1.0, v(0, 0), v(10, 10), v(2, 2), v(8, 8)) "
                  "g:DrawClippedQuad(colour.new(), 0, 1.0, v(0, 0), v(10, 10), v(2, 2), v(8, 8))"),
              "");
    EXPECT_EQ(CommandCount(), 0u);
}

TEST_F(MinigameGui, TextsWithTheirNumberAndPaging) {
    // Glyphs are 1 by 1 at scale (1, 1); the box holds two lines.
    const std::string args = "0, 0, v(0, 0), v(20, 2), 0, 0, 0, 1, v(1, 1)";
    EXPECT_EQ(Eval("select('#', g:DrawText('`ab\\ncd\\nef', " + args + "))"), "0");
    EXPECT_EQ(Eval("select('#', g:DrawText('`ab', " + args + ", 5, 0, 100, -1))"), "0");
    EXPECT_EQ(Eval("g:DrawText('`ab\\ncd\\nef', " + args + ", 0, 0, nil, 0)"), "6");
    EXPECT_EQ(Eval("g:DrawText('`ab\\ncd\\nef', " + args + ", 0, 0, nil, 6)"), "8");
    // Past the end nothing is drawn and the offset comes back as given.
    EXPECT_EQ(Eval("g:DrawText('`ab', " + args + ", 0, 0, nil, 9)"), "9");
    // "%s" is the integer part of the number: "-12" from -12.7, the 39
    // digits of the largest float by default.
    EXPECT_EQ(Eval("g:DrawText('`[[%s]]', " + args + ", -12.7, 0, nil, 0)"), "3");
    EXPECT_EQ(Eval("g:DrawText('`[[%s]]', " + args + ", nil, 0, nil, 0)"), "39");
    ClearCommands();
    ASSERT_EQ(Run("g:DrawText('`[[%s]]', " + args + ", -12.7)"), "");
    const std::vector<const GUICommand*> glyphs = Commands(kGUICommandGlyphs);
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_EQ(glyphs[0]->glyphs.quadCount, 1u) << "the font has the minus sign but no digits";

    // Lengths count the text as looked up with "%s" as 0; sizes measure it.
    EXPECT_EQ(Eval("g:CalcTextLength('NoSuchSymbol')"), std::to_string(std::string("<missing text: NoSuchSymbol>").size()));
    EXPECT_EQ(Eval("g:CalcTextLength('`a[[%s]]')"), "2");
    EXPECT_EQ(Eval("g:CalcTextLength('Missing')"), "0");
    EXPECT_EQ(Eval("g:CalcTextSize('`ab\\ncd', 0, 0, v(1, 1)) == fv2(2, 2)"), "true");
}

TEST_F(MinigameGui, ForeignValuesAndDestroyedObjectsDoNothing) {
    Sound sound{7};
    LuaClass<Sound>::PushValue(L(), sound);
    lua_setglobal(L(), "sound");
    LuaClass<Matrix34>::PushValue(L(), Matrix34::Identity());
    lua_setglobal(L(), "o");
    ASSERT_EQ(Run(R"lua(
        function TryAll(self)
            local m = LuaMinigameGUI
            assert(select('#', m.DrawText(self, '`ab', 0, 0, v(0, 0), v(20, 2), 0, 0, 0, 1, v(1, 1), 5, 0, 9, 0)) == 0)
            assert(select('#', m.CalcTextLength(self, '`ab')) == 0)
            assert(select('#', m.CalcTextSize(self, '`ab')) == 0)
            m.SetCustomColour(self, 0, colour.new(0, 0, 0, 1))
            m.SetBorder(self, v(1, 1))
            m.DrawQuad(self, 0, 1, v(0, 0), v(1, 1))
            m.DrawQuad(self, region, 0, 1, v(0, 0), v(1, 1))
            m.DrawQuad(self, region, 0, 1, v(0, 0), v(1, 1), v(1, 0), v(0, 1))
            m.DrawClippedQuad(self, region, 0, 1, v(0, 0), v(1, 1), v(0, 0), v(1, 1))
            m.DrawQuadForSnapShot(self)
            gui.DestroyMinigameGUI(self)
        end
    )lua"),
              "");
    for (const char* self : {"sound", "o", "region", "nil", "3", "{}", "v(1, 2)", "colour.new()"}) {
        EXPECT_EQ(Run(std::string("TryAll(") + self + ")"), "") << self;
        EXPECT_EQ(CommandCount(), 0u) << self;
    }
    // The real object is unchanged and still draws in white.
    ASSERT_EQ(Run("g:DrawQuad(0, 1.0, v(0, 0), v(1, 1))"), "");
    ASSERT_EQ(QuadColours(), std::vector<uint32_t>{0xFFFFFFFFu});

    // Through the box of a destroyed object nothing happens; a new object
    // gets a box of its own.
    ClearCommands();
    const uint32_t live = GUITextStyle::GetLiveCount();
    ASSERT_EQ(Run("old = gui.CreateMinigameGUI() gui.DestroyMinigameGUI(old)"), "");
    EXPECT_EQ(GUITextStyle::GetLiveCount(), live);
    ASSERT_EQ(Run("assert(select('#', old:DrawText('`ab', 0, 0, v(0, 0), v(20, 2), 0, 0, 0, 1, v(1, 1), 5, 0, 9, 0)) == 0) "
                  "old:DrawQuad(0, 1.0, v(0, 0), v(1, 1)) old:SetCustomColour(0, colour.new()) "
                  "gui.DestroyMinigameGUI(old) "
                  "new = gui.CreateMinigameGUI() assert(new ~= old and rawequal(getmetatable(new), LuaMinigameGUI)) "
                  "gui.DestroyMinigameGUI(new)"),
              "");
    EXPECT_EQ(CommandCount(), 0u);
    EXPECT_EQ(GUITextStyle::GetLiveCount(), live);
}

}  // namespace
