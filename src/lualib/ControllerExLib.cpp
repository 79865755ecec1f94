/*
 * Turns the running player's left mouse button and the mouse pointer into a single emulated touch
 * for scripts, and reports no tilt. GetNumTouches and GetTouch share the active flag and the touch
 * id. GetTouch reports "began" with a new id on its first held call after the flag was cleared,
 * and "moved" with the same id afterwards. Only GetNumTouches seeing no touch, or ResetTouchState,
 * clears the flag.
 */
#include "lualib/ControllerExLib.h"

#include "gui/display/DisplayInfo.h"
#include "gui/subgame/SubgameView.h"
#include "input/ControllerDeviceState.h"
#include "input/ControllerManager.h"
#include "input/MousePointer.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "script/frLuaStack.h"

namespace {

// Cleared by GetNumTouches when no touch is held and by ResetTouchState; GetTouch itself never
// clears it.
uint8_t g_touchActive = 0;
int32_t g_touchId = ControllerExLib::kFirstTouchId;

bool IsTouchHeld(const ControllerDeviceState* record) { return record && record->IsHeld(kButtonMouseL); }

// Returns no results: there is no tilt input.
int GetPitchAndRoll(lua_State*) { return 0; }

int GetTouch2DPos(lua_State* L) {
    float position[2];
    ControllerExLib::GetTouchPosition(position);
    LuaReturnList results(L);
    results.PushVector2(position);
    return results.PushBool(1);
}

int GetNumTouches(lua_State* L) {
    LuaReturnList results(L);
    const ControllerDeviceState* record = SubgameView::GetRunningPlayerRecord();
    if (!record) return results.PushInt(0);
    const int32_t count = IsTouchHeld(record) ? 1 : 0;
    if (count == 0) g_touchActive = 0;
    return results.PushInt(count);
}

int GetTouch(lua_State* L) {
    const int index = LuaArg(L, 1).Integer();
    LuaReturnList results(L);
    // Only touch index 0 exists. Any other index, or no held button, answers position (0, 0), id 0
    // and ended, and leaves the active flag as it was.
    if (index != 0 || !IsTouchHeld(SubgameView::GetRunningPlayerRecord())) {
        const float zero[2] = {0.0f, 0.0f};
        results.PushVector2(zero);
        results.PushInt(0);
        return results.PushInt(ControllerExLib::kTouchEnded);
    }
    float position[2];
    ControllerExLib::GetTouchPosition(position);
    int32_t phase = ControllerExLib::kTouchMoved;
    // After a reset the id is 1001, so the first held call makes it 1002 with "began", and later
    // held calls report 1002 with "moved".
    if (!g_touchActive) {
        ++g_touchId;
        phase = ControllerExLib::kTouchBegan;
    }
    g_touchActive = 1;
    results.PushVector2(position);
    results.PushInt(g_touchId);
    return results.PushInt(phase);
}

}  // namespace

void ControllerExLib::GetTouchPosition(float out[2]) {
    const ControllerManager* manager = ControllerManager::Get();
    const MousePointer* pointer = manager ? manager->GetMousePointer() : nullptr;
    const float x = pointer ? pointer->GetX() : 0.0f;
    const float y = pointer ? pointer->GetY() : 0.0f;
    // With aspect 1.6 and a pointer at (0.75, 0.2), this gives (0.4, 1.2); without a pointer it
    // gives (-0.8, 1).
    out[0] = GetDisplayInfoOrDefaults().aspect * (x - 0.5f);
    out[1] = y + 1.0f;
}

void ControllerExLib::ResetTouchState() {
    g_touchActive = 0;
    g_touchId = kFirstTouchId;
}

int ControllerExLib::luaopen(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<ControllerExLib>::CreateClassTable(L);
    frLuaStack stack(L);
    stack.RegisterFunction("GetPitchAndRoll", &GetPitchAndRoll, -1);
    stack.RegisterFunction("GetTouch2DPos", &GetTouch2DPos, -1);
    stack.RegisterFunction("GetNumTouches", &GetNumTouches, -1);
    stack.RegisterFunction("GetTouch", &GetTouch, -1);
    return 1;
}
