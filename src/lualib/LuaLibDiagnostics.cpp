// LuaLib diagnostics and environment queries.
#include <cstring>
#include <new>

#include "core/debug/fReport.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fResRef.h"
#include "core/res/fResScopeSet.h"
#include "core/sysinfo/fSystemInfo.h"
#include "core/win/fWin32Utils.h"
#include "gui/render/GUIRenderer.h"
#include "gui/system/GUISystem.h"
#include "gui/text/LocalisedText.h"
#include "gui/text/TextEntry.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "luabind/LuaStubs.h"
#include "lualib/LuaAppView.h"
#include "lualib/LuaLibFunctions.h"
#include "lualib/ScriptFrame.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dTexture.h"
#include "render/font/frFont.h"
#include "render/font/frFontType.h"
#include "services/cmdline/CommandLine.h"
#include "services/language/Language.h"

// Named apart: the library's sources may be compiled as one.
namespace diagnosticslib {
namespace {

// OutputDebugString(text): the text as it stands to the debug output; a
// value that is no string writes nothing.
int OutputDebugString(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING) WriteDebugText(lua_tostring(L, 1));
    return 0;
}

// BreakPoint(condition) and Assert(condition, message): read, nothing else.
int BreakPoint(lua_State* L) {
    if (lua_gettop(L) >= 1) LuaArg(L, 1).Boolean();
    return 0;
}

int Assert(lua_State* L) {
    LuaArg(L, 1).Boolean();
    if (!lua_isnoneornil(L, 2)) LuaArg(L, 2).String();
    return 0;
}

// The memory report hooks have nothing to report on this platform.
int NeedsPorting(const char* function) {
    ReportMessage(kReportMessage, nullptr, "Needs Porting:", "LuaLib", 0, __FILE__, __LINE__, function);
    return 0;
}
int StdMemSetBaseline(lua_State*) { return NeedsPorting("StdMemSetBaseline"); }
int StdMemReport(lua_State*) { return NeedsPorting("StdMemReport"); }

int PushText(lua_State* L, const char* text) {
    lua_pushstring(L, text);
    return 1;
}

int GetPlatform(lua_State* L) { return PushText(L, "PLATFORM0"); }
int GetSVNRevision(lua_State* L) { return PushText(L, ""); }

// The current language's name; "" without one.
int GetLanguageName(lua_State* L) {
    const char* name = Language::GetCurrent().name;
    return PushText(L, name ? name : "");
}

bool RegionIs(uint32_t region) {
    const fSystemInfo* info = fSystemInfo::Get();
    return info && info->GetRegion() == region;
}
int IsRegionJapan(lua_State* L) { return LuaReturnList(L).PushBool(RegionIs(kRegionJapan)); }
int IsRegionUS(lua_State* L) { return LuaReturnList(L).PushBool(RegionIs(kRegionUnitedStates)); }

// GetCommandLineArgInt(name): the switch's integer value (0 when it has
// none); no result at all without a command line or the switch.
int GetCommandLineArgInt(lua_State* L) {
    const char* name = LuaArg(L, 1).String();
    const CommandLine* line = CommandLine::Get();
    if (!line || !name || !line->HasSwitch(name, false)) return 0;
    return LuaReturnList(L).PushInt(line->GetInt(name, 0));
}

// The current device's back-buffer size; (0, 0) without one.
int GetScreenResolution(lua_State* L) {
    float size[2] = {0.0f, 0.0f};
    const f3dDevice* device = f3dDevice::GetCurrent();
    if (f3dSurface* surface = device ? device->GetBackBufferSurface() : nullptr) {
        surface->AddRef();
        size[0] = float(uint32_t(surface->GetWidth()));
        size[1] = float(uint32_t(surface->GetHeight()));
        surface->Release();
    }
    return LuaReturnList(L).PushVector2(size);
}

int GetMagicScreenWorldFactor(lua_State* L) { return LuaReturnList(L).PushFloat(float(LuaArg(L, 1).Number())); }

int GetRenderQualityLevel(lua_State* L) {
    LuaAppView* app = LuaAppView::Get();
    return LuaReturnList(L).PushInt(app ? app->GetRenderQualityLevel() : 0);
}

// The "Font" kind, as the GUI system names its custom font.
struct FrobbelFontKind {
    static fResTypeInfo* GetResType() { return frFont::GetResType(); }
};
// Set the first time UseFrobbelFont installs the font; nothing clears it.
bool g_frobbelFontUsed = false;

GUIRenderer* CurrentGUIRenderer() {
    const GUISystem* system = GUISystem::Get();
    return system ? system->GetRenderer() : nullptr;
}

// The reference to the font UseFrobbelFont installed, held while the
// renderer may use it: when the font's overlay unloads (or the name comes to
// mean other data) the renderer's font is dropped if it is still this one,
// so text falls back to the authored fonts instead of reading freed data.
struct FrobbelFontHold : fResHandleListener {
    fResRef<FrobbelFontKind> ref;
    const void*              installed = nullptr;

