#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gui/control/ControllerAxisPair.h"
#include "gui/control/ControllerAxisSlot.h"

namespace {

constexpr float kDt = 1.0f / 64.0f;  // exact in binary: hold times add up without rounding

// One frame of a slot: the value and digital direction written, then the update.
void Frame(ControllerAxisSlot& slot, float value, int8_t digital) {
    slot.input = value;
    slot.inputDirection = digital;
    slot.flags |= ControllerAxisSlot::kWritten;
    slot.Update(kDt);
}

struct SlotRow {
    const char* what;
    bool repeat;
    float value;
    int8_t digital;
    int frames;
    float output;
    int8_t direction;
};

TEST(ControllerAxisSlotTest, OutputAndDirectionOverHeldFrames) {
    const SlotRow rows[] = {
        {"0.3 is not analogue", false, 0.3f, 0, 2, 0.0f, 0},
        {"0.31 is", false, 0.31f, 0, 2, 0.31f, 1},
        {"negative analogue", false, -0.5f, 0, 2, -0.5f, -1},
        {"analogue wins over digital", false, -0.5f, 1, 2, -0.5f, -1},
        {"first digital frame", false, 0.0f, 1, 1, 0.2f, 1},
        {"digital held 0.1 s", false, 0.0f, -1, 1 + 6, -(0.2f + 2.0f * 6 * kDt), -1},
        {"held 0.5 s without repeat", false, 0.0f, 1, 1 + 32, 1.0f, 1},
        {"held past 0.3 s with repeat", true, 0.0f, 1, 1 + 24, 0.2f + 2.0f * (0.15f + 4 * kDt), 1},
    };
    for (const SlotRow& r : rows) {
        ControllerAxisSlot slot;
        slot.Init(r.repeat);
        for (int i = 0; i < r.frames; ++i) Frame(slot, r.value, r.digital);
        EXPECT_NEAR(slot.output, r.output, 1e-6f) << r.what;
        EXPECT_EQ(slot.direction, r.direction) << r.what;
    }
    // 0.1 s exactly: the ramp gives 0.4.
    ControllerAxisSlot slot;
    slot.Init(false);
    Frame(slot, 0.0f, 1);
    slot.inputDirection = 1;
    slot.flags |= ControllerAxisSlot::kWritten;
    slot.Update(0.1f);
    EXPECT_NEAR(slot.output, 0.4f, 1e-6f);
}

TEST(ControllerAxisSlotTest, RepeatsAfterTheFirstHoldThenEveryFifteenHundredths) {
    ControllerAxisSlot slot;
    slot.Init(true);
    std::vector<int> repeatFrames;
    float highest = 0.0f;
    for (int frame = 0; frame < 64; ++frame) {
        Frame(slot, 0.0f, 1);
        highest = std::max(highest, slot.output);
        if (frame > 0 && slot.previousDirection == 0) {
            repeatFrames.push_back(frame);
            EXPECT_FLOAT_EQ(slot.output, 0.5f) << frame;
            EXPECT_FLOAT_EQ(slot.holdTime, 0.15f) << frame;
        }
    }
    // Held 20 / 64 s is the first hold above 0.3 s; then 10 frames (0.156 s) apart.
    EXPECT_EQ(repeatFrames, (std::vector<int>{20, 30, 40, 50, 60}));
    EXPECT_LE(highest, 0.8f);
    EXPECT_GT(highest, 0.79f);
}

TEST(ControllerAxisSlotTest, SuppressionEndsOnANeutralUpdate) {
    ControllerAxisSlot slot;
    slot.Init(false);
    EXPECT_EQ(slot.flags, ControllerAxisSlot::kSuppressed);
    Frame(slot, 0.9f, 0);
    EXPECT_TRUE(slot.flags & ControllerAxisSlot::kSuppressed);  // held since before
    Frame(slot, 0.0f, 0);
    EXPECT_FALSE(slot.flags & ControllerAxisSlot::kSuppressed);
    Frame(slot, 0.9f, 0);
    EXPECT_FALSE(slot.flags & ControllerAxisSlot::kSuppressed);
    // An update without a write resets the slot to neutral.
    slot.Update(kDt);
    EXPECT_EQ(slot.output, 0.0f);
    EXPECT_EQ(slot.direction, 0);
    EXPECT_FALSE(slot.flags & ControllerAxisSlot::kSuppressed);
    slot.Init(true);
    EXPECT_EQ(slot.flags, ControllerAxisSlot::kSuppressed | ControllerAxisSlot::kRepeat);
}

// A pair whose slots have seen one neutral frame.
ControllerAxisPair ReadyPair(bool repeat) {
    ControllerAxisPair pair;
    pair.Init(repeat);
    for (int32_t i = 0; i < 4; ++i) pair.SetSlot(i, 0.0f, false, 0);
    pair.Update(kDt);
    return pair;
}

TEST(ControllerAxisPairTest, StrongestAndPressedQueries) {
    ControllerAxisPair pair;
    pair.Init(true);
    // New slots are suppressed until a neutral frame.
    pair.SetSlot(1, 0.9f, false, 0);
    pair.Update(kDt);
    EXPECT_EQ(pair.GetStrongest(1), 0.0f);
    EXPECT_FALSE(pair.PressedPositive(1));
    EXPECT_EQ(pair.slots[1].output, 0.9f);

    pair = ReadyPair(true);
    // Equal magnitudes keep the earlier slot; a suppressed slot counts 0.
    pair.SetSlot(0, 0.5f, false, 0);
    pair.SetSlot(1, -0.5f, false, 0);
    pair.SetSlot(2, 0.4f, false, 0);
    pair.SetSlot(3, 0.0f, false, 0);
    pair.Update(kDt);
    EXPECT_EQ(pair.GetStrongest(-1), 0.5f);
    EXPECT_EQ(pair.GetStrongest(1), -0.5f);
    pair.slots[0].flags |= ControllerAxisSlot::kSuppressed;
    EXPECT_EQ(pair.GetStrongest(0), 0.0f);
    EXPECT_EQ(pair.GetStrongest(-1), -0.5f);
    EXPECT_TRUE(pair.PressedNegative(-1));  // slot 1, newly pressed
    EXPECT_FALSE(pair.PressedNegative(2));
    EXPECT_TRUE(pair.PressedPositive(-1));  // slot 2 (slot 0 suppressed)

    // Press, hold and repeat on slot 0 with a digital direction.
    pair = ReadyPair(true);
    std::vector<int> pressed;
    for (int frame = 0; frame < 32; ++frame) {
        pair.SetSlot(0, 0.0f, true, 0);
        pair.Update(kDt);
        if (pair.PressedPositive(0)) pressed.push_back(frame);
        EXPECT_FALSE(pair.PressedNegative(0));
    }
    EXPECT_EQ(pressed, (std::vector<int>{0, 20, 30}));
    // Bit 3 makes a held direction answer every frame.
    pair.slots[0].flags |= ControllerAxisSlot::kAlwaysPressed;
    EXPECT_TRUE(pair.PressedPositive(0));

    // The negative flag counts only above 0; forcePositive wins.
    pair = ReadyPair(false);
    pair.SetSlot(0, 0.0f, false, 1);
    pair.SetSlot(1, 0.0f, true, 1);
    pair.SetSlot(2, 0.0f, false, -1);
    pair.Update(kDt);
    EXPECT_EQ(pair.slots[0].direction, -1);
    EXPECT_EQ(pair.slots[1].direction, 1);
    EXPECT_EQ(pair.slots[2].direction, 0);
}

TEST(ControllerAxisPairTest, IndicesOutsideTheSlotsAndUnwrittenSlots) {
    ControllerAxisPair pair = ReadyPair(false);
    pair.SetSlot(0, 0.8f, false, 0);
    pair.SetSlot(1, 0.8f, false, 0);
    pair.Update(kDt);
    const ControllerAxisPair before = pair;
    pair.SetSlot(4, -1.0f, false, 1);
    pair.SetSlot(-1, -1.0f, false, 1);
    EXPECT_EQ(std::memcmp(&before, &pair, sizeof pair), 0);
    EXPECT_EQ(pair.GetStrongest(4), 0.0f);
    EXPECT_EQ(pair.GetStrongest(100), 0.0f);
    EXPECT_FALSE(pair.PressedPositive(4));
    EXPECT_FALSE(pair.PressedNegative(4));

    // Slot 1 not written for a frame: 0 and suppressed until its direction is 0.
    pair.SetSlot(0, 0.8f, false, 0);
    pair.Update(kDt);
    EXPECT_EQ(pair.GetStrongest(1), 0.0f);
    EXPECT_EQ(pair.slots[1].output, 0.0f);
    EXPECT_TRUE(pair.slots[1].flags & ControllerAxisSlot::kSuppressed);
    EXPECT_EQ(pair.GetStrongest(0), 0.8f);
    pair.SetSlot(1, 0.8f, false, 0);
    pair.Update(kDt);
    EXPECT_EQ(pair.GetStrongest(1), 0.0f);
    EXPECT_FALSE(pair.PressedPositive(1));
    pair.SetSlot(1, 0.1f, false, 0);
    pair.Update(kDt);
    pair.SetSlot(1, 0.8f, false, 0);
    pair.Update(kDt);
    EXPECT_EQ(pair.GetStrongest(1), 0.8f);
    EXPECT_TRUE(pair.PressedPositive(1));
    for (uint8_t w : pair.written) EXPECT_EQ(w, 0);
}

}  // namespace
