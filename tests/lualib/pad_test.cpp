// The LuaLib pad and mouse queries and ControllerExLib, reading the
// running player's controller record through a test subgame view; the
// touch and layout rows run over a controller manager on the scripted
// input service.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gui/subgame/SubgameView.h"
#include "input/KeyboardTracker.h"
#include "input/support/ControllerFixture.h"
#include "lualib/ControllerExLib.h"
#include "lualib/LuaLib.h"
#include "script/support/HostState.h"

namespace {

using hosttest::Host;

// Context numbers double as player numbers: context c belongs to player c - 1. Records are stored
// by context, so slot 0 of records stays empty and contexts 1 to 4 use slots 1 to 4.
class TestView : public SubgameView {
public:
    int32_t GetRunningContext() const override { return context; }
    // Context 0 also maps to player 0, but GetPlayerRecord(0) returns null, so a context-0 query
    // still finds no record.
    int32_t GetPlayerIndexOfContext(int32_t c) const override { return c > 0 ? c - 1 : 0; }
    int32_t GetCurrentPlayerIndex() const override { return GetPlayerIndexOfContext(context); }
    int32_t GetSplitMode() const override { return 0; }
    int32_t GetPlayerCount() const override { return 1; }
    // Only n from 1 to 4 returns a slot, and that slot is null until a test stores a record.
    // Contexts 5 to 8 fall outside the range and always get null.
    ControllerDeviceState* GetPlayerRecord(int32_t n) const override { return n >= 1 && n <= 4 ? records[n] : nullptr; }
    bool IsCancelHeldOff() const override { return heldOff; }
    CameraSlaveRecord* GetSlaveRecord(uint32_t p) override { return p < 4 ? &slaves[p] : nullptr; }
    SubgameWorldTransform* GetWorldTransform() override { return &world; }

    int32_t context = 1;
    ControllerDeviceState* records[5] = {};
    bool heldOff = false;
    CameraSlaveRecord slaves[4];
    SubgameWorldTransform world;
};

// The script state with LuaLib and ControllerExLib, and the view installed.
class ScriptSide {
public:
    // The modules are preloaded before the require, and the view is installed after it.
    // ResetTouchState makes each fixture start from the same touch state, which the touch ids the
    // touch test expects depend on.
    ScriptSide() {
        PreloadModule<LuaLib>(host.L());
        PreloadModule<ControllerExLib>(host.L());
        EXPECT_EQ(host.Run("require 'LuaLib'; require 'ControllerExLib'"), "");
        SubgameView::Install(&view);
        ControllerExLib::ResetTouchState();
    }
    // Uninstalling here keeps the global view from pointing at this member after the fixture is
    // destroyed.
    ~ScriptSide() { SubgameView::Install(nullptr); }

    // The chunk's results as text, separated by blanks; vectors as (x,y).
    std::string Eval(const std::string& code) {
        lua_State* L = host.L();
        // Emptying the stack first means lua_gettop counts only this chunk's results.
        lua_settop(L, 0);
        const std::string error = host.Run("return " + code);
        // A failed chunk returns its error text wrapped, so a comparison fails and shows the
        // message.
        if (!error.empty()) return "<error " + error + ">";
        std::string out;
        for (int i = 1; i <= lua_gettop(L); ++i) {
            char buffer[64];
            // Vectors are tested for first and printed with %g, so a vector with y = 0.5 prints as
            // (0,0.5). Types the branches do not cover, such as nil, print their type name.
            if (lua_isvector2(L, i)) {
                const float* v = static_cast<const float*>(lua_tovector(L, i));
                std::snprintf(buffer, sizeof buffer, "(%g,%g)", v[0], v[1]);
            } else if (lua_isboolean(L, i)) {
                std::snprintf(buffer, sizeof buffer, "%s", lua_toboolean(L, i) ? "true" : "false");
            } else if (lua_isnumber(L, i)) {
                std::snprintf(buffer, sizeof buffer, "%g", lua_tonumber(L, i));
            } else {
                std::snprintf(buffer, sizeof buffer, "%s", lua_typename(L, lua_type(L, i)));
            }
            out += (i > 1 ? " " : "") + std::string(buffer);
        }
        // The stack is cleared again so that the next Eval also starts from empty.
        lua_settop(L, 0);
        return out;
    }

