// Four axis slots, one per controller, and one written-this-frame byte per
// slot. The subgame's input step writes a slot per controller each frame
// (SetSlot) and its advance step updates them; scripts read them through the
// queries. A negative index in a query means any slot; 4 or more means none.
#pragma once
#include <cstdint>

#include "gui/control/ControllerAxisSlot.h"

struct ControllerAxisPair {
    static constexpr int32_t kSlotCount = 4;

    void Init(bool repeat);
    // Updates each written slot and resets each slot not written this frame.
    void Update(float dt);

    // Writes the slot's analogue value and digital direction (1 when
    // forcePositive, else -1 when negativeFlag is above 0, else 0). An index
    // outside 0 to 3 does nothing.
    void SetSlot(int32_t index, float value, bool forcePositive, int32_t negativeFlag);
    // The slot's output (0 while suppressed); for a negative index the output
    // of largest magnitude, the earlier slot kept on a tie.
    float GetStrongest(int32_t index) const;
    // True in the frame a direction is pressed, and in each repeat frame.
    bool PressedPositive(int32_t index) const;
    bool PressedNegative(int32_t index) const;

    ControllerAxisSlot slots[kSlotCount];
    uint8_t written[kSlotCount] = {};

private:
    bool Pressed(int32_t index, int8_t wanted) const;
};
