// LuaLib scenery, water and volume bodies: thin handlers over the back-ends
// of the current world. Ids and handles are truncated toward zero unless a
// handler rounds them to the nearest integer; scenery handles go back to the
// scripts as unsigned numbers, water and volume ids as signed ones.
#include <cstdint>

#include "core/math/Matrix34.h"
#include "core/math/Matrix44.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaOrientation.h"
#include "lualib/LuaLibFunctions.h"
#include "lualib/world/LuaWorld.h"
#include "lualib/world/WorldBodyNode.h"

namespace {

// The vector3 argument as a point (w 0); zeros for any other value.
Vector4 SceneryVectorArg(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TVECTOR3) return Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    const auto* v = static_cast<const float*>(lua_tovector(L, index));
    return Vector4(v[0], v[1], v[2], 0.0f);
}

float SceneryNumberArg(lua_State* L, int index) { return float(LuaArg(L, index).Number()); }
int32_t SceneryIdArg(lua_State* L, int index) { return LuaArg(L, index).Integer(); }
// The handle rounded to the nearest integer (lua_tointeger).
int32_t SceneryNearestArg(lua_State* L, int index) { return int32_t(lua_tointeger(L, index)); }

SceneryInstances* CurrentScenery() {
    LuaWorld* world = LuaWorld::GetCurrent();
    return world ? &world->GetScenery() : nullptr;
}
WaterBodies* CurrentWaterBodies() {
    LuaWorld* world = LuaWorld::GetCurrent();
    return world ? &world->GetWaterBodies() : nullptr;
}
VolumeBodies* CurrentVolumeBodies() {
    LuaWorld* world = LuaWorld::GetCurrent();
    return world ? &world->GetVolumeBodies() : nullptr;
}

// ---------------------------------------------------------------------------
// Scenery instances

// The model name, then the names of the negative-gust, idle, positive-gust
// and breeze animations, each when given.
int CreateSceneryInstance(lua_State* L) {
    SceneryInstances* scenery = CurrentScenery();
    if (!scenery) return 0;
    const char* names[5] = {};
    const int top = lua_gettop(L);
    for (int i = 0; i < 5 && i < top; ++i) names[i] = LuaArg(L, i + 1).String();
    const uint32_t handle = scenery->Create(names[0], names[1], names[2], names[3], names[4]);
    lua_pushnumber(L, lua_Number(handle));
    return 1;
}

int DestroySceneryInstance(lua_State* L) {
    if (SceneryInstances* scenery = CurrentScenery()) scenery->Destroy(uint32_t(SceneryIdArg(L, 1)));
    return 0;
}

int SetSceneryInstancePos(lua_State* L) {
    if (SceneryInstances* scenery = CurrentScenery())
        scenery->SetPosition(uint32_t(SceneryIdArg(L, 1)), SceneryVectorArg(L, 2));
    return 0;
}

// Without an orientation there is nothing to set.
int SetSceneryInstanceOr(lua_State* L) {
    SceneryInstances* scenery = CurrentScenery();
    const Matrix34* rows = LuaClass<Matrix34>::GetPtr(L, 2);
    if (!scenery || !rows) return 0;
    Matrix44 orientation = Matrix44::Identity();
    for (int r = 0; r < 3; ++r) orientation.row[r] = rows->row[r];
    scenery->SetOrientation(uint32_t(SceneryIdArg(L, 1)), orientation);
    return 0;
}

int SetSceneryInstanceBreezeTarget(lua_State* L) {
    if (SceneryInstances* scenery = CurrentScenery())
        scenery->SetBreezeTarget(uint32_t(SceneryIdArg(L, 1)), SceneryNumberArg(L, 2));
    return 0;
}

int GetSceneryInstanceBreezeTarget(lua_State* L) {
    SceneryInstances* scenery = CurrentScenery();
    if (!scenery) return 0;
    lua_pushnumber(L, scenery->GetBreezeTarget(uint32_t(SceneryIdArg(L, 1))));
    return 1;
}

