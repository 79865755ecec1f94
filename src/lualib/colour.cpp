#include "luabind/ColourClass.h"

#include <cstdint>
#include <cstring>

#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaError.h"
#include "luabind/LuaReturnList.h"
#include "script/frLuaStack.h"

// Named apart: the library's sources may be compiled as one.
namespace colourlib {
namespace {

// A channel as a number: its byte times the float just below 1/255.
const float kByteToNumber = 0.003921569f;

// The members, in the order of f3dColour::FromRGBA's arguments.
struct Member {
    const char* name;
    int shift;
};
const Member kMembers[4] = {{"m_r", 16}, {"m_g", 8}, {"m_b", 0}, {"m_a", 24}};

struct Channels {
    float value[4];  // red, green, blue, alpha
};

Channels Unpack(f3dColour c) {
    Channels ch;
    for (int i = 0; i < 4; ++i) ch.value[i] = static_cast<float>((c.value >> kMembers[i].shift) & 0xFFu) * kByteToNumber;
    return ch;
}

f3dColour Pack(const Channels& ch) { return f3dColour::FromRGBA(ch.value[0], ch.value[1], ch.value[2], ch.value[3]); }

// The colour at index; null when the value is no colour or its box holds
// no block.
f3dColour* Get(lua_State* L, int index) { return LuaClass<f3dColour>::GetPtr(L, index); }

float ReadNumber(lua_State* L, int index) { return static_cast<float>(LuaArg(L, index).Number()); }

int PushColour(lua_State* L, f3dColour c) {
    LuaClass<f3dColour>::PushValue(L, c);
    return 1;
}

int PushNil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

// The packed colour of the channel numbers at first .. first + 2 (alpha 1)
// or first .. first + 3.
f3dColour ReadChannels(lua_State* L, int first, bool withAlpha) {
    const float r = ReadNumber(L, first), g = ReadNumber(L, first + 1), b = ReadNumber(L, first + 2);
    return withAlpha ? f3dColour::FromRGBA(r, g, b, ReadNumber(L, first + 3)) : f3dColour::FromRGB(r, g, b);
}

// What a member key names. Numbers count as their text.
enum class Key { Member, InvalidMember, Other, NotAName };

Key ReadKey(lua_State* L, int index, int* member) {
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return Key::NotAName;
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    if (length != 3 || text[0] != 'm' || text[1] != '_') return Key::Other;
    for (int i = 0; i < 4; ++i)
        if (std::memcmp(text, kMembers[i].name, 3) == 0) {
            *member = i;
            return Key::Member;
        }
    return Key::InvalidMember;
}

int New(lua_State* L) {
    switch (lua_gettop(L)) {
    case 0: return PushColour(L, f3dColour{0xFFFFFFFFu});
    case 1: {
        const f3dColour* c = Get(L, 1);
        return c ? PushColour(L, *c) : PushNil(L);
    }
    case 3: return PushColour(L, ReadChannels(L, 1, false));
    case 4: return PushColour(L, ReadChannels(L, 1, true));
    default: return LuaRaiseMessage(L, "colour.new() - bad params <colour> or RGB <float> or RGBA <float>.\n");
    }
}

int Set(lua_State* L) {
    f3dColour* c = Get(L, 1);
    switch (lua_gettop(L)) {
    case 2:
        if (const f3dColour* d = Get(L, 2); c && d) *c = *d;
        return 0;
    case 4:
        if (c) *c = ReadChannels(L, 2, false);
        return 0;
    case 5:
        if (c) *c = ReadChannels(L, 2, true);
        return 0;
    default: return LuaRaiseMessage(L, "colour.setColour() - bad params <colour> or RGB <float> or RGBA <float>.\n");
    }
}

int NewIndex(lua_State* L) {
    static constexpr char kNotAName[] = "LColourLib::metaNewIndex() - colour members must be indexed by name";
    f3dColour* c = Get(L, 1);
    if (!c) return LuaRaiseMessage(L, kNotAName);
    int member = 0;
    switch (ReadKey(L, 2, &member)) {
    case Key::Member: {
        Channels ch = Unpack(*c);
        ch.value[member] = ReadNumber(L, 3);
        *c = Pack(ch);
        return 0;
    }
    case Key::InvalidMember: return LuaRaiseMessage(L, "LColourLib::metaNewIndex() - invalid colour member");
    case Key::NotAName: return LuaRaiseMessage(L, kNotAName);
    case Key::Other: break;
    }
    return 0;
}

int Index(lua_State* L) {
    const f3dColour* c = Get(L, 1);
    if (!c) return PushNil(L);
    int member = 0;
    switch (ReadKey(L, 2, &member)) {
    case Key::Member: return LuaReturnList(L).PushFloat(Unpack(*c).value[member]);
    case Key::InvalidMember: return LuaRaiseMessage(L, "LColourLib::metaIndex() - invalid colour member");
    case Key::NotAName:
        return LuaRaiseMessage(L, "LColourLib::metaIndex() - colour members must be indexed by name");
    case Key::Other: break;
    }
    return 0;
}

// Two packed values combined as 32-bit integers (wrapping), read as signed.
uint32_t Add(uint32_t a, uint32_t b) { return a + b; }
uint32_t Subtract(uint32_t a, uint32_t b) { return a - b; }
uint32_t Multiply(uint32_t a, uint32_t b) { return a * b; }

template <uint32_t (*Op)(uint32_t, uint32_t)>
int Combine(lua_State* L) {
    const f3dColour* a = Get(L, 1);
    const f3dColour* b = Get(L, 2);
    if (!a || !b) return PushNil(L);
    return LuaReturnList(L).PushInt(static_cast<int32_t>(Op(a->value, b->value)));
}

// Two colours: their packed product as a number; a colour and a number, in
// either order: a new colour of the scaled channels.
int Mul(lua_State* L) {
    const int number = lua_isnumber(L, 1) ? 1 : (lua_isnumber(L, 2) ? 2 : 0);
    if (number == 0) return Combine<&Multiply>(L);
    const f3dColour* c = Get(L, 3 - number);
    if (!c) return PushNil(L);
    const float factor = ReadNumber(L, number);
    Channels ch = Unpack(*c);
    for (float& v : ch.value) v *= factor;
    return PushColour(L, Pack(ch));
}

// The packed value read as unsigned, over the number.
int Div(lua_State* L) {
    const f3dColour* c = Get(L, 1);
    if (!c) return PushNil(L);
    return LuaReturnList(L).PushFloat(static_cast<float>(c->value) / ReadNumber(L, 2));
}

const luaL_Reg kFunctions[] = {
    {"new", &New},
    {"set", &Set},
    {"__newindex", &NewIndex},
    {"__index", &Index},
    {"__add", &Combine<&Add>},
    {"__sub", &Combine<&Subtract>},
    {"__mul", &Mul},
    {"__div", &Div},
};

}  // namespace
}  // namespace colourlib

int colour::luaopen(lua_State* L) {
    LuaClass<f3dColour>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& f : colourlib::kFunctions) stack.RegisterFunction(f.name, f.func, -1);
    return 1;
}

int colour::luaopenColourF(lua_State* L) {
    LuaClass<f3dColourF>::CreateClassTable(L);
    return 1;
}
