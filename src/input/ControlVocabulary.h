// The words in which controls are stored and bound: the mapped pad buttons
// and axes of a device record, the control contexts and the actions. Names
// are found case-insensitively; numbers outside a table are a fatal report
// (the lookup then answers "").
#pragma once
#include <cstdint>

// Slot kinds of a device record.
enum : uint32_t {
    kControlSlotButton = 0,
    kControlSlotAxis = 1,
};

constexpr uint32_t kMappedButtonCount = 33;  // button slots 0..32
constexpr uint32_t kControlAxisCount = 4;    // axis slots 0..3
constexpr uint32_t kControlContextCount = 38;
constexpr uint32_t kControlActionCount = 149;

// Control contexts the game uses.
enum : int32_t {
    kControlContextUndefined = 0,
    kControlContextDefault = 1,
    kControlContextUI = 2,
    kControlContextFPS = 5,
};

// Actions the default mappings use.
enum : int32_t {
    kActionCircle = 23,
    kActionCross = 26,
    kActionUpButton = 28,
    kActionLeftButton = 29,
    kActionDownButton = 30,
    kActionRightButton = 32,
    kActionJump = 42,
    kActionLeftShoulder1 = 43,
    kActionLeftShoulder2 = 44,
    kActionRightShoulder1 = 61,
    kActionRightShoulder2 = 62,
    kActionSelect = 72,
    kActionSquare = 93,
    kActionStart = 94,
    kActionTriangle = 102,
    kActionUndefined = 107,  // no action in a slot
    kActionScreenShot = 127,
    kActionLeftStickX = 129,
    kActionLeftStickY = 130,
    kActionLeftStickPress = 131,
    kActionRightStickX = 132,
    kActionRightStickY = 133,
    kActionRightStickPress = 134,
};

// "Dup" .. "screenshot"; a slot above 32 is fatal.
const char* GetMappedButtonName(uint32_t index);
// "axis0" .. "axis3"; an axis above 3 is fatal.
const char* GetAxisName(uint32_t index);
// The name of a button or axis slot.
const char* GetSlotName(uint32_t kind, uint32_t index);

// "Undefined", "Default", "UI", "FPS"; the others "Context3" .. "Context37".
// A number above 37 is fatal.
const char* GetControlContextName(uint32_t context);
// The context whose name equals the text ignoring case; 0 when none does.
int32_t FindControlContext(const char* name);

// Actions 0..148; a number above 148 is fatal.
const char* GetActionName(uint32_t action);
// The first action whose name equals the text ignoring case; -1 when none does.
int32_t FindAction(const char* name);

// The fatal report of a number outside a control table.
void ReportControlRange(const char* what, uint32_t value, const char* function);
