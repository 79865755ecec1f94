// LuaLib game flow, players, timing and media: thin handlers over the
// application view, the subgame view and the game audio.
#include "lualib/LuaLibFlow.h"

#include <cstdint>
#include <string>

#include "audio/GameAudioService.h"
#include "core/debug/fReport.h"
#include "core/math/fRandom.h"
#include "core/win/fWin32Utils.h"
#include "gui/subgame/SubgameView.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaStubs.h"
#include "lualib/LuaAppView.h"
#include "lualib/LuaLibFunctions.h"
#include "lualib/QuesselLib.h"
#include "lualib/SeasonCollisionMask.h"

namespace {

float g_vfxAdvanceRate = 1.0f;

// The overlay slots of the scripts' story overlays (script slots 0 to 3)
// and of the game's audio overlay.
constexpr uint32_t kStoryOverlaySlot = 9;
constexpr int32_t kStoryOverlaySlotCount = 4;
constexpr uint32_t kAudioOverlaySlot = 8;
// The music transition and fade time of the pause and stop.
constexpr int32_t kMusicTransition = 1;
constexpr float kMusicFadeTime = 0.0f;
// The highest context reported as itself; machine-local ones read as it.
constexpr int32_t kMachineLocalContext = 5;

int Quit(lua_State*) {
    if (LuaAppView* app = LuaAppView::Get()) app->Quit();
    return 0;
}

int ExternalNeedForPause(lua_State* L) {
    lua_pushboolean(L, !fWin32Utils::HasFocus());
    return 1;
}

int EnablePhotoMode(lua_State* L) {
    const bool on = LuaArg(L, 1).Boolean();
    if (LuaAppView* app = LuaAppView::Get()) app->SetPhotoMode(on);
    return 0;
}

int SetSplitScreenMode(lua_State* L) {
    const int32_t mode = LuaArg(L, 1).Integer();
    if (SubgameView* view = SubgameView::Get()) view->SetSplitMode(mode);
    return 0;
}

int GetCurPlayer(lua_State* L) {
    const SubgameView* view = SubgameView::Get();
    const int32_t context = view ? view->GetRunningContext() : 0;
    lua_pushnumber(L, context > kMachineLocalContext ? kMachineLocalContext : context);
    return 1;
}

int GetLocalPlayer(lua_State* L) {
    const SubgameView* view = SubgameView::Get();
    lua_pushnumber(L, view ? view->GetLocalPlayerNumber() : 0);
    return 1;
}

int RequestSubgame(lua_State* L) {
    (void)LuaArg(L, 1).String();
    ReportMessage(kReportMessage, nullptr, "Needs port of:SubGameDescSymbol", "LuaLib", 0, __FILE__, __LINE__,
                  "RequestSubgame");
    return 0;
}

// Reads up to two numbers and requests nothing. The one result is the
// value on top of the stack: the last argument, nil without arguments.
int RequestShutDown(lua_State* L) {
    const int count = lua_gettop(L);
    if (count >= 1) (void)LuaArg(L, 1).Number();
    if (count >= 2) (void)LuaArg(L, 2).Number();
    if (count == 0) lua_pushnil(L);
    return 1;
}

int GetShutDownTime(lua_State* L) {
    lua_pushnumber(L, 0);
    return 1;
}

int LuaLevelUnloaded(lua_State*) {
    if (LuaAppView* app = LuaAppView::Get()) app->ClearFireLight();
    return 0;
}

// The mask is set before the level rebuilds, so the rebuild filters with
// it; without a current level only the mask changes.
int SetWinter(lua_State* L) {
    const bool winter = LuaArg(L, 1).Boolean();
    const bool winterCollision = LuaArg(L, 2).Boolean();
    SeasonCollisionMask::Set(winterCollision ? 0xFFFFFFF4u : SeasonCollisionMask::kDefault);
    Level* level = QuesselLib::GetCurrentLevel();
    LuaAppView* app = LuaAppView::Get();
    if (level && app) app->SetLevelWinter(level, winter);
    return 0;
}

int HasBeenSuspended(lua_State* L) {
    LuaAppView* app = LuaAppView::Get();
    lua_pushboolean(L, app && app->TakeHasBeenSuspended());
    return 1;
}

int RequestFullFrameRate(lua_State* L) {
    const bool on = LuaArg(L, 1).Boolean();
    if (LuaAppView* app = LuaAppView::Get()) app->RequestFullFrameRate(on);
    return 0;
}

// One argument sets both factors; a second of -1 also means "as the world".
int SetTimeFactor(lua_State* L) {
    const float world = float(LuaArg(L, 1).Number());
    float script = world;
    if (lua_gettop(L) >= 2) {
        script = float(LuaArg(L, 2).Number());
        if (script == -1.0f) script = world;
    }
    if (SubgameView* view = SubgameView::Get()) view->SetTimeFactors(world, script);
    return 0;
}

int nextRandF(lua_State* L) {
    lua_pushnumber(L, RandomFloat());
    return 1;
}

// Without arguments a raw draw; with bounds low + draw mod (high - low),
// the difference taken in 64 bits and equal bounds answering low.
int nextRandInt(lua_State* L) {
    if (lua_gettop(L) == 0) {
        lua_pushnumber(L, lua_Number(RandomInt()));
        return 1;
    }
    const int64_t low = LuaArg(L, 1).Integer();
    const int64_t high = LuaArg(L, 2).Integer();
    const int64_t span = high - low;
    const int64_t draw = int64_t(RandomInt());
    lua_pushnumber(L, lua_Number(span == 0 ? low : low + draw % span));
    return 1;
}

int SetVFXAdvanceRate(lua_State* L) {
    g_vfxAdvanceRate = float(LuaArg(L, 1).Number());
    return 0;
}

int SetPauseAllAudio(lua_State* L) {
    const bool pause = LuaArg(L, 1).Boolean();
    GameAudioService& audio = GameAudioService::Get();
    audio.SetMusicPaused(pause, kMusicTransition, kMusicFadeTime);
    audio.SetPauseAll(pause);
    return 0;
}

int SetPauseAllSFX(lua_State* L) {
    GameAudioService::Get().SetPauseAll(LuaArg(L, 1).Boolean());
    return 0;
}

int CanPlayMovieFile(lua_State* L) {
    const char* name = LuaArg(L, 1).String();
    LuaAppView* app = LuaAppView::Get();
    lua_pushboolean(L, app && app->CanPlayMovieFile(name));
    return 1;
}

int PlayMovieFile(lua_State* L) {
    const char* name = LuaArg(L, 1).String();
    const bool flag = LuaArg(L, 2).Boolean();
    const int32_t value = LuaArg(L, 3).Integer();
    const int32_t colour = LuaArg(L, 4).Integer();
    if (LuaAppView* app = LuaAppView::Get()) app->PlayMovieFile(name, flag, value, colour);
    return 0;
}

int StopMoviePlayback(lua_State*) {
    if (LuaAppView* app = LuaAppView::Get()) app->StopMoviePlayback();
    return 0;
}

int MoviePlaybackDone(lua_State* L) {
    LuaAppView* app = LuaAppView::Get();
    lua_pushboolean(L, !app || app->IsMoviePlaybackDone());
    return 1;
}

int OnSplashMovieFinished(lua_State*) {
    if (LuaAppView* app = LuaAppView::Get()) app->NotifySplashMovieFinished();
    return 0;
}

// The story overlay slot of a script slot; false outside 0 to 3, which
// would reach the game's own slots or past the last one.
bool StoryOverlaySlot(lua_State* L, int index, uint32_t* slot) {
    const int32_t scriptSlot = lua_isnoneornil(L, index) ? 0 : LuaArg(L, index).Integer();
    if (scriptSlot < 0 || scriptSlot >= kStoryOverlaySlotCount) return false;
    *slot = kStoryOverlaySlot + uint32_t(scriptSlot);
    return true;
}

int LoadStoryOverlay(lua_State* L) {
    const char* name = LuaArg(L, 1).String();
    uint32_t slot = 0;
    if (!StoryOverlaySlot(L, 2, &slot)) return 0;
    const std::string path = std::string("Production\\GUI\\") + (name ? name : "");
    if (LuaAppView* app = LuaAppView::Get()) app->LoadOverlay(slot, path.c_str());
    return 0;
}

int UnloadStoryOverlay(lua_State* L) {
    uint32_t slot = 0;
    if (!StoryOverlaySlot(L, 1, &slot)) return 0;
    if (LuaAppView* app = LuaAppView::Get()) app->UnloadOverlay(slot);
    return 0;
}

int LoadAudioOverlay(lua_State*) {
    if (LuaAppView* app = LuaAppView::Get()) app->LoadOverlay(kAudioOverlaySlot, "Main_Audio");
    return 0;
}

int UnloadAudioOverlay(lua_State*) {
    GameAudioService& audio = GameAudioService::Get();
    audio.StopAllSounds();
    audio.StopMusic(kMusicTransition, kMusicFadeTime);
    if (LuaAppView* app = LuaAppView::Get()) app->UnloadOverlay(kAudioOverlaySlot);
    return 0;
}

const LuaLibFunction kFlowTable[] = {
    {"GetNumPlayers", &LuaStubReturnOne},
    {"Quit", &Quit},
    {"ExternalNeedForPause", &ExternalNeedForPause},
    {"EnablePhotoMode", &EnablePhotoMode},
    {"SetSplitScreenMode", &SetSplitScreenMode},
    {"GetCurPlayer", &GetCurPlayer},
    {"GetLocalPlayer", &GetLocalPlayer},
    {"RequestSubgame", &RequestSubgame},
    {"RequestShutDown", &RequestShutDown},
    {"GetShutDownTime", &GetShutDownTime},
    {"LuaLevelUnloaded", &LuaLevelUnloaded},
    {"SetWinter", &SetWinter},
    {"HasBeenSuspended", &HasBeenSuspended},
    {"RequestFullFrameRate", &RequestFullFrameRate},
    {"SetTimeFactor", &SetTimeFactor},
    {"nextRandF", &nextRandF},
    {"nextRandInt", &nextRandInt},
    {"SetVFXAdvanceRate", &SetVFXAdvanceRate},
    {"SetPauseAllAudio", &SetPauseAllAudio},
    {"SetPauseAllSFX", &SetPauseAllSFX},
    {"CanPlayMovieFile", &CanPlayMovieFile},
    {"PlayMovieFile", &PlayMovieFile},
    {"StopMoviePlayback", &StopMoviePlayback},
    {"MoviePlaybackDone", &MoviePlaybackDone},
    {"OnSplashMovieFinished", &OnSplashMovieFinished},
    {"LoadStoryOverlay", &LoadStoryOverlay},
    {"UnloadStoryOverlay", &UnloadStoryOverlay},
    {"LoadAudioOverlay", &LoadAudioOverlay},
    {"UnloadAudioOverlay", &UnloadAudioOverlay},
};

}  // namespace

float GetLuaVFXAdvanceRate() { return g_vfxAdvanceRate; }

extern const LuaLibFunctionList kLuaLibFlowFunctions = LuaLibFunctionList::Of(kFlowTable);
