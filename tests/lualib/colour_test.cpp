// The colour value type as scripts use it: packing, members, the integer
// arithmetic of packed values and the scaling by numbers, its errors, and
// foreign values in place of colours; the f3dColourF class table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lualib/support/ValueTypeState.h"

namespace {

class ColourTest : public valuetypetest::ValueTypeTest {
protected:
    // Reads the packed value of a global colour. A missing or non-colour global fails the check
    // and gives 0.
    uint32_t Packed(const char* name) {
        const f3dColour* c = Global<f3dColour>(name);
        EXPECT_NE(c, nullptr) << name;
        return c ? c->value : 0;
    }
};

TEST_F(ColourTest, NewPacksAndMembersRead) {
    ASSERT_EQ(Run(R"lua(
        red = colour.new(1, 0, 0)
        assert(red.m_a == 1 and red.m_b == 0 and red.m_r == 1)
        white = colour.new()
        half = colour.new(0.5, 0.25, 1, 0.5)
        copy = colour.new(half)
        assert(copy ~= half, "a new box")
        -- Numbers count as their text; other names read nil.
        assert(red.foo == nil and red[1] == nil and red.m_red == nil)
        assert(red.set == nil and red.new == nil, "functions are reached through the class table")
        spill = colour.new(2, 0, 0)
        below = colour.new(0, 0, -1 / 255, 1)
    )lua"),
              "");
    // The packed value holds alpha, red, green and blue from the high byte down, and each channel
    // is scaled by 255 and truncated. For half = (0.5, 0.25, 1, 0.5): 127.5 gives 0x7F, 63.75
    // gives 0x3F and 255 gives 0xFF, so the result is 0x7F7F3FFF.
    EXPECT_EQ(Packed("red"), 0xFFFF0000u);
    EXPECT_EQ(Packed("white"), 0xFFFFFFFFu);
    EXPECT_EQ(Packed("half"), 0x7F7F3FFFu);
    EXPECT_EQ(Packed("copy"), 0x7F7F3FFFu);
    // Channels outside 0 to 1 spill into the higher bytes unclamped.
    EXPECT_EQ(Packed("spill"), 0xFFFE0000u);
    EXPECT_EQ(Packed("below"), 0xFFFFFFFFu);
}

TEST_F(ColourTest, MemberAssignmentRepacks) {
    ASSERT_EQ(Run(R"lua(
        c = colour.new(1, 0, 0)
        c.m_g = 0.5
        c.foo = 1
        c[3] = 1
        assert(c.foo == nil and c[3] == nil)
        d = colour.new(0, 0, 0, 0)
        d.m_a = "1"   -- a numeric string is a number
        d.m_b = {}    -- not a number: 0
        colour.set(d, colour.new(1, 1, 1, 1))
        colour.set(d, 0, 1, 0)
        e = colour.new()
        colour.set(e, 0, 0, 1, 0)
    )lua"),
              "");
    // m_g = 0.5 puts 0x7F in the green byte; the other channels are kept.
    EXPECT_EQ(Packed("c"), 0xFFFF7F00u);
    // d is set from white, then to (0, 1, 0) with alpha left at 0xFF.
    EXPECT_EQ(Packed("d"), 0xFF00FF00u);
    // The four-number set also writes alpha, here 0.
    EXPECT_EQ(Packed("e"), 0x000000FFu);
}

TEST_F(ColourTest, EveryByteSurvivesANumberRoundTrip) {
    for (uint32_t b = 0; b < 256; ++b) {
        // Byte b is copied into all four channels; reading each member and writing it back must
        // rebuild exactly the same packed value for every b from 0 to 255.
        f3dColour c{b << 16 | b << 8 | b | b << 24};
        LuaClass<f3dColour>::PushValue(L(), c);
        lua_setglobal(L(), "c");
        ASSERT_EQ(Run("c.m_r = c.m_r c.m_g = c.m_g c.m_b = c.m_b c.m_a = c.m_a"), "");
        EXPECT_EQ(Packed("c"), c.value) << b;
    }
}

TEST_F(ColourTest, ArithmeticOfPackedValues) {
    // Arithmetic works on the packed integers: white counts as -1, so white + white is -2 and 0 -
    // white is 1. A colour times a number gives a new colour, and a colour times a colour gives a
    // plain number.
    ASSERT_EQ(Run(R"lua(
        assert(colour.new() + colour.new() == -2)
        assert(colour.new(0, 0, 0, 0) - colour.new() == 1)
        local c = colour.new(0.5, 0.5, 0.5, 0.5)
        local p = c * c
        assert(type(p) == 'number')
        left, right = 2 * c, c * 2
        assert(left ~= right and left ~= c)
        assert(colour.new(0, 0, 1 / 255, 0) / 2 == 0.5)
        assert(colour.new() / 1 == 4294967296)
        assert(c * "2" ~= nil)
        -- Identity equality: alike but unequal.
        a, b = colour.new(1, 0, 0), colour.new(1, 0, 0)
        assert(a ~= b and a == a)
    )lua"),
              "");
    EXPECT_EQ(Packed("left"), Packed("right"));
    // 0.5 packs as 0x7F in each byte; doubled, 0x7F7F7F7F becomes 0xFEFEFEFE.
    EXPECT_EQ(Packed("left"), 0xFEFEFEFEu);
    // The two colours pack the same yet compare unequal, because equality compares the boxes.
    EXPECT_EQ(Packed("a"), Packed("b"));
}

TEST_F(ColourTest, ErrorMessages) {
    const std::string newMessage = "colour.new() - bad params <colour> or RGB <float> or RGBA <float>.\n";
    const std::string setMessage = "colour.setColour() - bad params <colour> or RGB <float> or RGBA <float>.\n";
    const std::string invalidIndex = "LColourLib::metaIndex() - invalid colour member";
    const std::string nameIndex = "LColourLib::metaIndex() - colour members must be indexed by name";
    const std::string invalidNewIndex = "LColourLib::metaNewIndex() - invalid colour member";
    const std::string nameNewIndex = "LColourLib::metaNewIndex() - colour members must be indexed by name";
    struct Case {
        const char* code;
        const std::string& message;
    } cases[] = {
        {"colour.new(1, 2)", newMessage},
        {"colour.new(1, 2, 3, 4, 5)", newMessage},
        {"colour.set()", setMessage},
        {"colour.set(c)", setMessage},
        {"colour.set(c, 1, 2)", setMessage},
        {"colour.set(c, 1, 2, 3, 4, 5)", setMessage},
        {"local _ = c.m_x", invalidIndex},
        {"local _ = c.m__", invalidIndex},
        {"local _ = c[true]", nameIndex},
        {"local _ = c[c]", nameIndex},
        {"local _ = c[fv3(1, 2, 3)]", nameIndex},
        {"c.m_x = 1", invalidNewIndex},
        {"c[true] = 1", nameNewIndex},
        {"c[{}] = 1", nameNewIndex},
        {"colour.__newindex()", nameNewIndex},
    };
    // Each snippet runs after making c a white colour, and Run must return exactly the expected
    // message.
    for (const Case& c : cases)
        EXPECT_EQ(Run(std::string("local c = colour.new() ") + c.code), c.message) << c.code;
}

// A box of another class, a vector, a table, nil or an empty colour box
// where a colour belongs: __newindex raises its name error, __index, new
// and the arithmetic give nil, set changes nothing; no memory of the other
// value is read or written.
TEST_F(ColourTest, ForeignValuesCountAsEmptyColours) {
    // Each value stands where a colour is expected; emptyColour is read as a global.
    const char* foreign[] = {"orientation.new()", "fv3(1, 2, 3)", "{}", "nil", "emptyColour"};
    for (const char* value : foreign) {
        EXPECT_EQ(Run(std::string("local v = ") + value + R"lua(
            local c = colour.new(1, 0, 0)
            assert(colour.new(v) == nil)
            assert(colour.__index(v, 'm_r') == nil and colour.__index(v, true) == nil)
            assert(colour.__add(v, c) == nil and colour.__add(c, v) == nil)
            assert(colour.__sub(v, c) == nil and colour.__sub(c, v) == nil)
            assert(colour.__mul(v, c) == nil and colour.__mul(c, v) == nil)
            assert(colour.__mul(v, 2) == nil and colour.__mul(2, v) == nil)
            assert(colour.__div(v, 2) == nil)
            assert(select('#', colour.set(v, c)) == 0)
            colour.set(v, 1, 1, 1)
            colour.set(v, 1, 1, 1, 1)
            colour.set(c, v)
            assert(c.m_r == 1 and c.m_g == 0 and c.m_a == 1)
        )lua"),
                  "")
            << value;
        // __newindex with a foreign first argument raises the by-name error, even with a string
        // key.
        EXPECT_EQ(Run(std::string("colour.__newindex(") + value + ", 'm_r', 1)"),
                  "LColourLib::metaNewIndex() - colour members must be indexed by name")
            << value;
    }
}

TEST_F(ColourTest, ColourFIsAClassWithoutFunctions) {
    f3dColourF f{0.25f, 0.5f, 0.75f, 1.0f};
    // A pushed f3dColourF gets the f3dColourF class table as its metatable; that table has no
    // public string keys, and so no new.
    LuaClass<f3dColourF>::PushValue(L(), f);
    lua_setglobal(L(), "cf");
    EXPECT_EQ(Run("assert(getmetatable(cf) == f3dColourF and f3dColourF.new == nil and cf ~= colour.new())\n"
                  "local n = 0 for k in pairs(f3dColourF) do if type(k) == 'string' and not k:find('^_') then n = n + 1 end end\n"
                  "assert(n == 0)"),
              "");
    const f3dColourF* back = Global<f3dColourF>("cf");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->b, 0.75f);
    // A colour-float box is not taken as a packed colour.
    EXPECT_EQ(Global<f3dColour>("cf"), nullptr);
}

}  // namespace
