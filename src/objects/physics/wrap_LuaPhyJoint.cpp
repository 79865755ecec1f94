// Script bindings of "LuaPhyJoint" and its kinds "LuaPhyJoint_Revolute" and
// "LuaPhyJoint_Prismatic". Self is argument 1 (then removed); a method
// answers nothing when it is no joint handle of the class, its box was
// emptied or the handle holds no joint wrapper. A wrapper whose library
// joint is gone answers false and 0. Numbers of the wrong type read as 0
// through the silent type hook; booleans are truth values.
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "objects/physics/LuaPhyClasses.h"
#include "objects/physics/PhyJoint.h"
#include "script/frLuaStack.h"

// Named inside the anonymous namespace: the sanitizer build compiles the
// library in unity batches beside other bindings with methods of the same names.
namespace {
namespace phyjoint_wrap {

template <class T>
PhyJoint* TakePhyJointSelf(lua_State* L) {
    LuaPhyJoint* self = LuaClass<T>::GetPtr(L, 1);
    if (lua_gettop(L) >= 1) lua_remove(L, 1);
    return self ? self->joint : nullptr;
}

float JointNumberArg(lua_State* L, int i) { return (float)LuaArg(L, i).Number(); }

// Looks the body up and answers nothing.
int GetBody(lua_State* L) {
    PhyJoint* joint = TakePhyJointSelf<LuaPhyJoint>(L);
    if (!joint) return 0;
    (void)joint->GetBodyUserData((uint32_t)LuaArg(L, 1).Integer());
    return 0;
}

template <class T>
int JointSetLimits(lua_State* L) {
    PhyJoint* joint = TakePhyJointSelf<T>(L);
    if (!joint) return 0;
    joint->SetLimits(lua_toboolean(L, 1) != 0, JointNumberArg(L, 2), JointNumberArg(L, 3));
    return 0;
}

template <class T>
int JointGetLimits(lua_State* L) {
    PhyJoint* joint = TakePhyJointSelf<T>(L);
    if (!joint) return 0;
    bool enabled;
    float lower, upper;
    joint->GetLimits(&enabled, &lower, &upper);
    LuaReturnList r(L);
    r.PushBool(enabled);
    r.PushFloat(lower);
    return r.PushFloat(upper);
}

template <class T>
int JointSetMotorParams(lua_State* L) {
    PhyJoint* joint = TakePhyJointSelf<T>(L);
    if (!joint) return 0;
    joint->SetMotor(lua_toboolean(L, 1) != 0, JointNumberArg(L, 2), JointNumberArg(L, 3));
    return 0;
}

template <class T>
int JointGetMotorParams(lua_State* L) {
    PhyJoint* joint = TakePhyJointSelf<T>(L);
    if (!joint) return 0;
    bool enabled;
    float speed, applied;
    joint->GetMotor(&enabled, &speed, &applied);
    LuaReturnList r(L);
    r.PushBool(enabled);
    r.PushFloat(speed);
    return r.PushFloat(applied);
}

template <class T>
int JointValue(lua_State* L) {
    PhyJoint* joint = TakePhyJointSelf<T>(L);
    if (!joint) return 0;
    return LuaReturnList(L).PushFloat(joint->GetValue());
}

template <class T>
int JointSpeed(lua_State* L) {
    PhyJoint* joint = TakePhyJointSelf<T>(L);
    if (!joint) return 0;
    return LuaReturnList(L).PushFloat(joint->GetSpeed());
}

using Revolute = LuaPhyJoint_Revolute;
using Prismatic = LuaPhyJoint_Prismatic;

const luaL_Reg kRevoluteJointMethods[] = {
    {"SetLimits", JointSetLimits<Revolute>},
    {"GetLimits", JointGetLimits<Revolute>},
    {"SetMotorParams", JointSetMotorParams<Revolute>},
    {"GetMotorParams", JointGetMotorParams<Revolute>},
    {"GetAngle", JointValue<Revolute>},
    {"GetAngularVelocity", JointSpeed<Revolute>},
};

const luaL_Reg kPrismaticJointMethods[] = {
    {"SetLimits", JointSetLimits<Prismatic>},
    {"GetLimits", JointGetLimits<Prismatic>},
    {"SetMotorParams", JointSetMotorParams<Prismatic>},
    {"GetMotorParams", JointGetMotorParams<Prismatic>},
    {"GetJointTranslation", JointValue<Prismatic>},
    {"GetJointSpeed", JointSpeed<Prismatic>},
};

}  // namespace phyjoint_wrap
}  // namespace

int LuaPhyJointClass::luaopen(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<LuaPhyJoint>::CreateClassTable(L);
    frLuaStack(L).RegisterFunction("GetBody", phyjoint_wrap::GetBody, -1);
    return 1;
}

int LuaPhyJointClass::luaopenRevolute(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<LuaPhyJoint_Revolute>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& m : phyjoint_wrap::kRevoluteJointMethods) stack.RegisterFunction(m.name, m.func, -1);
    return 1;
}

int LuaPhyJointClass::luaopenPrismatic(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<LuaPhyJoint_Prismatic>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& m : phyjoint_wrap::kPrismaticJointMethods) stack.RegisterFunction(m.name, m.func, -1);
    return 1;
}
