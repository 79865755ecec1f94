#include "lualib/Sound.h"

#include <algorithm>
#include <cstring>

#include "audio/GameAudioService.h"
#include "audio/game/SoundInstance.h"
#include "core/str/fString.h"
#include "gui/subgame/SubgameView.h"
#include "input/ControllerDeviceState.h"
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaOrientation.h"
#include "luabind/LuaReturnList.h"
#include "lualib/ScriptFrame.h"
#include "script/frLuaStack.h"
#include "services/options/Options.h"

// Named apart: the library's sources may be compiled as one.
namespace soundlib {
namespace {

constexpr int32_t kPlayers = 4;
// The fixed start arguments of the script starts.
constexpr int32_t kStartArg1 = 1;
constexpr float   kStartArg2 = 0.0f;
constexpr int32_t kStartArg3 = 0;
constexpr float   kDefaultReverbDry = 0.02f;
constexpr float   kDefaultReverbWet = -20.0f;
// The height of a 2D listener.
constexpr float kListener2DZ = -1.0f;

GameAudioService& Audio() { return GameAudioService::Get(); }

float ReadFloat(lua_State* L, int index) { return static_cast<float>(LuaArg(L, index).Number()); }

// The handle of the sound value at index; the invalid handle for anything
// that is no sound value (or a box that holds no block).
int32_t HandleOf(lua_State* L, int index) {
    const Sound* s = LuaClass<Sound>::GetPtr(L, index);
    return s ? s->handle : kInvalidSoundHandle;
}

// The playing instance of the sound value at index; null when invalid.
SoundInstance* Lookup(lua_State* L, int index) { return Audio().LookupSound(HandleOf(L, index)); }

int PushSound(lua_State* L, int32_t handle) {
    LuaClass<Sound>::PushValue(L, Sound{handle});
    return 1;
}

// A vector3 from the level's frame as a world point (w 1).
Vector4 MapToWorld(const Vector4& local) {
    Vector4 p = scriptframe::LocalToWorld(local);
    p.w = 1.0f;
    return p;
}

// A position argument: a vector3 mapped to the world, a vector2 as
// (x, y, 0, 0), anything else (0, 0, 0, 0).
Vector4 ReadPosition(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TVECTOR3: return MapToWorld(scriptframe::ReadVector3(L, index));
    case LUA_TVECTOR2: return scriptframe::ReadVector2(L, index);
    default: return Vector4();
    }
}

// A position written as a member: the vector as given, unmapped; anything
// else (0, 0, 0).
Vector4 ReadMemberPosition(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TVECTOR3: return scriptframe::ReadVector3(L, index);
    case LUA_TVECTOR2: return scriptframe::ReadVector2(L, index);
    default: return Vector4();
    }
}

const SoundEffectDesc* DescriptionArg(lua_State* L, int index) {
    const char* name = LuaArg(L, index).String();
    return name ? FindSoundEffectDesc(fString(name)) : nullptr;
}

int Play(lua_State* L) {
    const int top = lua_gettop(L);
    const SoundEffectDesc* desc = DescriptionArg(L, 1);
    const Vector4 position = top >= 2 ? ReadPosition(L, 2) : Vector4();
    const float volume = top >= 3 ? ReadFloat(L, 3) : 1.0f;
    return PushSound(L, Audio().PlaySound(desc, position, volume, kStartArg1, kStartArg2, kStartArg3, nullptr));
}

// On the controller of the running player; from a context without a
// controller record, as Play at the origin.
int PlayOnController(lua_State* L) {
    const SoundEffectDesc* desc = DescriptionArg(L, 1);
    const float volume = lua_gettop(L) >= 2 ? ReadFloat(L, 2) : 1.0f;
    const ControllerDeviceState* record = SubgameView::GetRunningPlayerRecord();
    SoundControllerRecord controller;
    if (record) controller.controllerIndex = record->GetBindings().PlayerIndex();
    return PushSound(L, Audio().PlaySound(desc, Vector4(), volume, kStartArg1, kStartArg2, kStartArg3,
                                          record ? &controller : nullptr));
}