    void OnHandleChanged() override {
        if (!installed || ref.GetData() == installed) return;
        GUIRenderer* renderer = CurrentGUIRenderer();
        if (renderer && renderer->GetFont() == installed) renderer->SetFont(nullptr);
        installed = nullptr;
    }
    // Lets the reference go (the renderer's font is the caller's business).
    void Release() {
        installed = nullptr;
        ref = fResRef<FrobbelFontKind>();
    }
};
// Made on the first install and kept for the process, so no handle is left
// to a destructor at exit.
FrobbelFontHold* g_frobbelFontHold = nullptr;

// UseFrobbelFont(on): on installs the game's "FrobbelFont" as the GUI's
// custom font when none is set and the font is loaded; off removes the
// custom font once this has installed one.
int UseFrobbelFont(lua_State* L) {
    const bool on = LuaArg(L, 1).Boolean();
    GUIRenderer* renderer = CurrentGUIRenderer();
    if (!renderer) return 0;
    if (!on) {
        if (g_frobbelFontUsed) renderer->SetFont(nullptr);
        if (g_frobbelFontHold) g_frobbelFontHold->Release();
        return 0;
    }
    if (renderer->GetFont() || !frFont::GetResType()) return 0;
    if (!g_frobbelFontHold) {
        g_frobbelFontHold = new (std::nothrow) FrobbelFontHold();
        if (!g_frobbelFontHold) return 0;
        g_frobbelFontHold->ref.AddListener(g_frobbelFontHold);
    }
    FrobbelFontHold& hold = *g_frobbelFontHold;
    hold.Release();
    hold.ref = fResRef<FrobbelFontKind>("FrobbelFont", GetGameResourceScope(), true);
    if (const void* data = hold.ref.GetData()) {
        renderer->SetFont(data);
        hold.installed = data;
        g_frobbelFontUsed = true;
    } else {
        hold.Release();
    }
    return 0;
}

// 1 plus the line feeds of the stored characters, read no further than
// the entry's block goes.
void CountLineFeeds(const TextEntry* entry, uint32_t available, void* context) {
    uint32_t& lines = *static_cast<uint32_t*>(context);
    lines = 1;
    if (available < sizeof(TextEntry)) return;
    const uint32_t unit = entry->IsWide() ? 2u : 1u;
    const uint32_t readable = (available - uint32_t(sizeof(TextEntry))) / unit;
    const uint32_t n = entry->GetLength() < readable ? entry->GetLength() : readable;
    const uint8_t* chars = reinterpret_cast<const uint8_t*>(entry) + sizeof(TextEntry);
    for (uint32_t i = 0; i < n; ++i) {
        uint16_t c = chars[i * unit];
        if (unit == 2) std::memcpy(&c, chars + i * 2, 2);
        if (c == 10) ++lines;
    }
}

// CountLinesInTextSymbol(name): the lines of the symbol's text; 0 when it
// is not loaded.
int CountLinesInTextSymbol(lua_State* L) {
    const char* name = LuaArg(L, 1).String();
    uint32_t lines = 0;
    if (name) ReadTextEntry(name, &CountLineFeeds, &lines);
    lua_settop(L, 0);
    return LuaReturnList(L).PushInt(int32_t(lines));
}

// AABBTest(min, max, point, margin): min <= point <= max on both axes, the
// box grown by the margin when that is a number above 0.
int AABBTest(lua_State* L) {
    const Vector4 lo = scriptframe::ReadVector2(L, 1);
    const Vector4 hi = scriptframe::ReadVector2(L, 2);
    const Vector4 p = scriptframe::ReadVector2(L, 3);
    const float margin = lua_gettop(L) >= 4 ? float(LuaArg(L, 4).Number()) : 0.0f;
    const float m = margin > 0.0f ? margin : 0.0f;
    const bool inside = lo.x - m <= p.x && p.x <= hi.x + m && lo.y - m <= p.y && p.y <= hi.y + m;
    return LuaReturnList(L).PushBool(inside);
}

// OpenUrlInBrowser(address): only http and https addresses are handed to
// the desktop's opener; any other text (a local file, a command) and any
// other value start nothing.
int OpenUrlInBrowser(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING) return 0;
    const char* address = lua_tostring(L, 1);
    if (address && (std::strncmp(address, "http://", 7) == 0 || std::strncmp(address, "https://", 8) == 0))
        ShellStartCommand(address);
    return 0;
}

const LuaLibFunction kDiagnosticsTable[] = {
    {"Debug", &LuaStubNoResults},
    {"BreakPoint", &BreakPoint},
    {"Assert", &Assert},
    {"GetDeviceType", &LuaStubReturnZero},
    {"GetPlatform", &GetPlatform},
    {"IsMobilePlatform", &LuaStubReturnFalse},
    {"IsHandheld", &LuaStubReturnFalse},
    {"GetScreenResolution", &GetScreenResolution},
    {"GetSVNRevision", &GetSVNRevision},
    {"GetNextGen", &LuaStubReturnFalse},
    {"AreDebugControlsEnabled", &LuaStubReturnFalse},
    {"CountLinesInTextSymbol", &CountLinesInTextSymbol},
    {"Print", &LuaStubNoResults},
    {"GetLanguageName", &GetLanguageName},
    {"IsRegionJapan", &IsRegionJapan},
    {"IsRegionUS", &IsRegionUS},
    {"GetCommandLineArgInt", &GetCommandLineArgInt},
    {"StdMemSetBaseline", &StdMemSetBaseline},
    {"StdMemReport", &StdMemReport},
    {"GetMagicScreenWorldFactor", &GetMagicScreenWorldFactor},
    {"AABBTest", &AABBTest},
    {"GetRenderQualityLevel", &GetRenderQualityLevel},
    {"OpenUrlInBrowser", &OpenUrlInBrowser},
    {"OutputDebugString", &OutputDebugString},
    {"UseHighResGui", &LuaStubReturnFalse},
    {"UseFrobbelFont", &UseFrobbelFont},
};

}  // namespace
}  // namespace diagnosticslib

extern const LuaLibFunctionList kLuaLibDiagnosticsFunctions =
    LuaLibFunctionList::Of(diagnosticslib::kDiagnosticsTable);
