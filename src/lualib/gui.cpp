#include "lualib/gui.h"

#include "core/res/fResHandle.h"
#include "core/str/fWString.h"
#include "gui/render/GUIColourTable.h"
#include "gui/render/GUIQuad.h"
#include "gui/render/GUIRenderer.h"
#include "gui/system/GUISystem.h"
#include "gui/text/GUIText.h"
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaStubs.h"
#include "luabind/NameRegistry.h"
#include "objects/minigame/LuaMinigameGUIClass.h"
#include "render/res/Texture.h"
#include "script/frLuaStack.h"

// Named apart: the library's sources may be compiled as one.
namespace guilib {
namespace {

GUIRenderer* Renderer() {
    const GUISystem* system = GUISystem::Get();
    return system ? system->GetRenderer() : nullptr;
}

// The loaded texture registered under the name; null when there is none.
const TextureHeader* RegisteredTexture(const char* name) {
    NameRegistry* registry = NameRegistry::GetCurrent();
    if (!registry || !name) return nullptr;
    const fResHandle* handle = registry->GetEntry(int32_t(registry->LookupCStr(name, kNameRegistryTexture)));
    return handle ? static_cast<const TextureHeader*>(handle->GetData()) : nullptr;
}

float Number(lua_State* L, int i) { return float(LuaArg(L, i).Number()); }

int DrawBegin(lua_State*) {
    if (GUIRenderer* r = Renderer()) r->DrawBegin();
    return 0;
}

int DrawEnd(lua_State*) {
    if (GUIRenderer* r = Renderer()) r->DrawEnd();
    return 0;
}

// (x0, y0, x1, y1, texture, texel x0 (0), y0 (0), x1 (width), y1 (height)):
// white, that part of the texture.
int DrawQuad(lua_State* L) {
    const Vector4 p0(Number(L, 1), Number(L, 2), 0.0f, 0.0f);
    const Vector4 p1(Number(L, 3), Number(L, 4), 0.0f, 0.0f);
    const TextureHeader* texture = RegisteredTexture(LuaArg(L, 5).String());
    GUIRenderer* r = Renderer();
    if (!texture || !r) return 0;
    const auto texel = [L](int i, int32_t fallback) { return lua_isnoneornil(L, i) ? fallback : LuaArg(L, i).Integer(); };
    const GUIQuad quad = GUIQuad::FromTextureRect(texel(6, 0), texel(7, 0), texel(8, texture->width),
                                                  texel(9, texture->height), texture);
    r->SubmitColouredQuad(p0, p1, &quad, nullptr);
    return 0;
}

// (x0, y0, x1, y1, texture, alpha): the whole texture, white with the alpha
// (0 to 1).
int DrawQuadAlpha(lua_State* L) {
    const Vector4 p0(Number(L, 1), Number(L, 2), 0.0f, 0.0f);
    const Vector4 p1(Number(L, 3), Number(L, 4), 0.0f, 0.0f);
    const TextureHeader* texture = RegisteredTexture(LuaArg(L, 5).String());
    const float alpha = Number(L, 6);
    GUIRenderer* r = Renderer();
    if (!texture || !r) return 0;
    const GUIQuad quad = GUIQuad::FromTextureRect(0, 0, texture->width, texture->height, texture);
    r->SubmitQuad(p0, p1, f3dColour::FromRGBA(1.0f, 1.0f, 1.0f, alpha), &quad);
    return 0;
}

// (text, font entry, x0, y0, x1, y1, -, horizontal alignment, vertical
// alignment, maximum width): white text sized to the box's height,
// breaking anywhere. The seventh argument is not read.
int DrawText(lua_State* L) {
    const fWString text(LuaArg(L, 1).String());
    GUIText::DrawArgs a;
    a.entry = uint32_t(LuaArg(L, 2).Integer());
    a.p0 = Vector4(Number(L, 3), Number(L, 4), 0.0f, 0.0f);
    a.p1 = Vector4(Number(L, 5), Number(L, 6), 0.0f, 0.0f);
    a.colour = f3dColour::FromRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    a.hAlign = LuaArg(L, 8).Integer();
    a.vAlign = LuaArg(L, 9).Integer();
    a.maxWidth = Number(L, 10);
    const float h = a.p1.y - a.p0.y;
    const Vector4 size(h, h, 0.0f, 0.0f);
    a.sizeOverride = &size;
    a.shrinkToFit = false;
    a.breakAnywhere = true;
    a.highlight = GUIHighlightColour;
    a.maxCharacters = 0x7FFFFFFFu;
    a.pageOffset = nullptr;
    if (GUIRenderer* r = Renderer()) GUIText::DrawString(r, text, a);
    return 0;
}

const luaL_Reg kFunctions[] = {
    {"drawbegin", &DrawBegin},
    {"drawend", &DrawEnd},
    {"drawquad", &DrawQuad},
    {"drawquadalpha", &DrawQuadAlpha},
    {"drawtext", &DrawText},
    {"drawscore", &LuaStubNoResults},
    {"CreateMinigameGUI", &LuaMinigameGUI::Create},
    {"DestroyMinigameGUI", &LuaMinigameGUI::Destroy},
};

// The values reach the text layout unchanged, whose horizontal cases are
// 0 left, 1 centred, 2 right and vertical 0 top, 1 centred a quarter line
// low, 2 bottom, 3 centred: halign_right centres and halign_centre aligns
// right, as the scripts were written against.
struct Constant {
    const char* name;
    int value;
};
const Constant kConstants[] = {
    {"type_standard", 0}, {"type_menu", 0},     {"type_speech", 0},      {"halign_left", 0},
    {"halign_right", 1},  {"halign_centre", 2}, {"valign_top", 0},       {"valign_bottom", 1},
    {"valign_centre", 2}, {"valign_OldCentre", 3},
};

}  // namespace
}  // namespace guilib

int gui::luaopen(lua_State* L) {
    LuaClass<gui>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& f : guilib::kFunctions) stack.RegisterFunction(f.name, f.func, -1);
    for (const guilib::Constant& c : guilib::kConstants) {
        lua_pushinteger(L, c.value);
        lua_setfield(L, -2, c.name);
    }
    return 1;
}
