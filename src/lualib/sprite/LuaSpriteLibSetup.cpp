// Particle emitter setups as script values: member access by name, equality
// and creation from a table.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "luabind/ColourClass.h"
#include "luabind/LuaError.h"
#include "luabind/LuaReturnList.h"
#include "lualib/sprite/LuaSpriteLib.h"
#include "lualib/textureregion.h"
#include "script/frLuaTableIterator.h"
#include "script/frLuaValue.h"

namespace setuplib {
namespace {

enum class Kind : uint8_t { Type, Count, Float, Bool, Vector2, Colour, Texture };

// A member is picked by the characters at positions 3 and 6 of its name,
// and where those are shared, by the one at 8 or the second to last.
struct Member {
    const char* name;
    Kind kind;
    size_t offset;
    char at3, at6;
    char at8;         // 0: not read
    char beforeLast;  // 0: not read
};

#define SETUP_MEMBER(field, kind, at3, at6, at8, beforeLast) \
    {#field, Kind::kind, offsetof(ParticleEmitterSetup, field), at3, at6, at8, beforeLast}

const Member kMembers[] = {
    SETUP_MEMBER(m_type, Type, 'y', '\0', 0, 0),
    SETUP_MEMBER(m_numParticles, Count, 'u', 'a', 0, 0),
    SETUP_MEMBER(m_lifetime, Float, 'i', 't', 0, 'm'),
    SETUP_MEMBER(m_fadeInTime, Float, 'a', 'I', 0, 0),
    SETUP_MEMBER(m_fadeOutTime, Float, 'a', 'O', 0, 0),
    SETUP_MEMBER(m_minStartDist, Float, 'i', 't', 0, 's'),
    SETUP_MEMBER(m_maxStartDist, Float, 'a', 't', 0, 's'),
    SETUP_MEMBER(m_minStartRot, Float, 'i', 't', 0, 'o'),
    SETUP_MEMBER(m_maxStartRot, Float, 'a', 't', 0, 'o'),
    SETUP_MEMBER(m_minStartDir, Float, 'i', 't', 0, 'i'),
    SETUP_MEMBER(m_maxStartDir, Float, 'a', 't', 0, 'i'),
    SETUP_MEMBER(m_minStartSpeed, Float, 'i', 't', 0, 'e'),
    SETUP_MEMBER(m_maxStartSpeed, Float, 'a', 't', 0, 'e'),
    SETUP_MEMBER(m_minStartSpread, Float, 'i', 't', 0, 'a'),
    SETUP_MEMBER(m_maxStartSpread, Float, 'a', 't', 0, 'a'),
    SETUP_MEMBER(m_minSpin, Float, 'i', 'p', 0, 0),
    SETUP_MEMBER(m_maxSpin, Float, 'a', 'p', 0, 0),
    SETUP_MEMBER(m_friction, Float, 'r', 't', 0, 0),
    SETUP_MEMBER(m_flipSpin, Bool, 'l', 'S', 0, 0),
    SETUP_MEMBER(m_accel, Vector2, 'c', 'l', 0, 0),
    SETUP_MEMBER(m_minSize, Vector2, 'i', 'i', 0, 0),
    SETUP_MEMBER(m_maxSize, Vector2, 'a', 'i', 0, 0),
    SETUP_MEMBER(m_sizeChange, Vector2, 'i', 'C', 0, 0),
    SETUP_MEMBER(m_colour0, Colour, 'o', 'u', '0', 0),
    SETUP_MEMBER(m_colour1, Colour, 'o', 'u', '1', 0),
    SETUP_MEMBER(m_texture, Texture, 'e', 'u', 0, 0),
};

#undef SETUP_MEMBER

// The character at i of a key of len characters: its terminator at len;
// -1 for positions outside the key and its terminator.
int CharAt(const char* k, size_t len, ptrdiff_t i) {
    if (i < 0 || (size_t)i > len) return -1;
    return (unsigned char)k[i];
}

// What a key selects: a member; none; or a name of the start-range group
// whose second-to-last character selects none of it.
struct Selection {
    const Member* member = nullptr;
    bool groupMiss = false;
};

Selection Select(const char* k, size_t len) {
    Selection s;
    const int c3 = CharAt(k, len, 3), c6 = CharAt(k, len, 6);
    if (c3 < 0 || c6 < 0) return s;
    for (const Member& m : kMembers) {
        if (c3 != (unsigned char)m.at3 || c6 != (unsigned char)m.at6) continue;
        if (m.beforeLast) s.groupMiss = true;
        if (m.at8 && CharAt(k, len, 8) != (unsigned char)m.at8) continue;
        if (m.beforeLast && CharAt(k, len, (ptrdiff_t)len - 2) != (unsigned char)m.beforeLast) continue;
        s.member = &m;
        s.groupMiss = false;
        return s;
    }
    return s;
}

bool IsWholeName(const Member& m, const char* k, size_t len) {
    return std::strlen(m.name) == len && std::memcmp(m.name, k, len) == 0;
}

template <class T>
T* Field(ParticleEmitterSetup* s, const Member& m) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(s) + m.offset);
}

// Toward zero, defined for every float (out of range and NaN: INT32_MIN).
int32_t Truncate(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }

void PushMember(lua_State* L, ParticleEmitterSetup* s, const Member& m) {
    switch (m.kind) {
    case Kind::Type:
    case Kind::Count: lua_pushinteger(L, *Field<int32_t>(s, m)); break;
    case Kind::Float: lua_pushnumber(L, *Field<float>(s, m)); break;
    case Kind::Bool: lua_pushboolean(L, *Field<bool>(s, m)); break;
    case Kind::Vector2: LuaReturnList(L).PushVector2(Field<float>(s, m)); break;
    case Kind::Colour: {
        const float* c = Field<float>(s, m);
        LuaClass<f3dColourF>::PushValue(L, f3dColourF{c[0], c[1], c[2], c[3]});
        break;
    }
    case Kind::Texture: LuaReturnList(L).PushTextureRegion(s->m_texture); break;
    }
}

// Writes the value at index into the member; false when it is of the wrong
// kind. In a creation table the type takes any value as a number, truncated;
// assigned, it is rounded and a non-number gives 0.
bool WriteMember(lua_State* L, int index, ParticleEmitterSetup* s, const Member& m, bool creating) {
    switch (m.kind) {
    case Kind::Type:
        if (creating)
            s->m_type = Truncate((float)lua_tonumber(L, index));
        else
            s->m_type = lua_isnumber(L, index) ? (int32_t)lua_tointeger(L, index) : 0;
        return true;
    case Kind::Count:
        if (!lua_isnumber(L, index)) return false;
        s->m_numParticles = (int32_t)lua_tointeger(L, index);
        return true;
    case Kind::Float:
        if (!lua_isnumber(L, index)) return false;
        *Field<float>(s, m) = (float)lua_tonumber(L, index);
        return true;
    case Kind::Bool:
        if (lua_type(L, index) != LUA_TBOOLEAN) return false;
        *Field<bool>(s, m) = lua_toboolean(L, index) != 0;
        return true;
    case Kind::Vector2: {
        if (!lua_isvector2(L, index)) return false;
        const float* v = static_cast<const float*>(lua_tovector(L, index));
        float* f = Field<float>(s, m);
        f[0] = v[0];
        f[1] = v[1];
        return true;
    }
    case Kind::Colour: {
        const f3dColour* packed = LuaClass<f3dColour>::GetPtr(L, index);
        if (!packed) return false;
        const f3dColourF c = packed->ToColourF();
        float* f = Field<float>(s, m);
        f[0] = c.r, f[1] = c.g, f[2] = c.b, f[3] = c.a;
        return true;
    }
    case Kind::Texture: {
        const GUIQuad* region = LuaClass<GUIQuad>::GetPtr(L, index);
        if (!region) return false;
        s->m_texture = *region;
        return true;
    }
    }
    return false;
}

// Applies every pair of the table at index to s. On a fault the message is
// left on the stack and the result is false; the iterator's handles are
// gone when this returns.
bool ApplyTable(lua_State* L, int index, ParticleEmitterSetup* s) {
    const frLuaValue table = frLuaValue::FromStack(L, index);
    for (frLuaTableIterator it = frLuaTableIterator::Begin(table); !it.GetKey().IsNil(); it.Next()) {
        it.GetKey().Push(L);
        const int keyType = lua_type(L, -1);
        size_t len = 0;
        const char* key = keyType == LUA_TSTRING || keyType == LUA_TNUMBER ? lua_tolstring(L, -1, &len) : "";
        const Selection sel = Select(key, len);
        const char* fault = nullptr;
        if (!sel.member) {
            fault = "Unknown ParticleEmitterSetup member: %s.";
        } else if (!IsWholeName(*sel.member, key, len)) {
            fault = "Unexpected ParticleEmitterSetup member: %s.";
        } else {
            it.GetValue().Push(L);
            if (!WriteMember(L, lua_gettop(L), s, *sel.member, true)) fault = "Unexpected ParticleEmitterSetup type: %s.";
            lua_pop(L, 1);
        }
        if (fault) {
            lua_pushfstring(L, fault, key);
            lua_remove(L, -2);
            return false;
        }
        lua_pop(L, 1);
    }
    return true;
}

// The setup at index (its class test passed), or null; is says whether
// the value is a setup at all.
ParticleEmitterSetup* GetSetup(lua_State* L, int index, bool* is) {
    *is = LuaClass<ParticleEmitterSetup>::IsInstance(L, index);
    return *is ? LuaClass<ParticleEmitterSetup>::GetPtr(L, index) : nullptr;
}

}  // namespace
}  // namespace setuplib

