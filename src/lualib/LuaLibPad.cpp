// LuaLib pad and mouse queries: Is<name>Down and Is<name>Pressed for the
// mapped and designated buttons, the four stick axes and the mouse wheel.
// They read the controller record stored for the running player (through
// the subgame view), so they follow the player-to-device map and the
// bindings of the current control context. Without a record every button
// reads false and every axis 0.
//
// A Pressed query consumes the press: it reads the record's pressed byte
// and clears it, so a designated button and the button it names share one
// press. While the cancel hold-off flag is set, the byte the Cancel
// designator names reads as up for every Down query.
#include <cstdint>

#include "gui/subgame/SubgameView.h"
#include "input/ControllerDeviceState.h"
#include "input/ControllerManager.h"
#include "input/MousePointer.h"
#include "lualib/LuaLibFunctions.h"

namespace {

template <uint32_t Button>
int IsButtonDown(lua_State* L) {
    bool down = false;
    if (ControllerDeviceState* record = SubgameView::GetRunningPlayerRecord()) {
        const uint8_t* held = record->HeldPtr(Button);
        const bool heldOff = SubgameView::Get()->IsCancelHeldOff() && held == record->HeldPtr(kButtonCancel);
        down = !heldOff && *held != 0;
    }
    lua_pushboolean(L, down);
    return 1;
}

template <uint32_t Button>
int IsButtonPressed(lua_State* L) {
    bool pressed = false;
    if (ControllerDeviceState* record = SubgameView::GetRunningPlayerRecord()) {
        uint8_t* byte = record->PressedPtr(Button);
        pressed = *byte != 0;
        *byte = 0;
    }
    lua_pushboolean(L, pressed);
    return 1;
}

template <uint32_t Stick>
int AxisValue(lua_State* L) {
    const ControllerDeviceState* record = SubgameView::GetRunningPlayerRecord();
    lua_pushnumber(L, record ? record->GetStick(Stick) : 0.0f);
    return 1;
}

int GetMouseWheel(lua_State* L) {
    const ControllerManager* manager = ControllerManager::Get();
    const MousePointer* pointer = manager ? manager->GetMousePointer() : nullptr;
    lua_pushnumber(L, pointer ? pointer->GetWheel() : 0.0f);
    return 1;
}

#define FE_PAD_PAIR(name, button) \
    {"Is" name "Down", &IsButtonDown<button>}, {"Is" name "Pressed", &IsButtonPressed<button>}

const LuaLibFunction kPadTable[] = {
    FE_PAD_PAIR("Dup", 0),           FE_PAD_PAIR("Ddown", 1),       FE_PAD_PAIR("Dleft", 2),
    FE_PAD_PAIR("Dright", 3),        FE_PAD_PAIR("Cross", 4),       FE_PAD_PAIR("Square", 5),
    FE_PAD_PAIR("Circle", 6),        FE_PAD_PAIR("Triangle", 7),    FE_PAD_PAIR("L1", 8),
    FE_PAD_PAIR("R1", 9),            FE_PAD_PAIR("L2", 10),         FE_PAD_PAIR("R2", 11),
    FE_PAD_PAIR("L3", 12),           FE_PAD_PAIR("R3", 13),         FE_PAD_PAIR("Select", 16),
    FE_PAD_PAIR("Start", 17),        FE_PAD_PAIR("MouseL", 19),     FE_PAD_PAIR("MouseR", 20),
    FE_PAD_PAIR("MouseM", 21),       FE_PAD_PAIR("Misc1", 22),      FE_PAD_PAIR("Misc2", 23),
    FE_PAD_PAIR("Misc3", 24),        FE_PAD_PAIR("Misc4", 25),
    FE_PAD_PAIR("Confirm", kButtonConfirm), FE_PAD_PAIR("Cancel", kButtonCancel),
    FE_PAD_PAIR("NotCancel", kButtonNotCancel),
    {"AxisLeftXValue", &AxisValue<0>},
    {"AxisLeftYValue", &AxisValue<1>},
    {"AxisRightXValue", &AxisValue<2>},
    {"AxisRightYValue", &AxisValue<3>},
    {"GetMouseWheel", &GetMouseWheel},
};

#undef FE_PAD_PAIR

static_assert(sizeof(kPadTable) / sizeof(kPadTable[0]) == 57, "26 button pairs, four axes and the wheel");

}  // namespace

extern const LuaLibFunctionList kLuaLibPadFunctions = LuaLibFunctionList::Of(kPadTable);