int NoPlay(lua_State* L) { return PushSound(L, kInvalidSoundHandle); }

int Stop(lua_State* L) {
    const int32_t handle = HandleOf(L, 1);
    if (Audio().LookupSound(handle)) Audio().StopWithFade(handle, kSoundStopAtOnce, 0.0f);
    return 0;
}

// Fades out over the time asked, at most the time the sound has left.
int StopWithFade(lua_State* L) {
    const int32_t handle = HandleOf(L, 1);
    const float asked = ReadFloat(L, 2);
    const SoundInstance* s = Audio().LookupSound(handle);
    if (!s) return 0;
    float time = asked;
    if (s->voice) time = std::min(asked, s->voice->duration - Audio().GetElapsedTime(*s->voice));
    Audio().StopWithFade(handle, kSoundStopFadeOut, time);
    return 0;
}

bool VoiceFlag(lua_State* L, uint32_t flag) {
    const SoundInstance* s = Lookup(L, 1);
    return s && s->voice && (s->voice->stateFlags & flag) != 0;
}

int IsPaused(lua_State* L) { return LuaReturnList(L).PushBool(VoiceFlag(L, AudioVoice::kPaused)); }
int IsLooping(lua_State* L) { return LuaReturnList(L).PushBool(VoiceFlag(L, AudioVoice::kLooping)); }
int IsValid(lua_State* L) { return LuaReturnList(L).PushBool(Lookup(L, 1) != nullptr); }

int GetDuration(lua_State* L) {
    const SoundInstance* s = Lookup(L, 1);
    return LuaReturnList(L).PushFloat(s && s->voice ? s->voice->duration : 0.0f);
}

void SetPitchMultiplierOf(SoundInstance& s, float m) {
    s.request.pitchMultiplier = m;
    if (s.voice) Audio().SetPitch(*s.voice, m * s.request.randomPitch);
}

int SetPitchMultiplier(lua_State* L) {
    SoundInstance* s = Lookup(L, 1);
    const float m = ReadFloat(L, 2);
    if (s) SetPitchMultiplierOf(*s, m);
    return 0;
}

int GetPitchMultiplier(lua_State* L) {
    const SoundInstance* s = Lookup(L, 1);
    return LuaReturnList(L).PushFloat(s ? s->request.pitchMultiplier : 0.0f);
}

int SetVolumeMultiplier(lua_State* L) {
    SoundInstance* s = Lookup(L, 1);
    const float m = ReadFloat(L, 2);
    if (s) Audio().SetVolumeMultiplier(*s, m);
    return 0;
}

int GetVolumeMultiplier(lua_State* L) {
    const SoundInstance* s = Lookup(L, 1);
    return LuaReturnList(L).PushFloat(s ? s->request.volumeMultiplier : 0.0f);
}

int SetPosition(lua_State* L) {
    SoundInstance* s = Lookup(L, 1);
    const Vector4 position = ReadPosition(L, 2);
    if (s) Audio().SetPosition(*s, position);
    return 0;
}

int SetReverb(lua_State* L) {
    ReverbRecord reverb;
    reverb.type = LuaArg(L, 1).Integer();
    // Up to four further numbers are read; the audio layer takes none.
    const int top = std::min(lua_gettop(L), 5);
    for (int i = 2; i <= top; ++i) (void)LuaArg(L, i).Number();
    Audio().SetReverb(reverb);
    return 0;
}

int SetReverbMix(lua_State* L) {
    const int top = lua_gettop(L);
    const float dry = top >= 1 ? ReadFloat(L, 1) : kDefaultReverbDry;
    const float wet = top >= 2 ? ReadFloat(L, 2) : kDefaultReverbWet;
    (void)dry;
    (void)wet;
    return 0;
}

int SetupMinigameAvatars(lua_State* L) {
    (void)LuaArg(L, 1).Number();
    Audio().SetAvatarCount(1);
    return 0;
}

int SetCameraMode(lua_State* L) {
    Audio().SetListenerMode(LuaArg(L, 1).Integer());
    return 0;
}

