/*
 * Implements the script class fRect. It provides a constructor that builds an axis-aligned
 * rectangle from a centre and half-size or from four bounds, a point test, and getters for width,
 * height and the minimum corner. Methods take the rectangle as argument 1 and answer nil when it
 * is not one. luaopen records itself as the rect opener and then fills the class table.
 */
#include "lualib/fRectLib.h"

#include "core/math/fGeometry.h"
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaError.h"
#include "luabind/LuaReturnList.h"
#include "lualib/ScriptFrame.h"
#include "script/frLuaStack.h"

// Named apart: the library's sources may be compiled as one.
namespace rectlib {
namespace {

// The rectangle at argument 1; null (nothing is read) when it is no fRect
// or its box holds no block.
const fRect* Self(lua_State* L) { return LuaClass<fRect>::GetPtr(L, 1); }

int PushNil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

float Number(lua_State* L, int index) { return static_cast<float>(LuaArg(L, index).Number()); }

int New(lua_State* L) {
    fRect r;
    switch (lua_gettop(L)) {
    case 2: {
        const Vector4 c = scriptframe::ReadVector2(L, 1);
        const float h = Number(L, 2);
        // Two arguments give a square from its centre and half-size. Example: centre (1, 2) with
        // half-size 3 gives min (-2, -1) and max (4, 5).
        r.min = Vector4(c.x - h, c.y - h, 0.0f, 0.0f);
        r.max = Vector4(c.x + h, c.y + h, 0.0f, 0.0f);
        break;
    }
    case 4:
        // Four arguments are xmin, ymin, xmax, ymax, stored without reordering, so swapped bounds
        // give a negative width or height.
        r.min = Vector4(Number(L, 1), Number(L, 2), 0.0f, 0.0f);
        r.max = Vector4(Number(L, 3), Number(L, 4), 0.0f, 0.0f);
        break;
    default: return LuaRaiseMessage(L, "fRect.new() - invalid params\n");
    }
    return LuaReturnList(L).PushRect(r);
}

int Contains(lua_State* L) {
    const fRect* r = Self(L);
    if (!r) return PushNil(L);
    const Rect2 rect{r->min.x, r->min.y, r->max.x, r->max.y};
    // The point is read as a vector2 at argument 2 and tested against the bounds copied into a
    // Rect2.
    return LuaReturnList(L).PushBool(Rect2ContainsPoint(rect, scriptframe::ReadVector2(L, 2)));
}

template <float (*Get)(const fRect&)>
int Getter(lua_State* L) {
    const fRect* r = Self(L);
    return r ? LuaReturnList(L).PushFloat(Get(*r)) : PushNil(L);
}

float Width(const fRect& r) { return r.max.x - r.min.x; }
float Height(const fRect& r) { return r.max.y - r.min.y; }
float XMin(const fRect& r) { return r.min.x; }
float YMin(const fRect& r) { return r.min.y; }

const luaL_Reg kFunctions[] = {
    {"new", &New},
    {"Contains", &Contains},
    {"GetWidth", &Getter<&Width>},
    {"GetHeight", &Getter<&Height>},
    {"GetXMin", &Getter<&XMin>},
    {"GetYMin", &Getter<&YMin>},
};

}  // namespace
}  // namespace rectlib

int fRectLib::luaopen(lua_State* L) {
    luabind::SetRectOpener(&fRectLib::luaopen);
    LuaClass<fRect>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& f : rectlib::kFunctions) stack.RegisterFunction(f.name, f.func, -1);
    return 1;
}
