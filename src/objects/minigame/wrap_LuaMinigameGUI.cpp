// Script bindings of "LuaMinigameGUI". Self is argument 1 (then removed);
// a method does nothing and answers nothing when self is no instance of the
// class or its object was destroyed. Positions below count from the first
// argument after self. A missing or mistyped number reads as its default
// (0 unless stated), a vector2 likewise as (0, 0), a text as none.
#include <new>

#include "gui/render/GUIQuad.h"
#include "lauxlib.h"
#include "luabind/ColourClass.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "luabind/TextureRegionClass.h"
#include "objects/minigame/LuaMinigameGUIClass.h"
#include "script/frLuaStack.h"

// Named inside the anonymous namespace: the library may be compiled in
// unity batches beside other bindings with helpers of the same names.
namespace {
namespace minigamegui_wrap {

LuaMinigameGUI* TakeSelf(lua_State* L) {
    LuaMinigameGUI* self = LuaClass<LuaMinigameGUI>::GetPtr(L, 1);
    if (lua_gettop(L) >= 1) lua_remove(L, 1);
    return self;
}

float Number(lua_State* L, int i, float fallback = 0.0f) {
    if (lua_type(L, i) != LUA_TNUMBER) {
        if (!lua_isnoneornil(L, i)) LuaArg::TypeError(L, i, "number");
        return fallback;
    }
    return float(LuaArg(L, i).Number());
}

int32_t Integer(lua_State* L, int i, int32_t fallback = 0) {
    if (lua_type(L, i) != LUA_TNUMBER) {
        if (!lua_isnoneornil(L, i)) LuaArg::TypeError(L, i, "number");
        return fallback;
    }
    return LuaArg(L, i).Integer();
}

bool IsVector2(lua_State* L, int i) { return lua_type(L, i) == LUA_TVECTOR2; }

Vector4 Vector2(lua_State* L, int i) {
    if (!IsVector2(L, i)) {
        if (!lua_isnoneornil(L, i)) LuaArg::TypeError(L, i, "vector2");
        return Vector4();
    }
    const float* v = static_cast<const float*>(lua_tovector(L, i));
    return Vector4(v[0], v[1], 0.0f, 0.0f);
}

const char* Text(lua_State* L, int i) { return lua_isnoneornil(L, i) ? nullptr : LuaArg(L, i).String(); }

// The region at i; null for anything else (no texture).
const GUIQuad* Region(lua_State* L, int i) { return LuaClass<GUIQuad>::GetPtr(L, i); }

int SetCustomColour(lua_State* L) {
    LuaMinigameGUI* self = TakeSelf(L);
    if (!self) return 0;
    const int32_t index = Integer(L, 1);
    if (const f3dColour* colour = LuaClass<f3dColour>::GetPtr(L, 2)) self->SetCustomColour(index, *colour);
    return 0;
}

int SetBorder(lua_State* L) {
    LuaMinigameGUI* self = TakeSelf(L);
    if (!self) return 0;
    const Vector4 border = Vector2(L, 1);
    self->SetBorder(border.x, border.y);
    return 0;
}

int CalcTextLength(lua_State* L) {
    LuaMinigameGUI* self = TakeSelf(L);
    if (!self) return 0;
    return LuaReturnList(L).PushFloat(float(self->CalcTextLength(Text(L, 1))));
}

int CalcTextSize(lua_State* L) {
    LuaMinigameGUI* self = TakeSelf(L);
    if (!self) return 0;
    const char* symbol = Text(L, 1);
    const int32_t type = Integer(L, 2);
    const float wrapWidth = Number(L, 3);
    const Vector4 scale = Vector2(L, 4);
    const Vector4 size = self->CalcTextSize(symbol, type == 0, wrapWidth, IsVector2(L, 4) ? &scale : nullptr);
    return LuaReturnList(L).PushVector2(&size.x);
}

int DrawText(lua_State* L) {
    LuaMinigameGUI* self = TakeSelf(L);
    if (!self) return 0;
    LuaMinigameGUI::TextArgs a;
    a.symbol = Text(L, 1);
    a.type = Integer(L, 2);
    a.colourIndex = Integer(L, 3);
    a.boxMin = Vector2(L, 4);
    a.boxMax = Vector2(L, 5);
    a.hAlign = Integer(L, 6);
    a.vAlign = Integer(L, 7);
    a.wrapWidth = Number(L, 8);
    a.alpha = Number(L, 9, 1.0f);
    const Vector4 scale = Vector2(L, 10);
    if (IsVector2(L, 10)) a.scale = &scale;
    a.value = Number(L, 11, LuaMinigameGUI::kDefaultTextValue);
    (void)Number(L, 12);
    a.maxCharacters = uint32_t(Integer(L, 13, int32_t(LuaMinigameGUI::kNoCharacterLimit)));
    a.startOffset = Integer(L, 14, -1);
    uint32_t offset = 0;
    if (!self->DrawText(a, &offset)) return 0;
    return LuaReturnList(L).PushInt(int32_t(offset));
}

// Three forms: (colourIndex, alpha, a, b) untextured when the first
// argument is a number; (region, colourIndex, alpha, a, b) with at most
// five arguments; (region, colourIndex, alpha, p1, p2, p3, p4) with more.
int DrawQuad(lua_State* L) {
    LuaMinigameGUI* self = TakeSelf(L);
    if (!self) return 0;
    if (lua_type(L, 1) == LUA_TNUMBER) {
        self->DrawPlainQuad(Integer(L, 1), Number(L, 2), Vector2(L, 3), Vector2(L, 4));
        return 0;
    }
    const GUIQuad* region = Region(L, 1);
    const int32_t colourIndex = Integer(L, 2);
    const float alpha = Number(L, 3);
    if (lua_gettop(L) <= 5) {
        self->DrawQuad(region, colourIndex, alpha, Vector2(L, 4), Vector2(L, 5));
        return 0;
    }
    const Vector4 points[4] = {Vector2(L, 4), Vector2(L, 5), Vector2(L, 6), Vector2(L, 7)};
    self->DrawPointQuad(region, colourIndex, alpha, points);
    return 0;
}

// Nothing without a region.
int DrawClippedQuad(lua_State* L) {
    LuaMinigameGUI* self = TakeSelf(L);
    if (!self) return 0;
    const GUIQuad* region = Region(L, 1);
    if (!region) return 0;
    self->DrawClippedQuad(*region, Integer(L, 2), Number(L, 3), Vector2(L, 4), Vector2(L, 5), Vector2(L, 6),
                          Vector2(L, 7));
    return 0;
}

int DrawQuadForSnapShot(lua_State*) { return 0; }

const luaL_Reg kMethods[] = {
    {"SetCustomColour", &SetCustomColour},
    {"SetBorder", &SetBorder},
    {"CalcTextLength", &CalcTextLength},
    {"CalcTextSize", &CalcTextSize},
    {"DrawText", &DrawText},
    {"DrawQuad", &DrawQuad},
    {"DrawClippedQuad", &DrawClippedQuad},
    {"DrawQuadForSnapShot", &DrawQuadForSnapShot},
};

}  // namespace minigamegui_wrap
}  // namespace

int LuaMinigameGUI::luaopen(lua_State* L) {
    LuaClass<LuaMinigameGUI>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& m : minigamegui_wrap::kMethods) stack.RegisterFunction(m.name, m.func, -1);
    return 1;
}

int LuaMinigameGUI::Create(lua_State* L) {
    (void)minigamegui_wrap::Number(L, 1);
    LuaMinigameGUI* gui = new (std::nothrow) LuaMinigameGUI();
    LuaClass<LuaMinigameGUI>::PushObject(L, gui);
    return 1;
}

int LuaMinigameGUI::Destroy(lua_State* L) {
    LuaMinigameGUI* gui = LuaClass<LuaMinigameGUI>::GetPtr(L, 1);
    if (!gui) return 0;
    LuaClass<LuaMinigameGUI>::Forget(L, gui);
    delete gui;
    return 0;
}
