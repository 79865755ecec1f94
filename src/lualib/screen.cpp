/*
 * Implements the script table "screen". Its functions take the running split cell's extent from
 * scriptframe::RunningSplit and GetScreenExtent, and push its size, corners or aspect ratio.
 * screenToWorldDir accepts a replacement split index and an orientation, and leaves the math to
 * screen::ScreenToWorldDir. luaopen registers every entry of kFunctions in the class table.
 */
#include "lualib/screen.h"

#include <cmath>

#include "gui/display/DisplayInfo.h"
#include "gui/display/SplitScreen.h"
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaOrientation.h"
#include "luabind/LuaReturnList.h"
#include "lualib/ScriptFrame.h"
#include "script/frLuaStack.h"

// Named apart: the library's sources may be compiled as one.
namespace screenlib {
namespace {

// The argument that replaces the running context as split index.
constexpr int kSplitIndexArg = 5;

ScreenRect Extent(const scriptframe::Split& split) {
    ScreenRect e;
    // The extent depends on the split's mode, its player count and its index.
    GetScreenExtent(&e, split.mode, split.playerCount, split.index);
    return e;
}

ScreenRect RunningExtent() { return Extent(scriptframe::RunningSplit()); }

float Width(const ScreenRect& e) { return e.max.x - e.min.x; }
float Height(const ScreenRect& e) { return e.max.y - e.min.y; }

int AspectRatio(lua_State* L) {
    const ScreenRect e = RunningExtent();
    return LuaReturnList(L).PushFloat(Width(e) / Height(e));
}

int WidthFn(lua_State* L) { return LuaReturnList(L).PushFloat(Width(RunningExtent())); }
int HeightFn(lua_State* L) { return LuaReturnList(L).PushFloat(Height(RunningExtent())); }

// Two results: the minimum corner, then the maximum corner.
int ExtentFn(lua_State* L) {
    const ScreenRect e = RunningExtent();
    LuaReturnList results(L);
    results.PushFloat2(e.min.x, e.min.y);
    return results.PushFloat2(e.max.x, e.max.y);
}

int ScreenToWorldDirFn(lua_State* L) {
    scriptframe::Split split = scriptframe::RunningSplit();
    // Only the index is replaced; the mode and player count stay those of the running split.
    if (lua_gettop(L) >= kSplitIndexArg)
        split.index = static_cast<uint32_t>(LuaArg(L, kSplitIndexArg).Integer());
    const ScreenRect e = Extent(split);
    const float x = static_cast<float>(LuaArg(L, 1).Number());
    const float y = static_cast<float>(LuaArg(L, 2).Number());
    const float fov = static_cast<float>(LuaArg(L, 3).Number());
    // Without an orientation the rows are zero, and the direction falls
    // back to (0, 0, 1).
    Matrix34 o;
    o.row[0] = o.row[1] = o.row[2] = Vector4();
    // Anything other than an orientation at argument 4 leaves the zero rows.
    if (const Matrix34* p = LuaClass<Matrix34>::GetPtr(L, 4)) o = *p;
    const Vector4 d = screen::ScreenToWorldDir(x, y, fov, o, Width(e) / Height(e));
    return LuaReturnList(L).PushVector3(&d.x);
}

int GetPixelSize(lua_State* L) {
    const DisplayInfo& info = GetDisplayInfoOrDefaults();
    LuaReturnList results(L);
    results.PushInt(info.pixelWidth);
    return results.PushInt(info.pixelHeight);
}

const luaL_Reg kFunctions[] = {
    {"aspectratio", &AspectRatio},
    {"width", &WidthFn},
    {"height", &HeightFn},
    {"extent", &ExtentFn},
    {"screenToWorldDir", &ScreenToWorldDirFn},
    {"GetPixelSize", &GetPixelSize},
};

}  // namespace
}  // namespace screenlib

Vector4 screen::ScreenToWorldDir(float x, float y, float fov, const Matrix34& o, float aspect) {
    // Example: fov = π/2 gives t = 1. At aspect 16/9, u = x·1.333 and v = y·0.75. At 4/3 both
    // branches give u = x·t and v = 0.75·y·t.
    const float t = std::tan(fov / 2.0f);
    float u, v;
    // The comparison is done in double. Because the two branches agree at 4/3, a float aspect
    // rounded near 4:3 gives the same result whichever branch it takes.
    if (static_cast<double>(aspect) <= 4.0 / 3.0) {
        u = x * t;
        v = y * t / aspect;
    } else {
        u = x * t * 0.75f * aspect;
        v = y * t * 0.75f;
    }
    Vector4 d = o.row[0] * u + o.row[1] * v + o.row[2];
    d.w = 0.0f;
    const float length = Length3(d);
    // A zero-length d makes this infinite or NaN, and the check below then returns (0,0,1).
    const Vector4 unit = d * (1.0f / length);
    if (!std::isfinite(unit.x) || !std::isfinite(unit.y) || !std::isfinite(unit.z)) return Vector4(0.0f, 0.0f, 1.0f);
    return Vector4(unit.x, unit.y, unit.z, 0.0f);
}

int screen::luaopen(lua_State* L) {
    LuaClass<screen>::CreateClassTable(L);
    frLuaStack stack(L);
    // Every kFunctions entry is registered into the table on top.
    for (const luaL_Reg& f : screenlib::kFunctions) stack.RegisterFunction(f.name, f.func, -1);
    return 1;
}
