// The fRect, Flagset and textureregion value types as scripts use them,
// with texture regions and textures from a writer-built overlay and a GUI
// system whose null texture stands in for missing ones; values of other
// classes where an instance is expected.
#include <gtest/gtest.h>

#include <string>

#include "gui/support/GuiSystemFixture.h"
#include "luabind/LuaRect.h"
#include "lualib/Flagset.h"
#include "lualib/fRectLib.h"
#include "lualib/textureregion.h"
#include "script/support/HostState.h"

namespace {

// Adds a Lua host to the GUI fixture and preloads the three value-type modules into it.
class ValueTypeScript : public guitest::GUISystemFixture {
protected:
    void SetUp() override {
        GUISystemFixture::SetUp();
        // Stops here when the base SetUp failed an assertion, so no module is registered on a
        // broken fixture.
        if (HasFatalFailure()) return;
        luabind::SetPreload(L(), "fRect", &fRectLib::luaopen);
        luabind::SetPreload(L(), "Flagset", &Flagset::luaopen);
        luabind::SetPreload(L(), "textureregion", &textureregion::luaopen);
        // The require results are kept as globals that every script below uses.
        ASSERT_EQ(Run("fRect = require 'fRect' Flagset = require 'Flagset' textureregion = require 'textureregion'"),
                  "");
    }
    lua_State* L() { return host.L(); }
    // Clears the stack after each chunk so returned values never pile up; the result is the error
    // text, empty on success.
    std::string Run(const std::string& code) {
        std::string error = host.Run(code);
        lua_settop(L(), 0);
        return error;
    }
    // Reads a global and returns the GUIQuad behind it, popping the value so the stack stays
    // balanced.
    const GUIQuad* Region(const char* name) {
        lua_getglobal(L(), name);
        const GUIQuad* q = LuaClass<GUIQuad>::GetPtr(L(), -1);
        lua_pop(L(), 1);
        return q;
    }