ParticleEmitterSetup LuaSpriteLib::DefaultSetup() {
    ParticleEmitterSetup s{};
    s.SetDefaults();
    s.m_type = 0;
    s.m_numParticles = 0;
    s.m_texture = GUIQuad::FromTexture(nullptr);
    return s;
}

int LuaSpriteLib::CreateParticleEmitterSetup(lua_State* L) {
    const int n = lua_gettop(L);
    if (n > 1)
        return LuaRaiseMessage(L, "SpriteLib.CreateParticleEmitterSetup() expects zero or one parameter (optional "
                                  "setup table).");
    ParticleEmitterSetup setup = DefaultSetup();
    if (n == 1) {
        if (lua_istable(L, 1)) {
            if (!setuplib::ApplyTable(L, 1, &setup)) return lua_error(L);
        } else if (!lua_isnil(L, 1)) {
            return LuaRaiseMessage(L, "SpriteLib.CreateParticleEmitterSetup(): first parameter is not a table.");
        }
    }
    LuaClass<ParticleEmitterSetup>::PushValue(L, setup);
    return 1;
}

int LuaSpriteLib::SetupIndex(lua_State* L) {
    bool isSetup = false;
    ParticleEmitterSetup* s = setuplib::GetSetup(L, 1, &isSetup);
    if (!isSetup || lua_type(L, 2) != LUA_TSTRING) {
        lua_pushnil(L);
        return 1;
    }
    size_t len = 0;
    const char* key = lua_tolstring(L, 2, &len);
    const setuplib::Selection sel = setuplib::Select(key, len);
    if (sel.member) {
        if (s)
            setuplib::PushMember(L, s, *sel.member);
        else
            lua_pushnil(L);
        return 1;
    }
    if (sel.groupMiss) {
        lua_pushnil(L);
        return 1;
    }
    lua_getglobal(L, "require");
    lua_pushstring(L, LuaClass<ParticleEmitterSetup>::ClassName);
    lua_call(L, 1, 1);
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    return 1;
}

int LuaSpriteLib::SetupNewIndex(lua_State* L) {
    bool isSetup = false;
    ParticleEmitterSetup* s = setuplib::GetSetup(L, 1, &isSetup);
    if (!isSetup || !s || lua_type(L, 2) != LUA_TSTRING) return 0;
    size_t len = 0;
    const char* key = lua_tolstring(L, 2, &len);
    const setuplib::Selection sel = setuplib::Select(key, len);
    if (sel.groupMiss) return 0;
    if (!sel.member || !setuplib::IsWholeName(*sel.member, key, len)) {
        lua_pushfstring(L, "Unknown ParticleEmitterSetup member: %s.", key);
        return lua_error(L);
    }
    setuplib::WriteMember(L, 3, s, *sel.member, false);
    return 0;
}

int LuaSpriteLib::SetupEq(lua_State* L) {
    bool isA = false, isB = false;
    const ParticleEmitterSetup* a = setuplib::GetSetup(L, 1, &isA);
    const ParticleEmitterSetup* b = setuplib::GetSetup(L, 2, &isB);
    lua_pushboolean(L, isA && isB && a && a == b);
    return 1;
}
