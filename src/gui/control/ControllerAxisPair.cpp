/*
 * Keeps per-frame bookkeeping and answers queries over four axis slots. SetSlot writes a slot and
 * marks its byte, and Update advances each marked slot and resets each unmarked one. A controller
 * whose slot is not written in a frame therefore returns to rest, and stays suppressed until it
 * reads neutral again.
 */
#include "gui/control/ControllerAxisPair.h"

#include <cmath>

namespace {

float Strength(const ControllerAxisSlot& slot) {
    return (slot.flags & ControllerAxisSlot::kSuppressed) ? 0.0f : slot.output;
}

// A press is the frame the direction first becomes the wanted one, or every frame while
// kAlwaysPressed is set. A suppressed slot never presses.
bool SlotPressed(const ControllerAxisSlot& slot, int8_t wanted) {
    if (slot.flags & ControllerAxisSlot::kSuppressed) return false;
    if (slot.direction != wanted) return false;
    return (slot.flags & ControllerAxisSlot::kAlwaysPressed) || slot.previousDirection != wanted;
}

}  // namespace

void ControllerAxisPair::Init(bool repeat) {
    for (int32_t i = 0; i < kSlotCount; ++i) {
        slots[i].Init(repeat);
        written[i] = 0;
    }
}

void ControllerAxisPair::Update(float dt) {
    for (int32_t i = 0; i < kSlotCount; ++i) {
        if (written[i]) {
            slots[i].Update(dt);
            written[i] = 0;
        } else {
            slots[i].Reset();
        }
    }
}

void ControllerAxisPair::SetSlot(int32_t index, float value, bool forcePositive, int32_t negativeFlag) {
    if (index < 0 || index >= kSlotCount) return;
    ControllerAxisSlot& slot = slots[index];
    slot.input = value;
    slot.flags |= ControllerAxisSlot::kWritten;
    written[index] = 1;
    // With forcePositive false and negativeFlag 0 or below, the direction is 0, so only an
    // analogue value beyond the threshold can set a direction.
    slot.inputDirection = forcePositive ? 1 : negativeFlag > 0 ? -1 : 0;
}

float ControllerAxisPair::GetStrongest(int32_t index) const {
    if (index >= kSlotCount) return 0.0f;
    if (index >= 0) return Strength(slots[index]);
    // Strictly greater keeps the first slot when magnitudes are equal; for example, outputs 0.5
    // and -0.5 return 0.5.
    float strongest = 0.0f;
    for (const ControllerAxisSlot& slot : slots) {
        const float value = Strength(slot);
        if (std::fabs(value) > std::fabs(strongest)) strongest = value;
    }
    return strongest;
}

bool ControllerAxisPair::Pressed(int32_t index, int8_t wanted) const {
    if (index >= kSlotCount) return false;
    if (index >= 0) return SlotPressed(slots[index], wanted);
    for (const ControllerAxisSlot& slot : slots)
        if (SlotPressed(slot, wanted)) return true;
    return false;
}

bool ControllerAxisPair::PressedPositive(int32_t index) const { return Pressed(index, 1); }
bool ControllerAxisPair::PressedNegative(int32_t index) const { return Pressed(index, -1); }