    hosttest::Host host;
};

TEST_F(ValueTypeScript, Flagsets) {
    // Flag indices wrap modulo 32 (32 reads as 0, -1 as 31) and fractions truncate (2.9 is 2).
    // Unpack returns the set flags in ascending order: nothing for ClearAll, 32 values for SetAll.
    // Set, Clear, And and Or return new sets and leave their arguments unchanged. There is no
    // metatable, so every call goes through the module table.
    EXPECT_EQ(Run(R"lua(
        local a, b, c, d = Flagset.Unpack(Flagset.New(0, 5, 31))
        assert(a == 0 and b == 5 and c == 31 and d == nil)
        assert(select('#', Flagset.Unpack(Flagset.ClearAll())) == 0)
        assert(select('#', Flagset.Unpack(Flagset.SetAll())) == 32)
        assert(Flagset.New(32) == Flagset.New(0))
        assert(Flagset.New(-1) == Flagset.New(31))
        assert(Flagset.New(2.9) == Flagset.New(2))
        assert(Flagset.Test(Flagset.Not(Flagset.ClearAll()), 17))
        assert(Flagset.New() == Flagset.ClearAll())
        local f = Flagset.New(1, 2)
        local g = Flagset.Set(f, 3, 4)
        assert(g == Flagset.New(1, 2, 3, 4) and f == Flagset.New(1, 2), "arguments are not changed")
        assert(Flagset.Clear(g, 2, 4) == Flagset.New(1, 3))
        assert(Flagset.And(g, Flagset.New(4, 9)) == Flagset.New(4))
        assert(Flagset.Or(f, Flagset.New(9)) == Flagset.New(1, 2, 9))
        assert(not Flagset.Test(f, 3) and Flagset.Test(f, "x") == false)
        -- A value that is no userdata is the empty set; a non-number flag 0.
        assert(Flagset.Set(7, "x") == Flagset.New(0))
        assert(type(Flagset.New(3)) == "userdata" and getmetatable(Flagset.New(3)) == nil)
    )lua"),
              "");
}

TEST_F(ValueTypeScript, Rectangles) {
    // Contains includes the edge (1,1) and treats a non-vector as the origin. fRect.new(centre,
    // half) spans centre ± half: (1,2) with 3 gives minimum (-2,-1) and width 6. Four numbers are
    // stored as given, so (5,6,1,2) has width 1 - 5 = -4. A negative half contains nothing.
    EXPECT_EQ(Run(R"lua(
        assert(fRect.new(0, 0, 1, 1):Contains(fv2(1, 1)))
        assert(not fRect.new(0, 0, 1, 1):Contains(fv2(1.5, 1)))
        assert(fRect.new(0, 0, 1, 1):Contains("x"), "a non-vector is the origin")
        local r = fRect.new(fv2(1, 2), 3)
        assert(r:GetWidth() == 6 and r:GetHeight() == 6 and r:GetXMin() == -2 and r:GetYMin() == -1)
        local s = fRect.new(5, 6, 1, 2)
        assert(s:GetWidth() == -4 and s:GetXMin() == 5, "stored unsorted")
        assert(not fRect.new(fv2(0, 0), -1):Contains(fv2(0, 0)))
        -- Another class where a rectangle is expected reads as nothing.
        assert(fRect.GetWidth(Flagset.New(1)) == nil and fRect.Contains(textureregion.new(), fv2(0, 0)) == nil)
        assert(fRect.GetXMin(nil) == nil)
    )lua"),
              "");
    // One, zero, three and five arguments each fail with the same message.
    for (const char* call : {"fRect.new(1)", "fRect.new()", "fRect.new(1, 2, 3)", "fRect.new(1, 2, 3, 4, 5)"}) {
        // Drops the previous call's message so index -1 is this call's.
        lua_settop(L(), 0);
        // Calls host.Run directly rather than the fixture's Run, because that Run would clear the
        // returned message from the stack.
        std::string code = std::string("local ok, e = pcall(function() return ") + call + " end) return e";
        ASSERT_EQ(host.Run(code), "");
        ASSERT_TRUE(lua_isstring(L(), -1)) << call;
        EXPECT_STREQ(lua_tostring(L(), -1), "fRect.new() - invalid params\n") << call;
    }
}

TEST_F(ValueTypeScript, TextureRegions) {
    // Two textures of sizes 4 and 32. With crossRegion set, the region loaded below as
    // Controls_Button_Cross turns out to be a 16 by 8 piece of glyphs.
    guitest::Content c;
    c.textures = {{"NullTexture", 4}, {"glyphs", 32}};
    c.crossRegion = true;
    Load(c);
    // Without a GUI system a missing texture is no texture.
    ASSERT_EQ(Run("none = textureregion.new('missing')"), "");
    ASSERT_NE(Region("none"), nullptr);
    EXPECT_EQ(Region("none")->texture, nullptr);
    // After Start, missing or empty names resolve to the GUI system's null texture instead.
    ASSERT_NE(Start(), nullptr);
    const TextureHeader* null = GUISystem::Get()->GetNullTexture();
    const TextureHeader* glyphs = TextureNamed("glyphs");
    ASSERT_NE(null, nullptr);
    // In new(30, 0, 10, 8, "glyphs") the size is (20, 8), from 30 down to 10 and 0 up to 8.
    // Trailing 64, 16 replace the texture's size when the UVs are normalised. load returns nothing
    // for an unknown name or a non-string, and set returns nothing.
    ASSERT_EQ(Run(R"lua(
        plain = textureregion.new()
        whole = textureregion.new("glyphs")
        missing = textureregion.new("missing")
        rect = textureregion.new(30, 0, 10, 8, "glyphs")
        over = textureregion.new(0, 0, 8, 8, "glyphs", 64, 16)
        partial = textureregion.new(4, 4)
        loaded = textureregion.load("Controls_Button_Cross")
        assert(select('#', textureregion.load("missing")) == 0)
        assert(select('#', textureregion.load(5)) == 0)
        assert(rect:getSize() == fv2(20, 8))
        copy = textureregion.new()
        assert(select('#', textureregion.set(copy, loaded)) == 0)
        textureregion.set(copy, fRect.new(0, 0, 1, 1))  -- not a region: unchanged
        assert(textureregion.getSize(fRect.new(0, 0, 1, 1)) == nil)
        assert(copy ~= loaded, "identity equality")
    )lua"),
              "");
    // A region with no texture still gets a UV whose v0 is 1.
    EXPECT_EQ(Region("plain")->texture, nullptr);
    EXPECT_EQ(Region("plain")->uv0.y, 1.0f);
    EXPECT_EQ(Region("whole")->texture, glyphs);
    EXPECT_EQ(Region("whole")->width, 32);
    EXPECT_EQ(Region("missing")->texture, null);
    EXPECT_EQ(Region("rect")->texture, glyphs);
    // U is divided by the texture width: 30 / 32 = 0.9375.
    EXPECT_FLOAT_EQ(Region("rect")->uv0.x, 30.0f / 32.0f);
    // The explicit size 64 by 16 is used instead of the texture's: 8 / 64 and 8 / 16.
    EXPECT_FLOAT_EQ(Region("over")->uv1.x, 8.0f / 64.0f);
    EXPECT_FLOAT_EQ(Region("over")->uv1.y, 8.0f / 16.0f);
    EXPECT_EQ(Region("partial")->texture, null);  // an empty name
    EXPECT_EQ(Region("loaded")->texture, glyphs);
    EXPECT_EQ(Region("loaded")->width, 16);
    EXPECT_EQ(Region("loaded")->height, 8);
    // After set, copy has the loaded region's texture, width and UVs, yet the script found the two
    // unequal.
    const GUIQuad* copy = Region("copy");
    EXPECT_EQ(copy->texture, glyphs);
    EXPECT_EQ(copy->width, 16);
    EXPECT_EQ(copy->uv1.y, Region("loaded")->uv1.y);
}

}  // namespace
