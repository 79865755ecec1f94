// The keyboard tracker's key-state table over the scripted fake input
// system: one frame is the input update followed by the tracker's update,
// as the game manager steps them.
#include "input/KeyboardTracker.h"
#include "input/support/FakeInputSystem.h"

#include <gtest/gtest.h>

namespace {

// Key index 30, which the SDL key table test maps from SDL_SCANCODE_A; every fixture test uses it
// as the key under test.
constexpr uint32_t kA = 30;

// The members are constructed in declaration order, so the fake input system exists before the
// tracker is made, and the tracker is destroyed first.
class Tracker : public ::testing::Test {
protected:
    // The input update runs first, so the tracker reads listeners that already hold this frame's
    // events.
    void Frame(float dt = 0.02f) {
        input.Update(dt);
        tracker.Update(dt);
    }
    FakeInputSystem input;
    KeyboardTracker tracker;
};

// Before any tracker exists, there is no current tracker and the shared static table is all zero.
// Constructing one makes it current and makes the static table its own table. Each key from 1 to
// kKeyCount-1 gets a registered listener with exactly one binding, 0x2000000 plus the key, and a
// zero entry. Key 0 is not checked for a listener.
TEST(KeyboardTrackerMade, OneListenerPerKeyAndAnEmptyTable) {
    EXPECT_EQ(KeyboardTracker::GetCurrent(), nullptr);
    for (uint32_t i = 0; i < KeyboardTracker::kKeyCount; ++i) EXPECT_EQ(KeyboardTracker::KeyStateTable()[i], 0);
    FakeInputSystem input;
    KeyboardTracker tracker;
    EXPECT_EQ(KeyboardTracker::GetCurrent(), &tracker);
    EXPECT_EQ(KeyboardTracker::KeyStateTable(), tracker.GetTable());
    EXPECT_EQ(tracker.inputMode, 3u);
    for (uint32_t key = 1; key < KeyboardTracker::kKeyCount; ++key) {
        const fInputListener& l = tracker.GetListener(key);
        ASSERT_TRUE(l.IsRegistered()) << key;
        ASSERT_EQ(l.GetBindingCount(), 1u);
        ASSERT_TRUE(l.HasBinding(fInputKeyCombo(0x2000000 + key)));
        ASSERT_EQ(tracker.GetEntry(key), 0);
    }
}

// Codes 0 and 147 go through the same update as keys 30 and 146, but only keys 30, 146 and 0 are
// read back.
TEST_F(Tracker, EntriesFollowTheKeysFromFrameToFrame) {
    input.Press(0.005f, fInputKeyCode(kA));
    input.Press(0.005f, fInputKeyCode(146));
    input.Press(0.005f, fInputKeyCode(0));    // code 0 names no key
    input.Press(0.005f, fInputKeyCode(147));  // beyond the table
    Frame();
    EXPECT_EQ(tracker.GetEntry(kA), 1);
    EXPECT_EQ(tracker.GetEntry(146), 1);
    EXPECT_EQ(tracker.GetEntry(0), 0);
    Frame();
    EXPECT_EQ(tracker.GetEntry(kA), 1);  // held through a frame

    // The release comes 0.01 s into the next frame, yet the entry is already 0 at the end of that
    // frame, while key 146, still held, keeps 1.
    input.Release(0.01f, fInputKeyCode(kA));
    Frame();
    EXPECT_EQ(tracker.GetEntry(kA), 0);  // 0 from the frame it is released
    EXPECT_EQ(tracker.GetEntry(146), 1);
}

// Each case scripts up to three events for A inside one 0.02 s frame. Only the state after the
// last event shows in the entry. For example, held, then released at 0.004, pressed at 0.008 and
// released at 0.012 ends at 0.
TEST_F(Tracker, ChangesInsideOneFrameLeaveTheEndState) {
    struct Case {
        const char* what;
        bool        heldBefore;
        float       events[3];  // press/release times in turn, negative for none
        uint8_t     entry;
    } cases[] = {
        {"released, pressed, released", true, {0.004f, 0.008f, 0.012f}, 0},
        {"pressed and released", false, {0.004f, 0.008f, -1.0f}, 0},
        {"released and pressed", true, {0.004f, 0.008f, -1.0f}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.heldBefore) input.Press(0.0f, fInputKeyCode(kA));
        Frame();
        // down is flipped before each AddEvent, so the first event is the opposite of heldBefore
        // and later events alternate.
        bool down = c.heldBefore;
        for (float t : c.events) {
            if (t < 0.0f) break;
            down = !down;
            input.AddEvent(t, fInputKeyCode(kA), down ? 1.0f : 0.0f);
        }
        Frame();
        EXPECT_EQ(tracker.GetEntry(kA), c.entry);
        // Releasing A and stepping one frame leaves it up before the next case. Cases that start
        // held press it again at time 0.
        input.Release(0.0f, fInputKeyCode(kA));
        Frame();
        EXPECT_EQ(tracker.GetEntry(kA), 0);
    }
}

// The static table belongs to the most recently constructed tracker. Destroying that tracker
// leaves no current tracker even though the fixture's tracker is still alive, and A then reads 0
// in the static table.
TEST_F(Tracker, TheCurrentTrackerIsTheLastOneMade) {
    input.Press(0.0f, fInputKeyCode(kA));
    Frame();
    EXPECT_EQ(KeyboardTracker::KeyStateTable()[kA], 1);
    {
        KeyboardTracker second;  // made while A is held: its table starts empty
        EXPECT_EQ(KeyboardTracker::KeyStateTable()[kA], 0);
        // Frame() only updates the fixture's tracker, so the second tracker is stepped by hand
        // after the input update.
        input.Update(0.02f);
        second.Update(0.02f);
        EXPECT_EQ(second.GetEntry(kA), 1);
    }
    EXPECT_EQ(KeyboardTracker::GetCurrent(), nullptr);
    EXPECT_EQ(KeyboardTracker::KeyStateTable()[kA], 0);
}

}  // namespace