// A delay above 0 holds the value back for that many seconds.
int SetSceneryInstanceGustTarget(lua_State* L) {
    SceneryInstances* scenery = CurrentScenery();
    if (!scenery) return 0;
    const uint32_t handle = uint32_t(SceneryIdArg(L, 1));
    const float value = SceneryNumberArg(L, 2);
    const float delay = SceneryNumberArg(L, 3);
    if (delay > 0.0f)
        scenery->SetDelayedGust(handle, value, delay);
    else
        scenery->SetGustTarget(handle, value);
    return 0;
}

int SetSceneryInstanceMaterialOverride(lua_State* L) {
    if (SceneryInstances* scenery = CurrentScenery())
        scenery->SetMaterialOverride(uint32_t(SceneryNearestArg(L, 1)), LuaArg(L, 2).String());
    return 0;
}

int SetSceneryInstanceIdleAnimRate(lua_State* L) {
    if (SceneryInstances* scenery = CurrentScenery())
        scenery->SetIdleAnimRate(uint32_t(SceneryNearestArg(L, 1)), SceneryNumberArg(L, 2));
    return 0;
}

// ---------------------------------------------------------------------------
// Water bodies

int AddWaterBody(lua_State* L) {
    WaterBodies* water = CurrentWaterBodies();
    if (!water) return 0;
    const int32_t id = water->Add(SceneryVectorArg(L, 1), SceneryVectorArg(L, 2), lua_toboolean(L, 3) != 0);
    lua_pushnumber(L, lua_Number(id));
    return 1;
}

int ModifyWaterBody(lua_State* L) {
    if (WaterBodies* water = CurrentWaterBodies())
        water->Modify(SceneryIdArg(L, 1), SceneryVectorArg(L, 2), SceneryVectorArg(L, 3), lua_toboolean(L, 4) != 0);
    return 0;
}

int RemoveWaterBody(lua_State* L) {
    if (WaterBodies* water = CurrentWaterBodies()) water->Remove(SceneryIdArg(L, 1));
    return 0;
}

int SetCursedWater(lua_State* L) {
    if (WaterBodies* water = CurrentWaterBodies()) water->SetCursed(lua_toboolean(L, 1) != 0);
    return 0;
}

// ---------------------------------------------------------------------------
// Volume bodies

// The corners, the front material, a second name that is read but not used,
// and the top material ("" when missing).
int AddVolumeBody(lua_State* L) {
    VolumeBodies* volumes = CurrentVolumeBodies();
    if (!volumes) return 0;
    const Vector4 first = SceneryVectorArg(L, 1);
    const Vector4 second = SceneryVectorArg(L, 2);
    const char* front = LuaArg(L, 3).String();
    const char* unused = LuaArg(L, 4).String();
    const char* top = LuaArg(L, 5).String();
    const int32_t id = volumes->Add(first, second, front, unused, top ? top : "");
    lua_pushnumber(L, lua_Number(id));
    return 1;
}

int ModifyVolumeBody(lua_State* L) {
    if (VolumeBodies* volumes = CurrentVolumeBodies())
        volumes->Find(SceneryIdArg(L, 1)).SetCorners(SceneryVectorArg(L, 2), SceneryVectorArg(L, 3));
    return 0;
}

int RemoveVolumeBody(lua_State* L) {
    if (VolumeBodies* volumes = CurrentVolumeBodies()) volumes->Remove(SceneryIdArg(L, 1));
    return 0;
}

// A colour given as a vector3 (red, green, blue) at index and its alpha
// after it, packed; when index holds no vector3 the previous colour stands
// in its place. A missing alpha is 0.
uint32_t VolumeColourArg(lua_State* L, int index, float colour[4]) {
    if (lua_type(L, index) == LUA_TVECTOR3) {
        const Vector4 rgb = SceneryVectorArg(L, index);
        colour[0] = rgb.x;
        colour[1] = rgb.y;
        colour[2] = rgb.z;
        colour[3] = SceneryNumberArg(L, index + 1);
    }
    return WorldBodyPack(colour);
}