// The player of the listener and avatar functions. A number first argument
// is a player number (the positions then start at argument 2): in a
// split-screen mode it gives player number - 1, and a number outside 1..4
// gives false (nothing to set); outside split screen the player is 0.
bool ReadPlayer(lua_State* L, int32_t* player, int* at) {
    *player = 0;
    *at = 1;
    if (lua_type(L, 1) != LUA_TNUMBER) return true;
    *at = 2;
    const SubgameView* view = SubgameView::Get();
    if (!view || view->GetSplitMode() == 0) return true;
    const int n = LuaArg(L, 1).Integer();
    if (n < 1 || n > kPlayers) return false;
    *player = n - 1;
    return true;
}

int SetCameraPosition(lua_State* L) {
    int32_t player;
    int at;
    if (!ReadPlayer(L, &player, &at)) return 0;
    switch (lua_gettop(L) - at + 1) {
    case 1: {
        const Vector4 p = scriptframe::ReadVector2(L, at);
        Audio().SetCameraPosition(player, Vector4(p.x, p.y, kListener2DZ, 0.0f), Matrix34::Identity());
        return 0;
    }
    case 2: {
        const Matrix34* o = LuaClass<Matrix34>::GetPtr(L, at + 1);
        if (!o) return 0;
        const Vector4 p = MapToWorld(scriptframe::ReadVector3(L, at));
        Audio().SetCameraPosition(player, p, scriptframe::OrientationToWorld(*o));
        return 0;
    }
    default: return 0;
    }
}

int SetAvatarPosition(lua_State* L) {
    int32_t player;
    int at;
    if (!ReadPlayer(L, &player, &at)) return 0;
    const bool hasB = !lua_isnoneornil(L, at + 1);
    Vector4 a, b;
    switch (lua_type(L, at)) {
    case LUA_TVECTOR3:
        a = MapToWorld(scriptframe::ReadVector3(L, at));
        b = hasB ? MapToWorld(scriptframe::ReadVector3(L, at + 1)) : a;
        break;
    case LUA_TVECTOR2:
        a = scriptframe::ReadVector2(L, at);
        b = hasB ? scriptframe::ReadVector2(L, at + 1) : a;
        break;
    default: return 0;
    }
    Audio().SetAvatarPosition(player, a, b);
    return 0;
}

// The effect volume lives in the options record in memory; options.txt is
// not written.
int SetGlobalEffectVolume(lua_State* L) {
    const float volume = ReadFloat(L, 1);
    if (Options* options = Options::Get()) options->SFXVolume = volume;
    return 0;
}

int GetGlobalEffectVolume(lua_State* L) {
    const Options* options = Options::Get();
    return LuaReturnList(L).PushFloat(options ? options->SFXVolume : 0.0f);
}

// ---- Members and metamethods -----------------------------------------------

bool KeyIs(const char* key, size_t length, const char* name) {
    return length == std::strlen(name) && std::memcmp(key, name, length) == 0;
}

int Index(lua_State* L) {
    if (lua_type(L, 2) == LUA_TSTRING) {
        size_t length = 0;
        const char* key = lua_tolstring(L, 2, &length);
        const SoundInstance* s = Lookup(L, 1);
        LuaReturnList results(L);
        if (KeyIs(key, length, "m_volume")) return results.PushFloat(s ? s->request.volumeMultiplier : 0.0f);
        if (KeyIs(key, length, "m_pitch")) return results.PushFloat(s ? s->request.pitchMultiplier : 0.0f);
        if (KeyIs(key, length, "m_pos")) {
            const Vector4 p = s ? s->request.position : Vector4();
            return results.PushVector3(&p.x);
        }
    }
    // Any other key: an ordinary read of the value's metatable, where the
    // methods and constants are.
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    return 1;
}

