// LuaLib lighting and post effects: the running subgame's post-effect
// overrides (bloom, fog, water fog, depth of field), its lighting type and
// lights, the projected shadow, and the application's fire light and
// ambient scale.
#include <cmath>
#include <cstdint>

#include "gui/subgame/PostEffectOverrides.h"
#include "gui/subgame/SubgameView.h"
#include "luabind/ColourClass.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaClass.h"
#include "lualib/LuaAppView.h"
#include "lualib/LuaLibFunctions.h"

namespace {

// Absent and nil count alike as missing, so a script can pass nil to keep one default while still
// giving later arguments.
bool LightingArgMissing(lua_State* L, int i) { return lua_isnoneornil(L, i); }

// A missing argument gives the fallback; anything else goes through LuaArg's number read and is
// narrowed to float.
float LightingNumber(lua_State* L, int i, float fallback) {
    return LightingArgMissing(L, i) ? fallback : static_cast<float>(LuaArg(L, i).Number());
}

int32_t LightingInteger(lua_State* L, int i, int32_t fallback) {
    return LightingArgMissing(L, i) ? fallback : LuaArg(L, i).Integer();
}

// Unlike the number and integer readers there is no type check: any present value other than false
// or nil is true, so a script passing 0 gets true.
bool LightingBool(lua_State* L, int i, bool fallback) {
    return LightingArgMissing(L, i) ? fallback : lua_toboolean(L, i) != 0;
}

// The colour argument; null when it is no colour.
const f3dColour* LightingColour(lua_State* L, int i) { return LuaClass<f3dColour>::GetPtr(L, i); }

// A missing or non-colour argument yields the fallback; the pointer from LightingColour is
// dereferenced only when it is non-null.
f3dColour LightingColourOr(lua_State* L, int i, f3dColour fallback) {
    const f3dColour* c = LightingColour(L, i);
    return c ? *c : fallback;
}

// The vector3 argument's x, y and z; false (zeros left) when it is none.
bool LightingVector(lua_State* L, int i, float out[3]) {
    // Zeroed first so callers that ignore the return value still get a defined vector, e.g.
    // SetLighting type 4 without a direction passes 0, 0, 0.
    out[0] = out[1] = out[2] = 0.0f;
    if (lua_type(L, i) != LUA_TVECTOR3) return false;
    const auto* v = static_cast<const float*>(LuaArg::CheckUserdata(L, i));
    if (!v) return false;
    for (int k = 0; k < 3; ++k) out[k] = v[k];
    return true;
}

// Argument 1 enables (default false); argument 2 (default true) decides whether the record takes
// the script's values or stays as BloomOverride(false) built it. Arguments 3 to 11 feed Set out of
// order, the colour at 11 as a possibly null pointer, and the trailing constants are the same for
// every call.
int SetBloomOverride(lua_State* L) {
    SubgameView* view = SubgameView::Get();
    const bool enabled = LightingBool(L, 1, false);
    const bool custom = LightingBool(L, 2, true);
    BloomOverride record(false);
    if (custom) {
        record.Set(LightingNumber(L, 3, 0.45f), LightingNumber(L, 4, 0.2f), LightingNumber(L, 10, 1.99f),
                   LightingNumber(L, 6, -1.0f), LightingNumber(L, 7, -1.0f), LightingColour(L, 11),
                   LightingInteger(L, 5, 3), LightingInteger(L, 8, 3), LightingInteger(L, 9, 4), 1.0f, 1.75f, 0.8f,
                   0.0f, 0.9f, 0.0f, 1.0f, 0.05f, 0.9f, 0.2f);
    }
    // Without a running subgame the arguments are still read but nothing is stored.
    if (view) view->SetBloomOverride(enabled, record);
    return 0;
}

int SetFogOverride(lua_State* L) {
    SubgameView* view = SubgameView::Get();
    const bool enabled = LightingBool(L, 1, false);
    const bool custom = LightingBool(L, 2, true);
    FogOverride record(false);
    if (custom) {
        const f3dColour grey = f3dColour::FromRGBA(0.5f, 0.5f, 0.5f, 1.0f);
        // With fewer than three arguments the colour is grey without looking at argument 3; a
        // third argument that is not a colour also gives grey.
        const f3dColour colour = lua_gettop(L) >= 3 ? LightingColourOr(L, 3, grey) : grey;
        record.Set(&colour, LightingNumber(L, 4, 0.01f), LightingNumber(L, 5, 0.85f), LightingNumber(L, 6, 0.2f),
                   LightingNumber(L, 7, 0.2f), LightingNumber(L, 8, 1.0f), 0.0f, 3);
    }
    if (view) view->SetFogOverride(enabled, record);
    return 0;
}

// The record is filled on every call: there is no custom branch here, and argument 2 only chooses
// the first word passed to Set, 1 for true and 0 otherwise.
int SetWaterFogOverride(lua_State* L) {
    SubgameView* view = SubgameView::Get();
    const bool enabled = LightingBool(L, 1, false);
    const bool unused = LightingBool(L, 2, false);
    const auto word1 = static_cast<uint32_t>(LightingArgMissing(L, 3) ? 231 : lua_tointeger(L, 3));
    const auto word2 = static_cast<uint32_t>(LightingArgMissing(L, 4) ? 255 : lua_tointeger(L, 4));
    const f3dColour colour = LightingColourOr(L, 5, f3dColour::FromRGBA(0.059f, 0.117f, 0.117f, 1.0f));
    WaterFogOverride record;
    record.Set(unused ? 1u : 0u, word1, word2, colour);
    if (view) view->SetWaterFogOverride(enabled, record);
    return 0;
}

// Here custom defaults to false, unlike bloom and fog, so SetDOFOverride(true) alone passes the
// unfilled record.
int SetDOFOverride(lua_State* L) {
    SubgameView* view = SubgameView::Get();
    const bool enabled = LightingBool(L, 1, false);
    const bool custom = LightingBool(L, 2, false);
    DOFOverride record(false);
    if (custom) {
        const int32_t last = LightingInteger(L, 10, 1);
        record.Set(enabled, true, LightingNumber(L, 3, 24.0f), LightingNumber(L, 4, 32.0f), LightingInteger(L, 5, 128),
                   LightingInteger(L, 6, 0), LightingNumber(L, 7, 200.0f), LightingNumber(L, 8, 0.2f),
                   LightingNumber(L, 9, 800.0f), &last);
    }
    if (view) view->SetDOFOverride(enabled, record);
    return 0;
}

// The three colours of one light from arguments first..first+2, each
// defaulting to grey 0.1, 0.4 and 0.5.
void ReadLightColours(lua_State* L, int first, f3dColour out[3]) {
    const float greys[3] = {0.1f, 0.4f, 0.5f};
    for (int k = 0; k < 3; ++k)
        out[k] = LightingColourOr(L, first + k, f3dColour::FromRGBA(greys[k], greys[k], greys[k], 1.0f));
}

int SetLighting(lua_State* L) {
    SubgameView* view = SubgameView::Get();
    const int type = LuaArg(L, 1).Integer();
    // No view or a type outside 1 to 4 returns after reading only argument 1. Type 3 reads colours
    // 2 to 4 into light 0; type 4 reads direction 2, colours 3 to 5 and slot 6; types 1 and 2 only
    // set the type.
    if (!view || type < 1 || type > 4) return 0;
    f3dColour colours[3];
    switch (type) {
    case 3:
        ReadLightColours(L, 2, colours);
        view->SetLightingType(3);
        view->SetLightColours(0, colours);
        break;
    case 4: {
        float direction[3];
        LightingVector(L, 2, direction);
        ReadLightColours(L, 3, colours);
        const int light = LightingInteger(L, 6, 0);
        // A light outside the four slots changes nothing.
        if (light < 0 || light >= int(SubgameView::kLightCount)) return 0;
        // The type is set only after the slot passes, so an out-of-range slot leaves the previous
        // lighting type untouched.
        view->SetLightingType(4);
        view->SetLightDirection(uint32_t(light), direction);
        view->SetLightColours(uint32_t(light), colours);
        break;
    }
    default: view->SetLightingType(uint32_t(type)); break;
    }
    return 0;
}

int SetProjectedShadowDir(lua_State* L) {
    SubgameView* view = SubgameView::Get();
    const bool set = lua_toboolean(L, 1) != 0;
    if (!view) return 0;
    // A missing direction passes null on to the view; a present argument that is not a vector3
    // gives the zero vector instead.
    if (LightingArgMissing(L, 2)) {
        view->SetProjectedShadowDir(set, nullptr);
        return 0;
    }
    float direction[3];
    LightingVector(L, 2, direction);
    // Non-finite components become 0 before the length is taken. Example: (3, 0, 4) has length 5
    // and becomes (0.6, 0, 0.8); a zero vector, or one whose length overflows to infinity, is
    // passed on unscaled.
    for (float& c : direction)
        if (!std::isfinite(c)) c = 0.0f;
    const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    if (length > 0.0f && std::isfinite(length))
        for (float& c : direction) c /= length;
    view->SetProjectedShadowDir(set, direction);
    return 0;
}

int SetProjectedShadowFadeDistScalar(lua_State* L) {
    if (SubgameView* view = SubgameView::Get()) view->SetProjectedShadowFadeScale(float(LuaArg(L, 1).Number()));
    return 0;
}

// A channel truncated toward zero, its low 8 bits; 0 for a value with no
// integer form.
uint32_t ShadowChannelByte(double v) {
    // NaN fails both comparisons and gives 0. Example: 300.7 truncates to 300 = 0x12C, low byte
    // 0x2C = 44; -1 becomes 0xFF = 255.
    if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
    return uint32_t(int64_t(v)) & 0xFFu;
}

int SetProjectedShadowColour(lua_State* L) {
    SubgameView* view = SubgameView::Get();
    float rgb[3];
    LightingVector(L, 1, rgb);
    // Alpha keeps its low 8 bits and goes to the top byte. Example: alpha 128 with rgb (255, 64,
    // 0) packs to 0x80FF4000.
    const uint32_t alpha = uint32_t(LuaArg(L, 2).Integer()) & 0xFFu;
    const f3dColour packed{alpha << 24 | ShadowChannelByte(rgb[0]) << 16 | ShadowChannelByte(rgb[1]) << 8 |
                           ShadowChannelByte(rgb[2])};
    if (view) view->SetProjectedShadowColour(packed);
    return 0;
}

// Argument 1 is read as truthiness; a missing or non-vector position is the zero vector. Without
// an installed app view the call does nothing.
int UpdateFireLight(lua_State* L) {
    const bool on = lua_toboolean(L, 1) != 0;
    float position[3];
    LightingVector(L, 2, position);
    if (LuaAppView* app = LuaAppView::Get()) app->UpdateFireLight(on, position);
    return 0;
}

int SetSHLightingData(lua_State* L) {
    const float value = float(LuaArg(L, 1).Number());
    if (LuaAppView* app = LuaAppView::Get()) app->SetSHLightingData(value);
    return 0;
}

// Reads the environment map's two names; there is nothing to override.
int OverrideEnvMap(lua_State* L) {
    (void)LuaArg(L, 1).String();
    (void)LuaArg(L, 2).String();
    return 0;
}

const LuaLibFunction kLightingTable[] = {
    {"SetBloomOverride", &SetBloomOverride},
    {"SetFogOverride", &SetFogOverride},
    {"SetWaterFogOverride", &SetWaterFogOverride},
    {"SetDOFOverride", &SetDOFOverride},
    {"SetLighting", &SetLighting},
    {"SetProjectedShadowDir", &SetProjectedShadowDir},
    {"SetProjectedShadowFadeDistScalar", &SetProjectedShadowFadeDistScalar},
    {"SetProjectedShadowColour", &SetProjectedShadowColour},
    {"UpdateFireLight", &UpdateFireLight},
    {"SetSHLightingData", &SetSHLightingData},
    {"OverrideEnvMap", &OverrideEnvMap},
};

// The one app view for the process, null until LuaAppView::Install; every handler here checks
// Get's result before using it.
LuaAppView* g_luaAppView = nullptr;

}  // namespace

LuaAppView* LuaAppView::Get() { return g_luaAppView; }
// Replaces any earlier view; installing null makes UpdateFireLight and SetSHLightingData do
// nothing.
void LuaAppView::Install(LuaAppView* view) { g_luaAppView = view; }

extern const LuaLibFunctionList kLuaLibLightingFunctions = LuaLibFunctionList::Of(kLightingTable);