    Host host;
    TestView view;
};

// What the controller manager's update does to a record's button bytes.
void Hold(ControllerDeviceState& record, uint32_t button, bool down) {
    const uint32_t named[] = {kButtonCross, kButtonTriangle, kButtonCircle};
    // The designated buttons share the bytes of a named pad button: kButtonConfirm, +1 and +2
    // become Cross, Triangle and Circle. For example, kButtonConfirm + 1 indexes named[1], which
    // is Triangle.
    if (button >= kButtonConfirm) button = named[button - kButtonConfirm];
    uint8_t* latch = record.LatchPtr(button);
    // Pressed is set only on the down edge, while the latch is still 0. Holding the button again
    // on a later frame does not set it again, and releasing the button clears it.
    if (down && *latch == 0) *record.PressedPtr(button) = 1;
    if (!down) *record.PressedPtr(button) = 0;
    *latch = down ? 1 : 0;
    *record.HeldPtr(button) = down ? 1 : 0;
}

class PadQueries : public ::testing::Test {
protected:
    // The record becomes context 1's record, so the default context reads it as player 0's.
    PadQueries() { script.view.records[1] = &record; }
    std::string Eval(const std::string& code) { return script.Eval(code); }
    ScriptSide script;
    ControllerDeviceState record;
};

// These are parallel arrays: kButtonNames[i] names the query for kButtons[i]. Raw buttons 14, 15
// and 18 have no query and are skipped, so both arrays hold 26 entries.
const char* const kButtonNames[] = {"Dup",    "Ddown",  "Dleft",  "Dright", "Cross",  "Square",  "Circle",
                                    "Triangle", "L1",   "R1",     "L2",     "R2",     "L3",      "R3",
                                    "Select", "Start",  "MouseL", "MouseR", "MouseM", "Misc1",   "Misc2",
                                    "Misc3",  "Misc4",  "Confirm", "Cancel", "NotCancel"};
const uint32_t kButtons[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 19, 20, 21, 22, 23, 24, 25,
                             kButtonConfirm, kButtonCancel, kButtonNotCancel};

TEST_F(PadQueries, EachQueryReadsItsOwnButton) {
    // For each button the checks run in this order: Down is true, Pressed is true once and then
    // false because the first query consumed it, and Down is false after release.
    for (uint32_t i = 0; i < 26; ++i) {
        const std::string name = kButtonNames[i];
        Hold(record, kButtons[i], true);
        EXPECT_EQ(Eval("LuaLib.Is" + name + "Down()"), "true") << name;
        EXPECT_EQ(Eval("LuaLib.Is" + name + "Pressed()"), "true") << name;
        EXPECT_EQ(Eval("LuaLib.Is" + name + "Pressed()"), "false") << name;
        Hold(record, kButtons[i], false);
        EXPECT_EQ(Eval("LuaLib.Is" + name + "Down()"), "false") << name;
    }
    // Buttons without a query leave every query false.
    for (uint32_t b : {14u, 15u, 18u, 26u, 32u}) Hold(record, b, true);
    // Every queried button was released by the first loop, so only the unqueried buttons are held
    // here.
    for (const char* name : kButtonNames) EXPECT_EQ(Eval(std::string("LuaLib.Is") + name + "Down()"), "false");
    // Extra arguments are ignored, and the query still returns exactly one result.
    EXPECT_EQ(Eval("select('#', LuaLib.IsCrossDown(1, 2, 3))"), "1");
}

TEST_F(PadQueries, PressedIsConsumedOnceAndSharedWithTheDesignatedButton) {
    const struct {
        uint32_t button;
        const char* plain;
        const char* designated;
    } rows[] = {{kButtonCross, "Cross", "Confirm"}, {kButtonTriangle, "Triangle", "Cancel"},
                {kButtonCircle, "Circle", "NotCancel"}};
    for (const auto& r : rows) {
        // Both orders are run so that a press consumed through either name is shown to be gone for
        // the other name too.
        for (int order = 0; order < 2; ++order) {
            const std::string first = order == 0 ? r.plain : r.designated;
            const std::string second = order == 0 ? r.designated : r.plain;
            Hold(record, r.button, true);
            EXPECT_EQ(Eval("LuaLib.Is" + first + "Pressed()"), "true") << first;
            EXPECT_EQ(Eval("LuaLib.Is" + second + "Pressed()"), "false") << second;
            // The latch is still 1, so this Hold leaves Pressed clear.
            Hold(record, r.button, true);  // the next frame, still held
            EXPECT_EQ(Eval("LuaLib.Is" + first + "Pressed()"), "false");
            EXPECT_EQ(Eval("LuaLib.Is" + second + "Down()"), "true");
            EXPECT_EQ(Eval("LuaLib.Is" + first + "Down()"), "true");
            Hold(record, r.button, false);
        }
    }
}

TEST_F(PadQueries, NoRecordOutsideAPlayerContextOrBeforeOneIsStored) {
    Hold(record, kButtonCross, true);
    // Context 0 gets player 0 but no record, contexts 5 to 8 are out of range, and context 2 has
    // no record stored in this test. Each one yields false for the buttons and 0 for the axes and
    // the wheel.
    for (int32_t context : {0, 5, 6, 7, 8, 2}) {
        script.view.context = context;
        EXPECT_EQ(Eval("LuaLib.IsCrossDown(), LuaLib.IsCrossPressed(), LuaLib.IsConfirmDown(), "
                       "LuaLib.AxisLeftXValue(), LuaLib.AxisRightYValue(), LuaLib.GetMouseWheel()"),
                  "false false false 0 0 0")
            << context;
    }
    script.view.context = 1;
    // The neutral queries left the press unconsumed, so it is still reported.
    EXPECT_EQ(Eval("LuaLib.IsCrossPressed()"), "true");
    SubgameView::Install(nullptr);  // no subgame: the same neutral answers
    EXPECT_EQ(Eval("LuaLib.IsCrossDown(), LuaLib.AxisLeftYValue()"), "false 0");
    // With no subgame view, GetTouch returns the same answer as an index past the touch count:
    // (0,0), id 0 and state 3.
    EXPECT_EQ(Eval("ControllerExLib.GetTouch(0)"), "(0,0) 0 3");
    EXPECT_EQ(Eval("ControllerExLib.GetNumTouches()"), "0");
}

TEST_F(PadQueries, TheHoldOffFlagHidesOnlyTheCancelButtonsDownState) {
    // While the hold-off flag is set, only the Cancel/Triangle down state is hidden.
    // IsTrianglePressed then reads false because IsCancelPressed has already consumed the shared
    // press.
    script.view.heldOff = true;
    Hold(record, kButtonTriangle, true);
    Hold(record, kButtonCross, true);
    EXPECT_EQ(Eval("LuaLib.IsCancelDown(), LuaLib.IsTriangleDown(), LuaLib.IsCrossDown(), LuaLib.IsConfirmDown()"),
              "false false true true");
    EXPECT_EQ(Eval("LuaLib.IsCancelPressed(), LuaLib.IsTrianglePressed()"), "true false");
    script.view.heldOff = false;
    EXPECT_EQ(Eval("LuaLib.IsCancelDown(), LuaLib.IsTriangleDown()"), "true true");
}

TEST_F(PadQueries, PlayersHandedOneRecordShareItsPresses) {
    // Both contexts now point at the same record, so a press consumed under context 2 is gone
    // under context 1, while Down still reads true.
    script.view.records[2] = &record;
    Hold(record, kButtonCross, true);
    script.view.context = 2;
    EXPECT_EQ(Eval("LuaLib.IsCrossPressed()"), "true");
    script.view.context = 1;
    EXPECT_EQ(Eval("LuaLib.IsCrossPressed(), LuaLib.IsCrossDown()"), "false true");
}

class ControllerScripts : public testsupport::ControllerTest {
protected:
    void SetUp() override {
        // The steps run in order: input is started, then the manager, then the UI context is set.
        // Only after that is the manager's player-0 device used as context 1's record.
        ControllerTest::SetUp();
        StartInput();
        StartManager();
        manager->SetControlContext(kControlContextUI, true);
        script.view.records[1] = manager->GetPlayerDevice(0);
    }
    void Click(bool down, int x, int y) {
        // The lParam packs x into the low 16 bits and y into the high 16 bits. For example, (320,
        // 240) becomes 320 | (240 << 16).
        Send(down ? kWM_LBUTTONDOWN : kWM_LBUTTONUP, down ? uintptr_t(kMK_LBUTTON) : uintptr_t(0),
             static_cast<intptr_t>((x & 0xFFFF) | ((y & 0xFFFF) << 16)));
    }
    ScriptSide script;
};

TEST_F(ControllerScripts, TouchesFollowTheLeftButtonAndTheirIdsCount) {
    MouseAt(320, 240);
    Frame();
    EXPECT_EQ(script.Eval("ControllerExLib.GetTouch2DPos()"), "(0,0.5) true");
    EXPECT_EQ(script.Eval("select('#', ControllerExLib.GetPitchAndRoll())"), "0");
    // The mouse is only hovering, so no touch exists yet and index 0 gives the empty answer.
    EXPECT_EQ(script.Eval("ControllerExLib.GetTouch(0)"), "(0,0) 0 3");

    Click(true, 320, 240);
    Frame();
    EXPECT_EQ(script.Eval("ControllerExLib.GetNumTouches()"), "1");
    // A new touch reports state 0 on its first read. Later reads of the same touch report state 1.
    EXPECT_EQ(script.Eval("ControllerExLib.GetTouch(0)"), "(0,0.5) 1002 0");
    EXPECT_EQ(script.Eval("ControllerExLib.GetTouch(0.9)"), "(0,0.5) 1002 1");  // truncated to 0
    // Index 1 is past the single touch, so it returns the empty answer.
    EXPECT_EQ(script.Eval("ControllerExLib.GetTouch(1)"), "(0,0) 0 3");
    EXPECT_EQ(script.Eval("ControllerExLib.GetTouch(-0.5)"), "(0,0.5) 1002 1");
    EXPECT_EQ(script.Eval("ControllerExLib.GetTouch('x')"), "(0,0.5) 1002 1");  // not a number: 0

    // Released without a count: the next press continues the old touch.
    Click(false, 320, 240);
    Frame();
    Click(true, 320, 240);
    Frame();
    // The release was not counted, so the touch keeps id 1002 and continues in state 1.
    EXPECT_EQ(script.Eval("ControllerExLib.GetTouch(0)"), "(0,0.5) 1002 1");
    // Released and counted: the next press is a new touch.
    Click(false, 320, 240);
    Frame();
    // The release was counted this time, so the next press starts a new touch with the next id,
    // 1003.
    EXPECT_EQ(script.Eval("ControllerExLib.GetNumTouches()"), "0");
    Click(true, 0, 0);
    MouseAt(0, 0);
    Frame();
    EXPECT_EQ(script.Eval("ControllerExLib.GetTouch(0)"), "(-0.666667,1) 1003 0");
    EXPECT_EQ(script.Eval("LuaLib.IsMouseLDown(), LuaLib.GetMouseWheel()"), "true 0");
}

TEST_F(ControllerScripts, TheAlternativeLayoutExchangesTheBindingNotTheKeyboardQuery) {
    Language::SetCurrentByName("French");
    // The UI context is set again after the language change, before any key is sent.
    manager->SetControlContext(kControlContextUI, true);
    KeyboardTracker tracker;
    // The key is sent by scancode 0x1E. The checks show the keyboard query still reports A, while
    // the pad binding reports L1 and not Dleft.
    Key(0x1E, true);  // A
    Frame();
    tracker.Update(kFrame);
    EXPECT_EQ(script.Eval("LuaLib.IsKeyADown(), LuaLib.IsKeyQDown(), LuaLib.IsL1Down(), LuaLib.IsDleftDown()"),
              "true false true false");
}

}  // namespace
