// Which action occupies which slot of a device record: for each device type
// (keyboard and mouse, pad) and control context at most one action per
// button or axis slot, and at most one slot per action. Built from the
// game's slot records for each load of the control configurations.
#pragma once
#include <cstdint>

#include "input/ControlVocabulary.h"

class ControlSlotTables {
public:
    static constexpr uint32_t kDeviceTypeCount = 2;
    static constexpr uint8_t kNoSlot = 255;

    // Enters the game's slot records (a record entered twice is fatal).
    ControlSlotTables();

    // Enters one record: false, after a fatal report, when the slot already
    // has an action or the action already has a slot, or when a number is
    // out of range.
    bool Enter(uint32_t type, uint32_t context, uint32_t kind, uint32_t index, uint32_t action);

    // The action of a slot; kActionUndefined when the slot has none (and,
    // after a fatal report, for numbers out of range).
    uint32_t GetAction(uint32_t type, uint32_t context, uint32_t kind, uint32_t index) const;
    // The slot of an action; false when it has none (fatal for numbers out
    // of range).
    bool GetSlot(uint32_t type, uint32_t context, uint32_t action, uint32_t* kind, uint32_t* index) const;

private:
    static bool CheckSlot(uint32_t type, uint32_t context, uint32_t kind, uint32_t index, const char* function);
    static bool CheckAction(uint32_t type, uint32_t context, uint32_t action, const char* function);
    static uint32_t SlotAt(uint32_t type, uint32_t context, uint32_t kind, uint32_t index) {
        return ((type * kControlContextCount + context) * 2 + kind) * kMappedButtonCount + index;
    }
    static uint32_t ActionAt(uint32_t type, uint32_t context, uint32_t action) {
        return (type * kControlContextCount + context) * kControlActionCount + action;
    }

    // One action per (type, context, kind, slot index 0..32).
    uint8_t m_actions[kDeviceTypeCount * kControlContextCount * 2 * kMappedButtonCount];
    // index x 2 + kind per (type, context, action); kNoSlot for none.
    uint8_t m_slots[kDeviceTypeCount * kControlContextCount * kControlActionCount];
};
