// The script classes of the physics handles: "LuaPhyBody" (37 methods),
// "LuaPhyUserdata" (a boxed copy of an object id, freed by the collector),
// "LuaPhyJoint" and its two kinds "LuaPhyJoint_Revolute" and
// "LuaPhyJoint_Prismatic", which name it as their base and load it on
// demand. Handles have no garbage-collection hook: the physics library
// frees them.
#pragma once
#include "luabind/LuaClass.h"
#include "objects/physics/LuaPhyHandles.h"

namespace LuaPhyBodyClass {
int luaopen(lua_State* L);
int luaopenUserdata(lua_State* L);
}  // namespace LuaPhyBodyClass

namespace LuaPhyJointClass {
int luaopen(lua_State* L);
int luaopenRevolute(lua_State* L);
int luaopenPrismatic(lua_State* L);
}  // namespace LuaPhyJointClass

template <>
struct LuaClassPolicy<LuaPhyBody> {
    static constexpr const char* kName = "LuaPhyBody";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &LuaPhyBodyClass::luaopen;
};

template <>
struct LuaClassPolicy<LuaPhyUserdata> {
    static constexpr const char* kName = "LuaPhyUserdata";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = &LuaClass<LuaPhyUserdata>::DefaultGc;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &LuaPhyBodyClass::luaopenUserdata;
};

template <>
struct LuaClassPolicy<LuaPhyJoint> {
    static constexpr const char* kName = "LuaPhyJoint";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &LuaPhyJointClass::luaopen;
};

template <>
struct LuaClassPolicy<LuaPhyJoint_Revolute> {
    static constexpr const char* kName = "LuaPhyJoint_Revolute";
    using Base = LuaPhyJoint;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &LuaPhyJointClass::luaopenRevolute;
};

template <>
struct LuaClassPolicy<LuaPhyJoint_Prismatic> {
    static constexpr const char* kName = "LuaPhyJoint_Prismatic";
    using Base = LuaPhyJoint;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &LuaPhyJointClass::luaopenPrismatic;
};
