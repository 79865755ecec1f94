// The mouse pointer over the fake input system: presses and releases inside
// one frame, double clicks by time and distance, and the position.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/MousePointer.h"
#include "input/support/FakeInputSystem.h"

namespace {

// Input codes for the left and right buttons. Tests map them to MousePointer::kLeft and kRight
// when asking the pointer for button state or timers.
constexpr fInputCode kLeft = 0x01000000, kRight = 0x01000001;

// Records each callback as a string so a test can compare the exact order of button changes and
// double clicks.
class Recorder : public MousePointerHandler {
public:
    void OnLeftButtonChanged(bool down, MousePointer*) override { calls.push_back(down ? "L down" : "L up"); }
    void OnRightButtonChanged(bool down, MousePointer*) override { calls.push_back(down ? "R down" : "R up"); }
    void OnLeftDoubleClick(MousePointer*) override { calls.push_back("L double"); }
    void OnRightDoubleClick(MousePointer*) override { calls.push_back("R double"); }
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

class Pointer : public ::testing::Test {
protected:
    // Replaces any earlier pointer with a fresh one over an 800 by 600 client area and then binds
    // its buttons. Each row calls it, so button state and double-click timers start over.
    void Make(MousePointerHandler* handler) {
        pointer = std::make_unique<WindowMousePointer>(handler, 800, 600);
        pointer->BindButtons();
    }
    // The default step of 0.1 s is what the double-click timelines count in.
    void Frame(float dt = 0.1f) {
        input.Update(dt);
        pointer->Update(dt);
    }
    // Queues a move to client coordinates (x, y); the pointer sees it on the next Frame.
    void MoveTo(int32_t x, int32_t y) { input.QueueMouseRecord(fInputSystem::kMouseMoveMessage, 0, x, y, 0.0f); }

    FakeInputSystem input;
    Recorder recorder;
    std::unique_ptr<WindowMousePointer> pointer;
};

// Each row feeds events inside one frame, with or without a handler, then checks the callbacks and
// the button state left at the end of the frame. Without a handler no calls are recorded, yet the
// state is still tracked.
TEST_F(Pointer, PressesInsideOneFrame) {
    const struct {
        fInputCode                   code;
        bool                         handler;
        std::vector<std::pair<float, float>> events;  // (time, value)
        Calls                        calls;
        bool                         down;  // the button state after the frame
    } rows[] = {
        {kLeft, true, {{0.01f, 1}, {0.02f, 0}}, {"L down", "L up"}, false},  // a click
        {kRight, true, {{0.01f, 1}, {0.02f, 0}}, {"R down", "R up"}, false},
        {kLeft, false, {{0.01f, 1}, {0.02f, 0}}, {}, false},
        // Two presses, the button held: each press toggles the state.
        {kLeft, true, {{0.01f, 1}, {0.02f, 0}, {0.03f, 1}}, {"L down", "L up"}, false},
        {kLeft, false, {{0.01f, 1}, {0.02f, 0}, {0.03f, 1}}, {}, false},
        {kLeft, true, {{0.01f, 1}}, {"L down"}, true},
    };
    for (const auto& r : rows) {
        recorder.calls.clear();
        Make(r.handler ? &recorder : nullptr);
        for (const auto& [time, value] : r.events) input.AddEvent(time, r.code, value);
        Frame();
        EXPECT_EQ(recorder.calls, r.calls);
        EXPECT_EQ(pointer->IsDown(r.code == kLeft ? MousePointer::kLeft : MousePointer::kRight), r.down);
        // Zeroing the button and stepping a frame releases it before the next row builds a new
        // pointer.
        input.SetValue(r.code, 0.0f);
        Frame();
    }
}

// With 0.1 s frames, each row presses at t = 0, which arms a 0.5 s timer, releases at 0.1, moves
// at 0.2 and presses again at 0.3, still inside the timer. A 24 pixel move, 0.03 of the 800 pixel
// width, turns the second press into a plain down, while an 8 pixel move, 0.01, still gives a
// double click.
TEST_F(Pointer, DoubleClickNeedsTimeAndStillness) {
    EXPECT_FLOAT_EQ(MousePointer::GetDoubleClickTime(), 0.5f);
    const struct {
        fInputCode code;
        int32_t    moveX;  // pixels moved between the click and the second press
        Calls      calls;
    } rows[] = {
        {kLeft, 0, {"L down", "L up", "L double"}},
        {kRight, 0, {"R down", "R up", "R double"}},
        {kLeft, 24, {"L down", "L up", "L down"}},  // 0.03 of the width
        {kLeft, 8, {"L down", "L up", "L double"}},  // 0.01
    };
    for (const auto& r : rows) {
        recorder.calls.clear();
        Make(&recorder);
        const MousePointer::Button button = r.code == kLeft ? MousePointer::kLeft : MousePointer::kRight;
        MoveTo(400, 300);
        Frame();
        input.AddEvent(0.0f, r.code, 1.0f);  // t = 0
        Frame();
        // The press sets the timer to the full double-click time.
        EXPECT_FLOAT_EQ(pointer->GetDoubleClickTimer(button), 0.5f);
        input.AddEvent(0.0f, r.code, 0.0f);  // t = 0.1
        Frame();
        MoveTo(400 + r.moveX, 300);
        Frame();
        input.AddEvent(0.0f, r.code, 1.0f);  // t = 0.3
        Frame();
        EXPECT_EQ(recorder.calls, r.calls) << r.moveX;
        // A plain second press re-arms the timer to 0.5, while a double click leaves it at 0. The
        // button is down either way.
        EXPECT_FLOAT_EQ(pointer->GetDoubleClickTimer(button), r.calls.back() == "L down" ? 0.5f : 0.0f);
        EXPECT_TRUE(pointer->IsDown(button));
        input.SetValue(r.code, 0.0f);
        Frame();
    }

    // Past the double-click time a second press is a plain change.
    recorder.calls.clear();
    // The click fits in one frame at t = 0 and 0.05. Five more frames bring the time to 0.6 s,
    // past the 0.5 s limit, before the next press arrives.
    Make(&recorder);
    input.AddEvent(0.0f, kLeft, 1.0f);
    input.AddEvent(0.05f, kLeft, 0.0f);
    Frame();
    for (int i = 0; i < 5; ++i) Frame();
    input.AddEvent(0.0f, kLeft, 1.0f);
    Frame();
    EXPECT_EQ(recorder.calls, (Calls{"L down", "L up", "L down"}));
}

// x is divided by the width and y by the height with its sign flipped, so (400, 300) gives (0.5,
// -0.5). Points outside the area are not clamped: (-80, 660) gives (-0.1, -1.1).
TEST_F(Pointer, PositionIsNormalisedToTheClientArea) {
    Make(nullptr);
    const struct {
        int32_t x, y;
        float   px, py;
    } rows[] = {{400, 300, 0.5f, -0.5f}, {0, 0, 0.0f, 0.0f}, {800, 600, 1.0f, -1.0f}, {-80, 660, -0.1f, -1.1f}};
    for (const auto& r : rows) {
        MoveTo(r.x, r.y);
        Frame();
        EXPECT_FLOAT_EQ(pointer->GetX(), r.px);
        EXPECT_FLOAT_EQ(pointer->GetY(), r.py);
    }
    EXPECT_EQ(pointer->GetWheel(), 0.0f);

    // Without a client area the position stays where it was.
    WindowMousePointer empty(nullptr, 0, 0);
    empty.Update(0.1f);
    EXPECT_EQ(empty.GetX(), 0.0f);
    EXPECT_EQ(empty.GetY(), 0.0f);
}

}  // namespace