// The id, colour A with its alpha, then colours B and C each with its alpha
// (each defaulting to the one before it), then the band depth.
int SetFrontVertexDiffuse(lua_State* L) {
    VolumeBodies* volumes = CurrentVolumeBodies();
    if (!volumes) return 0;
    const Vector4 rgb = SceneryVectorArg(L, 2);
    float colour[4] = {rgb.x, rgb.y, rgb.z, SceneryNumberArg(L, 3)};
    const uint32_t a = WorldBodyPack(colour);
    const uint32_t b = VolumeColourArg(L, 4, colour);
    const uint32_t c = VolumeColourArg(L, 6, colour);
    volumes->Find(SceneryIdArg(L, 1)).SetFrontColours(a, b, c, SceneryNumberArg(L, 8));
    return 0;
}

// The id, colour D with its alpha, then colour E with its alpha (defaulting
// to D).
int SetTopVertexDiffuse(lua_State* L) {
    VolumeBodies* volumes = CurrentVolumeBodies();
    if (!volumes) return 0;
    const Vector4 rgb = SceneryVectorArg(L, 2);
    float colour[4] = {rgb.x, rgb.y, rgb.z, SceneryNumberArg(L, 3)};
    const uint32_t d = WorldBodyPack(colour);
    const uint32_t e = VolumeColourArg(L, 4, colour);
    volumes->Find(SceneryIdArg(L, 1)).SetTopColours(d, e);
    return 0;
}

int SetTextureTileSize(lua_State* L) {
    if (VolumeBodies* volumes = CurrentVolumeBodies()) volumes->SetTileSize(SceneryIdArg(L, 1), SceneryNumberArg(L, 2));
    return 0;
}

// The style is rounded to the nearest integer.
int SetTilingStyle(lua_State* L) {
    if (VolumeBodies* volumes = CurrentVolumeBodies())
        volumes->SetTilingStyle(SceneryIdArg(L, 1), SceneryNearestArg(L, 2));
    return 0;
}

const LuaLibFunction kSceneryTable[] = {
    {"CreateSceneryInstance", &CreateSceneryInstance},
    {"DestroySceneryInstance", &DestroySceneryInstance},
    {"SetSceneryInstancePos", &SetSceneryInstancePos},
    {"SetSceneryInstanceOr", &SetSceneryInstanceOr},
    {"SetSceneryInstanceBreezeTarget", &SetSceneryInstanceBreezeTarget},
    {"GetSceneryInstanceBreezeTarget", &GetSceneryInstanceBreezeTarget},
    {"SetSceneryInstanceGustTarget", &SetSceneryInstanceGustTarget},
    {"SetSceneryInstanceMaterialOverride", &SetSceneryInstanceMaterialOverride},
    {"SetSceneryInstanceIdleAnimRate", &SetSceneryInstanceIdleAnimRate},
    {"AddWaterBody", &AddWaterBody},
    {"ModifyWaterBody", &ModifyWaterBody},
    {"RemoveWaterBody", &RemoveWaterBody},
    {"SetCursedWater", &SetCursedWater},
    {"AddVolumeBody", &AddVolumeBody},
    {"ModifyVolumeBody", &ModifyVolumeBody},
    {"RemoveVolumeBody", &RemoveVolumeBody},
    {"SetFrontVertexDiffuse", &SetFrontVertexDiffuse},
    {"SetTopVertexDiffuse", &SetTopVertexDiffuse},
    {"SetTextureTileSize", &SetTextureTileSize},
    {"SetTilingStyle", &SetTilingStyle},
};

}  // namespace

extern const LuaLibFunctionList kLuaLibSceneryFunctions = LuaLibFunctionList::Of(kSceneryTable);
