// The slot tables and the game's slot records.
#include "input/ControlSlotTables.h"

#include <cstring>

#include "core/debug/fReport.h"
#include "core/str/fTextUtil.h"
#include "input/InputCodeNames.h"

namespace {

// Which device types a slot record is entered for: both, the keyboard and mouse alone, or the pad
// alone.
enum : uint8_t { kBoth, kKeyMouseOnly, kPadOnly };

// One default slot assignment: slot kind, slot index, the action it carries, and a
// kBoth/kKeyMouseOnly/kPadOnly value saying which device types receive it.
struct SlotRecord {
    uint8_t kind;
    uint8_t index;
    uint8_t action;
    uint8_t types;
};

// All in the "Default" context.
constexpr SlotRecord kSlotRecords[] = {
    {kControlSlotButton, 0, kActionUpButton, kBoth},
    {kControlSlotButton, 1, kActionDownButton, kBoth},
    {kControlSlotButton, 2, kActionLeftButton, kBoth},
    {kControlSlotButton, 3, kActionRightButton, kBoth},
    {kControlSlotButton, 4, kActionCross, kBoth},
    {kControlSlotButton, 5, kActionSquare, kBoth},
    {kControlSlotButton, 6, kActionCircle, kBoth},
    {kControlSlotButton, 7, kActionTriangle, kBoth},
    {kControlSlotButton, 8, kActionLeftShoulder1, kBoth},
    {kControlSlotButton, 9, kActionRightShoulder1, kBoth},
    {kControlSlotButton, 10, kActionLeftShoulder2, kBoth},
    {kControlSlotButton, 11, kActionRightShoulder2, kBoth},
    {kControlSlotButton, 12, kActionLeftStickPress, kPadOnly},
    {kControlSlotButton, 13, kActionRightStickPress, kPadOnly},
    {kControlSlotButton, 16, kActionSelect, kBoth},
    {kControlSlotButton, 17, kActionStart, kBoth},
    {kControlSlotButton, 32, kActionScreenShot, kKeyMouseOnly},
    {kControlSlotAxis, 0, kActionLeftStickX, kPadOnly},
    {kControlSlotAxis, 1, kActionLeftStickY, kPadOnly},
    {kControlSlotAxis, 2, kActionRightStickX, kPadOnly},
    {kControlSlotAxis, 3, kActionRightStickY, kPadOnly},
};

// Fatal report for a slot or action entered a second time; every such report names Enter as its
// function, whichever caller reached it.
void ReportTwice(const char* text) {
    ReportMessage(kReportFatalError2, nullptr, text, "Controls", 0, __FILE__, __LINE__, "ControlSlotTables::Enter");
}

}  // namespace

// Both tables start empty, with kActionUndefined in every slot cell and kNoSlot in every action
// cell, so Enter's occupancy checks see only earlier records; a kBoth record is entered once per
// device type.
ControlSlotTables::ControlSlotTables() {
    std::memset(m_actions, kActionUndefined, sizeof m_actions);
    std::memset(m_slots, kNoSlot, sizeof m_slots);
    for (const SlotRecord& r : kSlotRecords) {
        if (r.types != kPadOnly) Enter(kControlDeviceKeyMouse, kControlContextDefault, r.kind, r.index, r.action);
        if (r.types != kKeyMouseOnly) Enter(kControlDevicePad, kControlContextDefault, r.kind, r.index, r.action);
    }
}

// Checks type, context, kind and index in that order and reports only the first number out of
// range; the index is bounded by the 33 button slots for both kinds, matching the 33 cells the
// table keeps per kind.
bool ControlSlotTables::CheckSlot(uint32_t type, uint32_t context, uint32_t kind, uint32_t index,
                                  const char* function) {
    if (type >= kDeviceTypeCount) ReportControlRange("Device type", type, function);
    else if (context >= kControlContextCount) ReportControlRange("Control context", context, function);
    else if (kind > kControlSlotAxis) ReportControlRange("Slot kind", kind, function);
    else if (index >= kMappedButtonCount) ReportControlRange("Slot", index, function);
    else return true;
    return false;
}

bool ControlSlotTables::CheckAction(uint32_t type, uint32_t context, uint32_t action, const char* function) {
    if (type >= kDeviceTypeCount) ReportControlRange("Device type", type, function);
    else if (context >= kControlContextCount) ReportControlRange("Control context", context, function);
    else if (action >= kControlActionCount) ReportControlRange("Action", action, function);
    else return true;
    return false;
}

// Both cells are checked before either is written, so a rejected record leaves the tables
// unchanged. The action cell stores index x 2 + kind: button 16 gives 32 and axis 2 gives 5; the
// largest, 32 x 2 + 1 = 65, stays below kNoSlot.
bool ControlSlotTables::Enter(uint32_t type, uint32_t context, uint32_t kind, uint32_t index, uint32_t action) {
    if (!CheckSlot(type, context, kind, index, "ControlSlotTables::Enter") ||
        !CheckAction(type, context, action, "ControlSlotTables::Enter"))
        return false;
    uint8_t& slotAction = m_actions[SlotAt(type, context, kind, index)];
    uint8_t& actionSlot = m_slots[ActionAt(type, context, action)];
    if (slotAction != kActionUndefined) {
        ReportTwice(TempFormat("Slot %s of context %s already holds action %s", GetSlotName(kind, index),
                               GetControlContextName(context), GetActionName(slotAction)));
        return false;
    }
    if (actionSlot != kNoSlot) {
        ReportTwice(TempFormat("Action %s of context %s already has a slot", GetActionName(action),
                               GetControlContextName(context)));
        return false;
    }
    slotAction = static_cast<uint8_t>(action);
    actionSlot = static_cast<uint8_t>(index * 2 + kind);
    return true;
}

// A slot out of range is reported and answers kActionUndefined, the same value an empty slot
// holds.
uint32_t ControlSlotTables::GetAction(uint32_t type, uint32_t context, uint32_t kind, uint32_t index) const {
    if (!CheckSlot(type, context, kind, index, "ControlSlotTables::GetAction")) return kActionUndefined;
    return m_actions[SlotAt(type, context, kind, index)];
}

// Decodes the stored byte: 5 has low bit 1, so kind 1 (axis), and 5 >> 1 = 2 gives axis 2. Kind
// and index are written only on success.
bool ControlSlotTables::GetSlot(uint32_t type, uint32_t context, uint32_t action, uint32_t* kind,
                                uint32_t* index) const {
    if (!CheckAction(type, context, action, "ControlSlotTables::GetSlot")) return false;
    const uint8_t slot = m_slots[ActionAt(type, context, action)];
    if (slot == kNoSlot) return false;
    *kind = slot & 1u;
    *index = slot >> 1;
    return true;
}
