// Input codes, combinations, bindings and listeners, evaluated event by
// event on the scripted fake input system.
#include "input/fInputSystem.h"
#include "input/support/FakeInputSystem.h"

#include <gtest/gtest.h>

#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"

namespace {

constexpr fInputCode kA = fInputKeyCode(30);
constexpr fInputCode kB = fInputKeyCode(48);
constexpr fInputCode kShift = fInputKeyCode(42);
constexpr fInputCode kCtrl = fInputKeyCode(29);
// Instance field 1 and index 0. WithSelector below adds a threshold selector to it.
constexpr fInputCode kStickX = kInputClassXPad | (1u << 20) | 0;  // pad of player 1, first axis

// Puts the selector in the top four bits, the field that fInputCodeSelector reads.
fInputCode WithSelector(fInputCode code, uint32_t selector) { return code | (selector << 28); }

class Bindings : public ::testing::Test {
protected:
    // Every test drives this fake: events are queued with time offsets inside a frame and then
    // evaluated by Update with the frame length.
    FakeInputSystem input;
};

TEST(InputCode, FieldsAndCombinations) {
    // The expectations split the code into nibbles: selector C, class 7, instance 3, sub-index 1,
    // and the low 16 bits 0x2345 as the index.
    const fInputCode code = 0xC7312345;
    EXPECT_EQ(fInputCodeSelector(code), 12u);
    EXPECT_EQ(fInputCodeClass(code), 7u);
    EXPECT_EQ(fInputCodeInstance(code), 3u);
    EXPECT_EQ(fInputCodeSubIndex(code), 1u);
    EXPECT_EQ(fInputCodeIndex(code), 0x2345u);
    // Selector 12 gives a negative threshold, while a plain key code with selector 0 gets 0.5.
    EXPECT_EQ(fInputPressThreshold(code), -0.5f);
    EXPECT_EQ(fInputPressThreshold(kA), 0.5f);

    // Zero codes are skipped, so the four-slot constructor packs kCtrl and kA into the first two
    // slots.
    fInputKeyCombo combo(0, kCtrl, 0, kA);
    EXPECT_EQ(combo.count, 2u);
    EXPECT_EQ(combo.codes[0], kCtrl);
    EXPECT_EQ(combo.codes[1], kA);
    EXPECT_EQ(combo.codes[2], 0u);
    EXPECT_TRUE(combo == fInputKeyCombo(kCtrl, kA));
    EXPECT_FALSE(combo == fInputKeyCombo(kA, kCtrl));  // order counts
    // Containment holds when every code of the smaller combination is in the other one.
    EXPECT_TRUE(fInputKeyCombo(kA).IsContainedIn(combo));
    EXPECT_FALSE(fInputKeyCombo(kA, kB).IsContainedIn(combo));
}

TEST_F(Bindings, PressAndReleaseInsideOneFrameCountOnePressAndLeaveItUp) {
    fInputListener a;
    a.AddBinding(fInputKeyCombo(kA));
    // Zero codes are dropped, so this combination is equal to the one already added.
    a.AddBinding(fInputKeyCombo(kA, 0, 0, 0));  // equal: ignored
    EXPECT_EQ(a.GetBindingCount(), 1u);
    EXPECT_TRUE(a.IsRegistered());

    input.Press(0.01f, kA);
    // Both events fall inside the 0.05 frame: one press is counted, and the key ends up released
    // with no held time.
    input.Release(0.02f, kA);
    input.Update(0.05f);
    EXPECT_EQ(a.GetPressesThisFrame(), 1u);
    EXPECT_FALSE(a.IsDown());
    EXPECT_EQ(a.GetHeldTime(), 0.0f);

    // Two presses in one frame count two; total presses keep growing.
    input.Press(0.01f, kA);
    input.Release(0.02f, kA);
    input.Press(0.03f, kA);
    input.Update(0.05f);
    EXPECT_EQ(a.GetPressesThisFrame(), 2u);
    EXPECT_TRUE(a.IsDown());
    input.Update(0.05f);
    EXPECT_EQ(a.GetPressesThisFrame(), 0u);
    // 1 press from the first frame plus 2 from the second. The third Update adds none.
    EXPECT_EQ(a.GetTotalPresses(), 3u);
}

TEST_F(Bindings, LongerHeldCombinationSuppressesTheShorterOne) {
    // Runs the same sequence with the plain A binding on its own listener and on the shift
    // listener.
    for (bool sameListener : {false, true}) {
        SCOPED_TRACE(sameListener ? "one listener" : "two listeners");
        fInputListener shiftA, plainA;
        fInputListener& aOwner = sameListener ? shiftA : plainA;
        shiftA.AddBinding(fInputKeyCombo(kShift, kA));
        aOwner.AddBinding(fInputKeyCombo(kA));

        input.Press(0.0f, kShift);
        input.Press(0.01f, kA);
        input.Update(0.05f);
        EXPECT_TRUE(shiftA.IsDown());
        EXPECT_EQ(shiftA.GetPressesThisFrame(), 1u);
        if (!sameListener) {
            // With Shift and A both held, the longer combination takes the press from plain A.
            EXPECT_FALSE(plainA.IsDown());
            EXPECT_EQ(plainA.GetPressesThisFrame(), 0u);
        }

        input.Release(0.02f, kShift);
        input.Update(0.05f);
        if (sameListener) {
            EXPECT_TRUE(shiftA.IsDown());
            // Once Shift goes up the plain A binding of the same listener takes over, counting a
            // new press and a total of 2.
            EXPECT_EQ(shiftA.GetPressesThisFrame(), 1u);  // A's new press
            EXPECT_EQ(shiftA.GetTotalPresses(), 2u);
        } else {
            EXPECT_FALSE(shiftA.IsDown());
            EXPECT_TRUE(plainA.IsDown());
            EXPECT_EQ(plainA.GetPressesThisFrame(), 1u);
        }
        // Releases A so the next loop pass starts with no key held on the shared fake.
        input.Release(0.0f, kA);
        input.Update(0.05f);
    }
}

TEST_F(Bindings, PressThresholdsByValue) {
    struct Case {
        uint32_t selector;
        float    value;
        bool     held;
    } cases[] = {
        {12, -0.7f, true}, {12, 0.7f, false}, {12, -0.5f, true}, {12, -0.49f, false},
        {0, 0.5f, true},   {0, 0.49f, false}, {7, 1.0f, true},   {7, 0.99f, false},
        {1, 0.1f, true},   {8, -1.0f, true},  {15, -0.09f, false},
    };
    for (const Case& c : cases) {
        fInputListener stick;
        stick.AddBinding(fInputKeyCombo(WithSelector(kStickX, c.selector)));
        input.SetValue(kStickX, c.value);
        input.Update(0.02f);
        EXPECT_EQ(stick.IsDown(), c.held) << "selector " << c.selector << " value " << c.value;
        // Resets the axis and evaluates again so the next case starts from a released state.
        input.SetValue(kStickX, 0.0f);
        input.Update(0.02f);
    }
}

TEST_F(Bindings, ListenerRegisteredWhileHeldIsDownWithoutAPress) {
    input.SetValue(kA, 1.0f);
    input.Update(0.02f);
    fInputListener late;
    late.AddBinding(fInputKeyCombo(kA));
    // Registering while A is already held makes the listener down at once, with no press counted.
    EXPECT_TRUE(late.IsDown());
    EXPECT_EQ(late.GetPressesThisFrame(), 0u);
    input.Update(0.02f);
    EXPECT_TRUE(late.IsDown());
    EXPECT_EQ(late.GetPressesThisFrame(), 0u);
    EXPECT_EQ(late.GetTotalPresses(), 0u);

    // A second combination re-registers it; the held one stays unpressed.
    late.AddBinding(fInputKeyCombo(kB));
    input.Update(0.02f);
    EXPECT_TRUE(late.IsDown());
    EXPECT_EQ(late.GetTotalPresses(), 0u);
}

TEST_F(Bindings, HeldTimeAndDownTimeFollowTheEventsOfTheFrame) {
    fInputListener a;
    a.AddBinding(fInputKeyCombo(kA));

    // Pressed at the start of a frame and held through four frames.
    input.Press(0.0f, kA);
    for (int frame = 0; frame < 4; ++frame) input.Update(0.25f);
    // Held time sums the four frames, 4 * 0.25 = 1.0. Down time covers only the last frame, all of
    // it.
    EXPECT_EQ(a.GetHeldTime(), 1.0f);
    EXPECT_EQ(a.GetDownTime(), 0.25f);
    // Frames without events evaluate once, with step 0.
    ASSERT_EQ(input.GetStepCount(), 1u);
    EXPECT_EQ(input.GetStep(0), 0.0f);

    // Other keys' events while A stays held: A is down for all of the
    // frame and its held time grows by the frame.
    input.Press(0.125f, kB);
    input.Release(0.1875f, kB);
    input.Update(0.25f);
    EXPECT_EQ(a.GetHeldTime(), 1.25f);
    EXPECT_EQ(a.GetDownTime(), 0.25f);
    ASSERT_EQ(input.GetStepCount(), 2u);
    EXPECT_EQ(input.GetStep(0), 0.125f);
    EXPECT_EQ(input.GetStep(1), 0.0625f);

    // Released a quarter into the frame: down for that quarter.
    input.Release(0.0625f, kA);
    input.Update(0.25f);
    EXPECT_FALSE(a.IsDown());
    EXPECT_EQ(a.GetHeldTime(), 0.0f);
    // Released at 0.0625, so it was down only for that first part of the frame, and held time
    // resets to 0.
    EXPECT_EQ(a.GetDownTime(), 0.0625f);

    // Pressed half-way: the rest of the frame counts.
    input.Press(0.125f, kA);
    input.Update(0.25f);
    EXPECT_EQ(a.GetHeldTime(), 0.125f);
    // Pressed at 0.125 of a 0.25 frame, so the remaining 0.125 counts as both held time and down
    // time.
    EXPECT_EQ(a.GetDownTime(), 0.125f);
}

TEST_F(Bindings, CodeListenerReportsTheStrongestValue) {
    // The next index on the same pad, a second axis.
    const fInputCode kStickY = kStickX + 1;
    fInputCodeListener axis;
    axis.AddCode(kStickX);
    axis.AddCode(WithSelector(kStickY, 12));  // threshold bits are dropped
    axis.AddCode(kStickY);                    // the same code again: ignored
    // The selector is stripped before storing, so adding plain kStickY matches the code already
    // added and is dropped.
    EXPECT_EQ(axis.GetCodeCount(), 2u);
    EXPECT_EQ(axis.GetCode(1), kStickY);
    input.SetValue(kStickX, -0.8f);
    input.SetValue(kStickY, 0.5f);
    input.Update(0.02f);
    // Reports the value with the largest magnitude and keeps its sign.
    EXPECT_EQ(axis.GetValue(), -0.8f);
    input.SetValue(kStickY, 0.8f);  // equal magnitude: the first code stays
    input.Update(0.02f);
    EXPECT_EQ(axis.GetValue(), -0.8f);

    axis.AddCode(kA);
    axis.AddCode(kB);
    // The listener holds at most four codes, so kShift is not added.
    axis.AddCode(kShift);  // a fifth code
    EXPECT_EQ(axis.GetCodeCount(), 4u);
    EXPECT_TRUE(axis.IsRegistered());

    // Clearing the codes unregisters the listener and its value falls back to 0.
    axis.ClearCodes();
    EXPECT_FALSE(axis.IsRegistered());
    EXPECT_EQ(axis.GetValue(), 0.0f);
}

TEST_F(Bindings, ContactsMergeByIdentifierUpToSixteen) {
    auto contact = [](uint32_t id, uint32_t phase, uint32_t data = 0) {
        return fInputContact{{id, phase, data, 0, 0, 0, 0, 0}};
    };
    for (uint32_t id = 1; id <= 16; ++id) ASSERT_TRUE(input.AddContactRecord(contact(id, 1)));
    // The waiting room accepts a seventeenth record, but the merge keeps only 16 contacts.
    ASSERT_TRUE(input.AddContactRecord(contact(17, 1)));  // a seventeenth
    input.Update(0.02f);
    ASSERT_EQ(input.GetContactCount(), 16u);
    EXPECT_EQ(input.GetContact(15).words[0], 16u);
    // The merge empties the waiting room.
    EXPECT_EQ(input.GetNewContactCount(), 0u);

    input.AddContactRecord(contact(3, 2));      // ends contact 3
    input.AddContactRecord(contact(5, 1, 77));  // replaces contact 5
    input.AddContactRecord(contact(8, 3));      // ends contact 8
    input.AddContactRecord(contact(17, 1));     // room again
    input.Update(0.02f);
    // 16 - 2 ended + 1 new = 15. Contact 5 is replaced in place with data 77, and ids 4 onward
    // shift down past the removed 3.
    ASSERT_EQ(input.GetContactCount(), 15u);
    EXPECT_EQ(input.GetContact(2).words[0], 4u);  // later records moved down
    EXPECT_EQ(input.GetContact(3).words[2], 77u);
    EXPECT_EQ(input.GetContact(14).words[0], 17u);

    // A new contact that starts in an ending phase lives until the next merge.
    input.AddContactRecord(contact(40, 2));
    input.Update(0.02f);
    // Contact 40 is merged in for one frame and removed at the next merge, 16 then 15.
    EXPECT_EQ(input.GetContactCount(), 16u);
    input.Update(0.02f);
    EXPECT_EQ(input.GetContactCount(), 15u);

    // The waiting room is a fixed buffer.
    uint32_t accepted = 0;
    while (input.AddContactRecord(contact(100 + accepted, 1))) ++accepted;
    // The previous Update emptied the waiting room, so exactly kMaxNewContacts records fit before
    // AddContactRecord refuses.
    EXPECT_EQ(accepted, fInputSystem::kMaxNewContacts);
}

TEST_F(Bindings, RegistrationFollowsBindingsAndOutlivesNeitherSide) {
    fInputListener empty;
    EXPECT_FALSE(empty.IsRegistered());
    fInputListener never;
    // All four slots are zero, so the combination has no codes. It registers the listener but can
    // never be held, even with A down.
    never.AddBinding(fInputKeyCombo(0, 0, 0, 0));  // no codes: never held
    input.SetValue(kA, 1.0f);
    input.Update(0.02f);
    EXPECT_TRUE(never.IsRegistered());
    EXPECT_FALSE(never.IsDown());

    fInputListener a;
    a.AddBinding(fInputKeyCombo(kA));
    a.RemoveAllBindings();
    EXPECT_FALSE(a.IsRegistered());
    EXPECT_FALSE(a.IsDown());
    EXPECT_EQ(a.GetBindingCount(), 0u);

    {
        fInputListener gone;
        gone.AddBinding(fInputKeyCombo(kA));
    }  // its destructor left the system's lists
    // An update after the destroyed listener has left the system's lists.
    input.Update(0.02f);

    // A listener that outlives its system loses its bindings with it.
    auto* other = new FakeInputSystem;
    fInputListener survivor;
    survivor.AddBinding(fInputKeyCombo(kB));
    fInputCodeListener axis;
    axis.AddCode(kStickX);
    fInputCharListener chars;
    other->RegisterCharListener(&chars);
    EXPECT_TRUE(survivor.IsRegistered());
    delete other;
    EXPECT_EQ(fInputSystem::Get(), nullptr);
    EXPECT_FALSE(survivor.IsRegistered());
    EXPECT_EQ(survivor.GetBindingCount(), 0u);
    EXPECT_FALSE(axis.IsRegistered());
    EXPECT_EQ(axis.GetCodeCount(), 0u);
    EXPECT_FALSE(chars.IsRegistered());
    // Makes the fixture's fake current again for the rest of the test and the fixture's teardown.
    fInputSystem::SetInstance(&input);
}

TEST_F(Bindings, CharacterAndChangeListenersAreFedEachFrame) {
    fInputCharListener chars;
    fInputChangeListener changes;
    input.RegisterCharListener(&chars);
    input.RegisterChangeListener(&changes);
    // 40 characters, more than the ring holds.
    for (uint32_t c = 1; c <= 40; ++c) input.Type(c);
    input.SetValue(kA, 1.0f);
    input.SetValue(kStickX, -0.005f);  // too small to be active
    input.SetValue(kStickX + 2, -0.25f);
    input.Update(0.02f);

    // The ring keeps the newest 31 codes.
    uint32_t code = 0, first = 0, n = 0;
    while (chars.TakeChar(&code)) {
        if (n++ == 0) first = code;
    }
    EXPECT_EQ(n, 31u);
    // The newest 31 of 40 are 10 through 40, since 40 - 31 + 1 = 10.
    EXPECT_EQ(first, 10u);
    EXPECT_EQ(code, 40u);

    // A and the third axis change; the -0.005 on the first axis is too small and is left out.
    ASSERT_EQ(changes.GetCount(), 2u);
    EXPECT_EQ(changes.GetPair(0).code, kA);
    EXPECT_EQ(changes.GetPair(1).code, kStickX + 2);
    EXPECT_EQ(changes.GetPair(1).value, -0.25f);
}

TEST_F(Bindings, FramesAllocateNothing) {
    fInputListener listeners[8];
    for (uint32_t i = 0; i < 8; ++i) {
        // Each listener has key i + 1 alone and with Shift.
        listeners[i].AddBinding(fInputKeyCombo(fInputKeyCode(i + 1)));
        listeners[i].AddBinding(fInputKeyCombo(kShift, fInputKeyCode(i + 1)));
    }
    auto frame = [&] {
        for (uint32_t i = 0; i < 8; ++i) input.Press(0.001f * i, fInputKeyCode(i + 1));
        input.Press(0.01f, kShift);
        for (uint32_t i = 0; i < 8; ++i) input.Release(0.02f + 0.001f * i, fInputKeyCode(i + 1));
        input.Release(0.03f, kShift);
        input.Update(0.04f);
    };
    // The first frame may allocate, so the count is read only after it.
    frame();  // the fake's event list grows once
    fLockedHeap* heap = GetCurrentHeap();
    const uint32_t before = heap->GetAllocCount();
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(heap->GetAllocCount(), before);
    // 11 frames, two presses per frame: the key alone, then Shift + key once Shift goes down while
    // the key is held.
    EXPECT_EQ(listeners[0].GetTotalPresses(), 22u);  // the key, then Shift with it
}

TEST_F(Bindings, MouseRecordsStartAsAMoveAndMovesMerge) {
    // Before any record is queued, the latest record is already a move.
    EXPECT_EQ(input.GetLatestMouseRecord().message, fInputSystem::kMouseMoveMessage);
    input.QueueMouseRecord(512, 0, 1, 2, 0.0f);
    input.QueueMouseRecord(512, 0, 3, 4, 0.0f);
    input.QueueMouseRecord(513, 1, 3, 4, 0.0f);
    // The two 512 records merge into one that keeps the later position 3, 4. The 513 record is
    // queued after it, giving two messages.
    ASSERT_EQ(input.GetMessageCount(), 2u);
    EXPECT_EQ(input.GetMessages()[0].x, 3);
    EXPECT_EQ(input.GetLatestMouseRecord().message, 513u);
}

}  // namespace
