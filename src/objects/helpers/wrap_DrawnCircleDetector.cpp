// Script bindings of "DrawnCircleDetector". Methods read self from argument
// 1 (then removed) and do nothing, answering nothing, when it is no
// detector or its box holds none. A position that is no vector2 reads as
// (0, 0), a time step that is no number as 0.
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "objects/helpers/DrawnCircleDetectorClass.h"
#include "script/frLuaStack.h"

namespace {
namespace circle_wrap {

DrawnCircleDetector* TakeSelf(lua_State* L) {
    DrawnCircleDetector* self = LuaClass<DrawnCircleDetector>::GetPtr(L, 1);
    if (lua_gettop(L) >= 1) lua_remove(L, 1);
    return self;
}

// A zeroed detector copied into a script block (after one full collection
// and retry when the first request fails) in a new box of the class; the
// box holds null when no block was had.
int New(lua_State* L) {
    DrawnCircleDetector fresh;
    DrawnCircleDetector* block = LuaClass<DrawnCircleDetector>::NewCopy(L, &fresh);
    LuaClass<DrawnCircleDetector>::PushClassTable(L);
    lua_pushnil(L);
    lua_pushnil(L);
    LuaClass<DrawnCircleDetector>::SetInstanceClass(L, block);
    return 1;
}

int NewPoint(lua_State* L) {
    DrawnCircleDetector* d = TakeSelf(L);
    if (!d) return 0;
    float x = 0.0f, y = 0.0f;
    if (lua_type(L, 1) == LUA_TVECTOR2) {
        const float* v = static_cast<const float*>(lua_tovector(L, 1));
        x = v[0];
        y = v[1];
    } else {
        LuaArg::TypeError(L, 1, "vector2");
    }
    d->AddPoint(x, y, (float)LuaArg(L, 2).Number());
    LuaReturnList r(L);
    r.PushBool(d->found);
    const float centre[2] = {d->centreX, d->centreY};
    r.PushVector2(centre);
    r.PushFloat(d->area);
    r.PushFloat(d->duration);
    return r.PushBool(d->direction);
}

int BreakCircle(lua_State* L) {
    DrawnCircleDetector* d = TakeSelf(L);
    if (d) d->Reset();
    return 0;
}

}  // namespace circle_wrap
}  // namespace

// Only boxes of this class are freed (a script may call the hook itself
// with anything); the box is emptied so a second call frees nothing.
int DrawnCircleDetectorClass::Gc(lua_State* L) {
    DrawnCircleDetector* d = LuaClass<DrawnCircleDetector>::GetPtr(L, 1);
    if (!d) return 0;
    d->~DrawnCircleDetector();
    frLua::FromLuaState(L)->GetAllocator()->Free(d);
    if (lua_type(L, 1) == LUA_TUSERDATA) *static_cast<void**>(lua_touserdata(L, 1)) = nullptr;
    return 0;
}

int DrawnCircleDetectorClass::luaopen(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<DrawnCircleDetector>::CreateClassTable(L);
    frLuaStack stack(L);
    stack.RegisterFunction("new", circle_wrap::New, -1);
    stack.RegisterFunction("NewPoint", circle_wrap::NewPoint, -1);
    stack.RegisterFunction("BreakCircle", circle_wrap::BreakCircle, -1);
    return 1;
}
