// LuaLib game and effect objects: the game objects the current world's
// manager makes and destroys (2D and 3D objects, bloom models, 2D texture
// trails), the 3D texture trails taken from and given back to their pool,
// and the accelerometers and snowfields a script owns from their create to
// their destroy function. Every object reaches the scripts with identity:
// a script holding its box gets the same box again.
#include <cstdint>

#include "luabind/LuaArg.h"
#include "luabind/LuaClass.h"
#include "lualib/LuaLibFunctions.h"
#include "lualib/world/LuaWorld.h"
#include "objects/core/LuaGameObjectClass.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/helpers/LuaAccelerometersClass.h"
#include "objects/helpers/LuaSnowfieldClass.h"
#include "objects/model3d/LuaGameObject3DClass.h"
#include "objects/model3d/LuaGameObjectBloomModelClass.h"
#include "objects/obj2d/LuaGameObject2DClass.h"
#include "objects/trails/LuaTextureTrail2DClass.h"
#include "objects/trails/LuaTextureTrail3DClass.h"
#include "script/frLua.h"

namespace {

constexpr int32_t kKindObject2D = 2;
constexpr int32_t kKindObject3D = 3;
constexpr int32_t kKindTrail2D = 7;
constexpr int32_t kKindBloomModel = 8;

LuaGameObjectManager* CurrentManager() {
    LuaWorld* world = LuaWorld::GetCurrent();
    return world ? world->GetObjectManager() : nullptr;
}

// A new object of the kind from the current world's manager; null without
// a world or when the manager cannot make one.
LuaGameObject* CreateOfKind(int32_t kind, int32_t owner, bool mirrored, bool delayCreation) {
    LuaGameObjectManager* manager = CurrentManager();
    return manager ? manager->Create(kind, owner, mirrored, delayCreation) : nullptr;
}

// Owner (argument 1), mirrored (2) and, when given, delay creation (3).
struct CreationArgs {
    int32_t owner;
    bool mirrored;
    bool delayCreation;
};

CreationArgs ReadCreationArgs(lua_State* L) {
    const int top = lua_gettop(L);
    return {LuaArg(L, 1).Integer(), LuaArg(L, 2).Boolean(), top >= 3 && LuaArg(L, 3).Boolean()};
}

int CreateGameObject2D(lua_State* L) {
    const CreationArgs args = ReadCreationArgs(L);
    if (args.delayCreation && !args.mirrored)
        return frLua::RaiseError(
            L, "LuaLib.CreateGameObject2D: can't delay creation message on a non-mirrored object.");
    LuaGameObject* object = CreateOfKind(kKindObject2D, args.owner, args.mirrored, args.delayCreation);
    LuaClass<LuaGameObject2D>::PushObject(L, static_cast<LuaGameObject2D*>(object));
    return 1;
}

// The fourth argument sets or clears frustum clipping; a fifth is read and
// not used.
int CreateGameObject3D(lua_State* L) {
    const CreationArgs args = ReadCreationArgs(L);
    const int top = lua_gettop(L);
    const bool clipping = top >= 4 && LuaArg(L, 4).Boolean();
    if (top >= 5) (void)LuaArg(L, 5).Boolean();
    if (args.delayCreation && !args.mirrored)
        return frLua::RaiseError(
            L, "LuaLib.CreateGameObject3D: can't delay creation message on a non-mirrored object.");
    auto* object = static_cast<LuaGameObject3D*>(
        CreateOfKind(kKindObject3D, args.owner, args.mirrored, args.delayCreation));
    if (object) {
        if (clipping)
            object->objectFlags |= LuaGameObject3D::kFrustumClipping;
        else
            object->objectFlags &= ~uint32_t(LuaGameObject3D::kFrustumClipping);
    }
    LuaClass<LuaGameObject3D>::PushObject(L, object);
    return 1;
}

int CreateTextureTrail2D(lua_State* L) {
    LuaGameObject* object = CreateOfKind(kKindTrail2D, LuaArg(L, 1).Integer(), LuaArg(L, 2).Boolean(), false);
    LuaClass<LuaTextureTrail2D>::PushObject(L, static_cast<LuaTextureTrail2D*>(object));
    return 1;
}

// Owner 1, not mirrored; the argument drives the model's bloom alpha.
int CreateGameObjectBloomModel(lua_State* L) {
    auto* object = static_cast<LuaGameObjectBloomModel*>(CreateOfKind(kKindBloomModel, 1, false, false));
    if (object) object->alphaParam = LuaArg(L, 1).Boolean() ? 1 : 0;
    LuaClass<LuaGameObjectBloomModel>::PushObject(L, object);
    return 1;
}

// Only game objects are taken; a box whose object the manager has already
// forgotten, an object already being destroyed, or no current world returns
// quietly.
int DestroyGameObject(lua_State* L) {
    if (!LuaClass<LuaGameObject>::IsInstance(L, 1)) return frLua::RaiseError(L, "Expected LuaGameObject");
    LuaGameObject* object = LuaClass<LuaGameObject>::GetPtr(L, 1);
    if (!object) return 0;
    if (object->flags & LuaGameObject::kCreateMsgsPending)
        return frLua::RaiseError(L, "DestroyGameObject called when waiting for SendCreateMsgs.");
    LuaGameObjectManager* manager = CurrentManager();
    if (!manager || (object->flags & LuaGameObject::kDestroyRequested)) return 0;
    object->flags |= LuaGameObject::kDestroyRequested;
    manager->Destroy(object);
    return 0;
}

// A helper object (accelerometers, a snowfield) made by its class's Create;
// nil when out of memory.
template <class T, T* (*Create)()>
int CreateHelper(lua_State* L) {
    LuaClass<T>::PushObject(L, Create());
    return 1;
}

// Forgets the object's boxes (later calls through them do nothing), then
// frees it. Anything else, a box already emptied included, is a type error.
template <class T, void (*Destroy)(lua_State*, T*)>
int DestroyHelper(lua_State* L) {
    T* object = LuaClass<T>::GetPtr(L, 1);
    if (!object) {
        LuaArg::TypeError(L, 1, LuaClassPolicy<T>::kName);
        return 0;
    }
    Destroy(L, object);
    return 0;
}

// A pooled trail on the current world's manager; the fake trail when the
// pool is empty; nil without a world.
int CreateTextureTrail3D(lua_State* L) {
    LuaGameObjectManager* manager = CurrentManager();
    if (!manager) {
        lua_pushnil(L);
        return 1;
    }
    if (LuaTextureTrail3D* record = LuaTextureTrail3D::Create(manager))
        LuaClass<LuaTextureTrail3D>::PushObject(L, record);
    else
        LuaClass<LuaFakeTextureTrail3D>::PushObject(L, LuaFakeTextureTrail3D::Get());
    return 1;
}

// Only a "LuaTextureTrail3D" instance goes back to the pool; anything else,
// the fake trail included, is ignored.
int DestroyTextureTrail3D(lua_State* L) {
    if (LuaTextureTrail3D* record = LuaClass<LuaTextureTrail3D>::GetPtr(L, 1)) LuaTextureTrail3D::Release(record);
    return 0;
}

const LuaLibFunction kFunctions[] = {
    {"CreateGameObject2D", &CreateGameObject2D},
    {"CreateGameObject3D", &CreateGameObject3D},
    {"CreateTextureTrail2D", &CreateTextureTrail2D},
    {"CreateGameObjectBloomModel", &CreateGameObjectBloomModel},
    {"DestroyGameObject", &DestroyGameObject},
    {"CreateAccelerometers", &CreateHelper<LuaAccelerometers, &LuaAccelerometersClass::Create>},
    {"DestroyAccelerometers", &DestroyHelper<LuaAccelerometers, &LuaAccelerometersClass::Destroy>},
    {"CreateSnowfield", &CreateHelper<LuaSnowfield, &LuaSnowfieldClass::Create>},
    {"DestroySnowfield", &DestroyHelper<LuaSnowfield, &LuaSnowfieldClass::Destroy>},
    {"CreateTextureTrail3D", &CreateTextureTrail3D},
    {"DestroyTextureTrail3D", &DestroyTextureTrail3D},
};

}  // namespace

extern const LuaLibFunctionList kLuaLibObjectFunctions = LuaLibFunctionList::Of(kFunctions);
