// Control vocabulary tables.
#include "input/ControlVocabulary.h"

#include "core/debug/fReport.h"
#include "core/str/fTextUtil.h"

namespace {

// Names of button slots 0..32 in slot order, so slot 16 is "select" and slot 32 is "screenshot".
const char* const kMappedButtonNames[kMappedButtonCount] = {
    "Dup",   "Ddown", "Dleft", "Dright", "cross",  "square",  "circle", "triangle", "l1",
    "r1",    "l2",    "r2",    "l3",     "r3",     "white",   "black",  "select",   "start",
    "back",  "mouseL", "mouseR", "mouseM", "misc1", "misc2",  "misc3",  "misc4",    "misc5",
    "misc6", "misc7", "misc8", "misc9",  "misc10", "screenshot",
};

// Axis slot names, indexed 0..3.
const char* const kAxisNames[kControlAxisCount] = {"axis0", "axis1", "axis2", "axis3"};

// Indexed by context number: 1, 2 and 5 carry the names of kControlContextDefault,
// kControlContextUI and kControlContextFPS, and the rest are placeholders "ContextN" whose N
// equals their number.
const char* const kContextNames[kControlContextCount] = {
    "Undefined", "Default",   "UI",        "Context3",  "Context4",  "FPS",       "Context6",  "Context7",
    "Context8",  "Context9",  "Context10", "Context11", "Context12", "Context13", "Context14", "Context15",
    "Context16", "Context17", "Context18", "Context19", "Context20", "Context21", "Context22", "Context23",
    "Context24", "Context25", "Context26", "Context27", "Context28", "Context29", "Context30", "Context31",
    "Context32", "Context33", "Context34", "Context35", "Context36", "Context37",
};

// Indexed by action number, with each row's trailing number giving the index of its first name;
// the header's enum values must stay in step with it, e.g. row 22 puts "Circle" at 23 =
// kActionCircle and row 101 puts "Undefined" at 107 = kActionUndefined. The 149 names end at 148,
// "AimFast".
const char* const kActionNames[kControlActionCount] = {
    "Accelerate", "Action", "AimLeftRight", "AimUpDown", "AimUp", "AimDown", "AimLeft", "AimRight",  // 0
    "Back", "Backwards", "Blimp", "Block", "Bomb", "Boost", "BoostAutoSprint", "Brake",             // 8
    "Camera", "CameraPOV", "CameraForwardsBackwards", "CameraLeftRight", "Cancel", "ChangeWeapon",  // 16
    "ChargeWeapon", "Circle", "Confirm", "ContextMenu", "Cross", "CueBall", "UpButton",             // 22
    "LeftButton", "DownButton", "Down", "RightButton", "Duck", "Dup", "FineControl", "Flyby",       // 29
    "ForwardBackwards", "Forwards", "ForwardsBackwards", "Handbrake", "Interact", "Jump",           // 37
    "LeftShoulder1", "LeftShoulder2", "Left", "LeftHook", "LeftJab", "LeftRight", "LeftRight2",     // 43
    "Look", "NextSite", "NextWeapon", "Place", "PowerDown", "PowerSlide", "PowerUp", "Action57",    // 50
    "Action58", "PowerUpDown", "PreviousWeapon", "RightShoulder1", "RightShoulder2", "Reload",      // 58
    "RequestPass", "Right", "RightCross", "RightHook", "Roll", "RollL", "RollR", "Scores",         // 64
    "Select", "SelectOther", "Sell", "Shoot", "Shoot2", "ShootPointer", "ShootLeftRight",           // 72
    "ShootUpDown", "ShootUp", "ShootDown", "ShootLeft", "ShootRight", "Shunt", "Special",           // 79
    "SpecialMove", "SpinDown", "SpinLeft", "SpinLeftRight", "SpinRight", "SpinUp", "SpinUpDown",    // 86
    "Square", "Start", "StrongAttack", "SuperWeapon", "Symbol1", "Symbol2", "Symbol3", "Symbol4",   // 93
    "Tag", "Triangle", "Trick1", "Trick2", "Trick3", "Turbo", "Undefined", "Undo", "Up", "UpDown",  // 101
    "UpDown2", "Uppercut", "Vacuum", "View", "Wash", "WeakAttack", "AutoComplete", "Delete",        // 111
    "BankLeft", "BankRight", "NormalWidth", "Wide", "Stats", "Specials", "ZoomIn", "ZoomOut",       // 119
    "ScreenShot", "CentreAim", "LeftStickX", "LeftStickY", "LeftStickPress", "RightStickX",         // 127
    "RightStickY", "RightStickPress", "RotateCameraLeft", "RotateCameraRight", "RotateLeft",       // 133
    "RotateRight", "Reverse", "Horn", "LeanBackwards", "LeanForwards", "Lean", "NextMusicTrack",    // 138
    "PrevMusicTrack", "Reset", "UsePickup", "AimFast",                                              // 145
};

// Shared bounds check for the name getters: an index past the table is a fatal report and gives
// "", never a null pointer.
const char* Lookup(const char* const* names, uint32_t count, uint32_t i, const char* what, const char* function) {
    if (i < count) return names[i];
    ReportControlRange(what, i, function);
    return "";
}

// Linear case-insensitive scan; a null name or no match gives -1, and among equal names the lowest
// index wins.
int32_t Find(const char* const* names, uint32_t count, const char* name) {
    if (!name) return -1;
    for (uint32_t i = 0; i < count; ++i)
        if (StrICmp(names[i], name) == 0) return static_cast<int32_t>(i);
    return -1;
}

}  // namespace

// The number is shown in decimal and hex, e.g. "Action 200 (0xC8) is out of range", under the
// "Controls" category.
void ReportControlRange(const char* what, uint32_t value, const char* function) {
    ReportMessage(kReportFatalError2, nullptr, TempFormat("%s %u (0x%X) is out of range", what, value, value),
                  "Controls", 0, __FILE__, __LINE__, function);
}

const char* GetMappedButtonName(uint32_t index) {
    return Lookup(kMappedButtonNames, kMappedButtonCount, index, "Mapped button", "GetMappedButtonName");
}

const char* GetAxisName(uint32_t index) {
    return Lookup(kAxisNames, kControlAxisCount, index, "Axis", "GetAxisName");
}

// Only kControlSlotAxis selects the axis names; any other kind is looked up as a button slot.
const char* GetSlotName(uint32_t kind, uint32_t index) {
    return kind == kControlSlotAxis ? GetAxisName(index) : GetMappedButtonName(index);
}

const char* GetControlContextName(uint32_t context) {
    return Lookup(kContextNames, kControlContextCount, context, "Control context", "GetControlContextName");
}

// A miss, including a null name, falls back to 0, the "Undefined" context, so callers cannot tell
// an unknown name from "Undefined" itself.
int32_t FindControlContext(const char* name) {
    const int32_t context = Find(kContextNames, kControlContextCount, name);
    return context < 0 ? 0 : context;
}

const char* GetActionName(uint32_t action) {
    return Lookup(kActionNames, kControlActionCount, action, "Action", "GetActionName");
}

// Unlike contexts, a miss here stays -1.
int32_t FindAction(const char* name) { return Find(kActionNames, kControlActionCount, name); }
