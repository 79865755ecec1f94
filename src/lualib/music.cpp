/*
 * Script bindings that forward each call to the music calls of the GameAudioService singleton.
 * Optional arguments fall back when absent or nil: the name to the empty string, the transition to
 * immediate and the time to 0. luaopen fills the class table with the functions, then sets the
 * transition constants as integer fields.
 */
#include "lualib/music.h"

#include "audio/GameAudioService.h"
#include "core/str/fString.h"
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "script/frLuaStack.h"

// Named apart: the library's sources may be compiled as one.
namespace musiclib {
namespace {

// Fixed length of the stopwithfadeout fade, in the same unit as the time arguments of play and
// stop.
constexpr float kFadeOutTime = 2.0f;

GameAudioService& Audio() { return GameAudioService::Get(); }

bool Missing(lua_State* L, int i) { return lua_isnoneornil(L, i); }

// Any integer given is passed on unchecked.
int32_t TransitionArg(lua_State* L, int i) {
    return Missing(L, i) ? music::kTransitionImmediate : int32_t(LuaArg(L, i).Integer());
}

float TimeArg(lua_State* L, int i) { return Missing(L, i) ? 0.0f : float(LuaArg(L, i).Number()); }

int Play(lua_State* L) {
    // A null name from String is also turned into the empty string below. The last argument to
    // PlayMusic is always 0.
    const char* name = Missing(L, 1) ? "" : LuaArg(L, 1).String();
    const int32_t transition = TransitionArg(L, 2);
    const float time = TimeArg(L, 3);
    Audio().PlayMusic(fString(name ? name : ""), transition, time, 0.0f);
    return 0;
}

int Stop(lua_State* L) {
    const int32_t transition = TransitionArg(L, 1);
    Audio().StopMusic(transition, TimeArg(L, 2));
    return 0;
}

int StopWithFadeOut(lua_State*) {
    // This is always a fade over kFadeOutTime, whatever arguments are given.
    Audio().StopMusic(music::kTransitionFade, kFadeOutTime);
    return 0;
}

int Pause(lua_State* L) {
    // With no argument this pauses; otherwise Lua truth decides, so pause(false) or pause(nil)
    // resumes like unpause.
    const bool pause = lua_gettop(L) < 1 || lua_toboolean(L, 1) != 0;
    Audio().SetMusicPaused(pause, music::kTransitionImmediate, 0.0f);
    return 0;
}

int Unpause(lua_State*) {
    Audio().SetMusicPaused(false, music::kTransitionImmediate, 0.0f);
    return 0;
}

int IsPaused(lua_State* L) { return LuaReturnList(L).PushBool(Audio().IsMusicPaused()); }
int IsPlaying(lua_State* L) { return LuaReturnList(L).PushBool(Audio().IsMusicPlaying()); }

// Clamped to [0, 1]; a NaN passes both tests and is stored as it is.
int SetVolume(lua_State* L) {
    float v = float(LuaArg(L, 1).Number());
    if (v < 0.0f)
        v = 0.0f;
    else if (v > 1.0f)
        v = 1.0f;
    Audio().SetMusicVolume(v);
    return 0;
}

int TotalTime(lua_State* L) { return LuaReturnList(L).PushFloat(Audio().GetMusicTotalTime()); }
int TimeElapsed(lua_State* L) { return LuaReturnList(L).PushFloat(Audio().GetMusicTimeElapsed()); }

// Can be negative when the elapsed time runs past the total.
int TimeRemaining(lua_State* L) {
    // Example: a total of 120 and an elapsed time of 125 answer -5.
    const float total = Audio().GetMusicTotalTime();
    const float elapsed = Audio().GetMusicTimeElapsed();
    return LuaReturnList(L).PushFloat(total - elapsed);
}

int GetAudDuration(lua_State* L) {
    const char* name = LuaArg(L, 1).String();
    // A null name is passed as the empty string.
    return LuaReturnList(L).PushFloat(Audio().GetSoundDuration(fString(name ? name : "")));
}

int SetTime(lua_State* L) {
    Audio().SetMusicTime(float(LuaArg(L, 1).Number()));
    return 0;
}

const luaL_Reg kFunctions[] = {
    {"play", &Play},
    {"stop", &Stop},
    {"stopwithfadeout", &StopWithFadeOut},
    {"pause", &Pause},
    {"unpause", &Unpause},
    {"ispaused", &IsPaused},
    {"isplaying", &IsPlaying},
    {"setvolume", &SetVolume},
    {"totaltime", &TotalTime},
    {"timeelapsed", &TimeElapsed},
    {"timeremaining", &TimeRemaining},
    {"getaudduration", &GetAudDuration},
    {"settime", &SetTime},
};

struct Constant {
    const char* name;
    int32_t value;
};

const Constant kConstants[] = {
    {"Transition_Immediate", music::kTransitionImmediate},
    {"Transition_Fade", music::kTransitionFade},
    {"Transition_AtEnd", music::kTransitionAtEnd},
};

}  // namespace
}  // namespace musiclib

int music::luaopen(lua_State* L) {
    LuaClass<music>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& f : musiclib::kFunctions) stack.RegisterFunction(f.name, f.func, -1);
    // lua_setfield at -2 targets the class table beneath the pushed integer, so registration must
    // leave that table on top.
    for (const musiclib::Constant& c : musiclib::kConstants) {
        lua_pushinteger(L, c.value);
        lua_setfield(L, -2, c.name);
    }
    // The class table is the one result.
    return 1;
}
