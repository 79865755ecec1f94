// The LuaLib keyboard queries over the keyboard tracker's table, driven by
// the scripted fake input system: one frame is the input update followed by
// the tracker's refresh.
#include <gtest/gtest.h>

#include <string>

#include "input/KeyboardTracker.h"
#include "input/support/FakeInputSystem.h"
#include "lualib/LuaLib.h"
#include "script/support/HostState.h"

namespace {

using hosttest::Host;

constexpr uint32_t kA = 30, kL = 38, kCtrlLeft = 29, kCtrlRight = 107, kShiftLeft = 42, kShiftRight = 54;

class KeyboardQueries : public ::testing::Test {
protected:
    KeyboardQueries() {
        PreloadModule<LuaLib>(host.L());
        EXPECT_EQ(host.Run("require 'LuaLib'"), "");
    }
    // Calls LuaLib.<name>() and gives its result as text.
    std::string Call(const std::string& name) {
        lua_settop(host.L(), 0);
        if (!host.Run("return tostring(LuaLib." + name + "())").empty()) return "<error>";
        std::string s = lua_tostring(host.L(), -1);
        lua_settop(host.L(), 0);
        return s;
    }
    void Frame(float dt = 0.02f) {
        input.Update(dt);
        tracker.Update(dt);
    }
    void Down(uint32_t key) {
        input.Press(0.0f, fInputKeyCode(key));
        Frame();
    }
    void Up(uint32_t key) {
        input.Release(0.0f, fInputKeyCode(key));
        Frame();
    }
    Host host;
    FakeInputSystem input;
    KeyboardTracker tracker;
};

const char* const kKeyNames[] = {"Shift", "Ctrl", "Alt", "CtrlL", "Space", "Enter", "Tab", "1", "2", "3", "4",
                                 "5", "6", "7", "8", "9", "0", "F1", "F5", "F9", "A", "B", "C", "D", "E", "F",
                                 "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U",
                                 "V", "W", "X", "Y", "Z"};

TEST(KeyboardQueriesNoTracker, EveryFunctionIsFalseBeforeTheFirstRefresh) {
    Host host;
    PreloadModule<LuaLib>(host.L());
    ASSERT_EQ(host.Run("require 'LuaLib'"), "");
    // With no tracker, and with a tracker that has not refreshed yet (keys
    // already down in the input system).
    for (int pass = 0; pass < 2; ++pass) {
        FakeInputSystem input;
        KeyboardTracker* tracker = nullptr;
        if (pass == 1) {
            tracker = new KeyboardTracker;
            input.Press(0.0f, fInputKeyCode(kA));
            input.Update(0.02f);
        }
        for (const char* key : kKeyNames)
            for (const char* kind : {"Down", "Pressed"}) {
                const std::string call = std::string("IsKey") + key + kind;
                ASSERT_EQ(host.Run("assert(LuaLib." + call + "() == false)"), "") << call;
            }
        delete tracker;
    }
}

TEST_F(KeyboardQueries, EachKeyReadsItsOwnCode) {
    struct Row {
        const char* name;
        uint32_t    code;
    } rows[] = {
        {"Space", 57}, {"Enter", 28}, {"Tab", 15}, {"1", 2},  {"9", 10}, {"0", 11}, {"F1", 59}, {"F5", 63},
        {"F9", 67},    {"A", 30},     {"B", 48},   {"M", 50}, {"Q", 16}, {"Z", 44}, {"Alt", 118},
    };
    for (const Row& row : rows) {
        const std::string down = std::string("IsKey") + row.name + "Down";
        const std::string pressed = std::string("IsKey") + row.name + "Pressed";
        EXPECT_EQ(Call(down), "false") << row.name;
        Down(row.code);
        EXPECT_EQ(Call(down), "true") << row.name;
        EXPECT_EQ(Call(pressed), "true") << row.name;
        Up(row.code);
        EXPECT_EQ(Call(down), "false") << row.name;
        EXPECT_EQ(Call(pressed), "false") << row.name;
    }
    Down(56);  // left Alt
    EXPECT_EQ(Call("IsKeyAltDown"), "true");
}

TEST_F(KeyboardQueries, PressedReportsOncePerHoldAndDownLeavesTheLatch) {
    EXPECT_EQ(Call("IsKeyAPressed"), "false");
    Down(kA);
    EXPECT_EQ(Call("IsKeyADown"), "true");  // Down first: the latch is untouched
    EXPECT_EQ(Call("IsKeyAPressed"), "true");
    EXPECT_EQ(Call("IsKeyAPressed"), "false");  // same frame
    Frame();
    EXPECT_EQ(Call("IsKeyAPressed"), "false");  // later frames while held
    EXPECT_EQ(Call("IsKeyADown"), "true");
    EXPECT_EQ(Call("IsKeyBPressed"), "false");  // latches are per function

    // Released and pressed again without a call seeing it up: not reported.
    Up(kA);
    Down(kA);
    EXPECT_EQ(Call("IsKeyAPressed"), "false");
    Up(kA);
    EXPECT_EQ(Call("IsKeyAPressed"), "false");  // clears the latch
    Down(kA);
    EXPECT_EQ(Call("IsKeyAPressed"), "true");

    // A press and release between two refreshes is invisible.
    Up(kA);
    EXPECT_EQ(Call("IsKeyAPressed"), "false");
    input.Press(0.005f, fInputKeyCode(kA));
    input.Release(0.01f, fInputKeyCode(kA));
    Frame();
    EXPECT_EQ(Call("IsKeyADown"), "false");
    EXPECT_EQ(Call("IsKeyAPressed"), "false");
}

TEST_F(KeyboardQueries, KeyGroups) {
    // Either Shift holds the group: one press across the hand-over.
    Down(kShiftLeft);
    EXPECT_EQ(Call("IsKeyShiftPressed"), "true");
    Down(kShiftRight);
    EXPECT_EQ(Call("IsKeyShiftPressed"), "false");
    Up(kShiftLeft);
    EXPECT_EQ(Call("IsKeyShiftPressed"), "false");
    EXPECT_EQ(Call("IsKeyShiftDown"), "true");
    Up(kShiftRight);
    EXPECT_EQ(Call("IsKeyShiftDown"), "false");

    // Ctrl+L needs the left Control.
    Down(kCtrlRight);
    Down(kL);
    EXPECT_EQ(Call("IsKeyCtrlDown"), "true");
    EXPECT_EQ(Call("IsKeyCtrlLDown"), "false");
    EXPECT_EQ(Call("IsKeyCtrlLPressed"), "false");
    Up(kL);
    Up(kCtrlRight);
    Down(kCtrlLeft);
    EXPECT_EQ(Call("IsKeyCtrlLPressed"), "false");
    Down(kL);
    EXPECT_EQ(Call("IsKeyCtrlLPressed"), "true");
    EXPECT_EQ(Call("IsKeyCtrlLPressed"), "false");
    EXPECT_EQ(Call("IsKeyLPressed"), "true");
}

TEST_F(KeyboardQueries, ArgumentsAreIgnored) {
    Down(kA);
    EXPECT_EQ(host.Run("assert(select('#', LuaLib.IsKeyADown(1, 'x', {})) == 1)\n"
                       "assert(LuaLib.IsKeyADown(false) == true)"),
              "");
}

}  // namespace