// The member is chosen by the key's fifth character alone.
int NewIndex(lua_State* L) {
    SoundInstance* s = Lookup(L, 1);
    if (!s || lua_type(L, 2) != LUA_TSTRING) return 0;
    size_t length = 0;
    const char* key = lua_tolstring(L, 2, &length);
    if (length < 5) return 0;
    switch (key[4]) {
    case 'l': Audio().SetVolumeMultiplier(*s, ReadFloat(L, 3)); break;
    case 's': Audio().SetPosition(*s, ReadMemberPosition(L, 3)); break;
    case 't': SetPitchMultiplierOf(*s, ReadFloat(L, 3)); break;
    default: break;
    }
    return 0;
}

int Eq(lua_State* L) {
    const Sound* a = LuaClass<Sound>::GetPtr(L, 1);
    const Sound* b = LuaClass<Sound>::GetPtr(L, 2);
    return LuaReturnList(L).PushBool(a && b && a->handle == b->handle);
}

// A looping sound whose last script value is collected stops; a one-shot
// plays on. A value of another class is left to its own class.
int Gc(lua_State* L) {
    if (!LuaClass<Sound>::IsInstance(L, 1)) return 0;
    const int32_t handle = HandleOf(L, 1);
    const SoundInstance* s = Audio().LookupSound(handle);
    if (s && s->voice && (s->voice->stateFlags & AudioVoice::kLooping))
        Audio().StopWithFade(handle, kSoundStopAtOnce, 0.0f);
    return LuaClass<Sound>::DefaultGc(L);
}

const luaL_Reg kFunctions[] = {
    {"Play", &Play},
    {"PlayOnController", &PlayOnController},
    {"Stop", &Stop},
    {"StopWithFade", &StopWithFade},
    {"IsPaused", &IsPaused},
    {"IsValid", &IsValid},
    {"IsLooping", &IsLooping},
    {"SetPitchMultiplier", &SetPitchMultiplier},
    {"GetPitchMultiplier", &GetPitchMultiplier},
    {"SetVolumeMultiplier", &SetVolumeMultiplier},
    {"GetVolumeMultiplier", &GetVolumeMultiplier},
    {"SetPosition", &SetPosition},
    {"GetDuration", &GetDuration},
    {"SetReverb", &SetReverb},
    {"SetReverbMix", &SetReverbMix},
    {"SetupMinigameAvatars", &SetupMinigameAvatars},
    {"SetCameraMode", &SetCameraMode},
    {"SetCameraPosition", &SetCameraPosition},
    {"SetAvatarPosition", &SetAvatarPosition},
    {"SetGlobalEffectVolume", &SetGlobalEffectVolume},
    {"GetGlobalEffectVolume", &GetGlobalEffectVolume},
    {"__newindex", &NewIndex},
    {"__index", &Index},
    {"__eq", &Eq},
    {"__gc", &Gc},
    {"NoPlay", &NoPlay},
};

struct Constant {
    const char* name;
    int32_t     value;
};

const Constant kConstants[] = {
    {"CameraMode_Manual", kListenerManual},
    {"CameraMode_Auto3D", kListenerAuto3D},
    {"CameraMode_Auto2D", kListenerAuto2D},
    {"CameraMode_AvatarPosCamDir", kListenerAvatarPosCamDir},
    {"SFXHandle_Invalid", kInvalidSoundHandle},
    {"ReverbType_OFF", 0},
    {"ReverbType_Default", 14},
    {"ReverbType_Generic", 15},
    {"ReverbType_Pipe", 36},
    {"ReverbType_SmallRoom", 38},
    {"ReverbType_MediumRoom", 39},
    {"ReverbType_LargeRoom", 40},
    {"ReverbType_MediumHall", 41},
    {"ReverbType_LargeHall", 42},
    {"ReverbType_Cave", 23},
    {"ReverbType_Special_Underwater", 44},
};

}  // namespace
}  // namespace soundlib

int Sound::luaopen(lua_State* L) {
    LuaClass<Sound>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& f : soundlib::kFunctions) stack.RegisterFunction(f.name, f.func, -1);
    for (const soundlib::Constant& c : soundlib::kConstants) {
        lua_pushinteger(L, c.value);
        lua_setfield(L, -2, c.name);
    }
    return 1;
}
