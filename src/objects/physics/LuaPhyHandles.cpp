/*
 * Implements the native physics handles and the one global forget hook. A body links both ways:
 * its user data points at the handle's objectId, and its holder points at the handle's phyBody
 * slot. Destroying or freeing the handle clears that holder, so the world never writes into a
 * freed handle. A joint handle keeps its wrapper pointer and either destroys it through the world
 * or deletes it when freed. Each destructor ends by calling Forget so that the script side empties
 * its box.
 */
#include "objects/physics/LuaPhyHandles.h"

#include "objects/physics/PhyBody.h"
#include "objects/physics/PhyJoint.h"
#include "objects/physics/SharedPhyWorld.h"

namespace {
LuaPhyHandles::ForgetHook g_phyForgetHook = nullptr;
}  // namespace

void LuaPhyHandles::SetForgetHook(ForgetHook hook) { g_phyForgetHook = hook; }

void LuaPhyHandles::Forget(void* handle) {
    if (g_phyForgetHook && handle) g_phyForgetHook(handle);
}

LuaPhyBody::~LuaPhyBody() {
    if (phyBody) {
        // Both links point into this handle, so they must be cleared before its memory is freed.
        phyBody->SetHolder(nullptr);
        phyBody->SetUserData(nullptr);
    }
    LuaPhyHandles::Forget(this);
}

void LuaPhyBody::CreateBody(SharedPhyWorld* world, bool fixedRotation, const uint32_t* category) {
    if (phyBody || !world) return;
    phyBody = world->CreateBody(fixedRotation, category);
    phyBody->SetUserData(&objectId);
    phyBody->SetHolder(&phyBody);
}

void LuaPhyBody::DestroyBody(SharedPhyWorld* world) {
    (void)world;
    if (!phyBody) return;
    phyBody->Destroy();
    // The handle is freed next; the world must not write to it when it
    // frees the body.
    phyBody->SetHolder(nullptr);
    phyBody = nullptr;
}

LuaPhyJoint::~LuaPhyJoint() {
    // After DestroyJoint the pointer is null, so nothing is deleted twice.
    delete joint;
    LuaPhyHandles::Forget(this);
}

void LuaPhyJoint::DestroyJoint(SharedPhyWorld* world) {
    if (!joint || !world) return;
    world->DestroyJoint(joint);
    joint = nullptr;
}

bool LuaPhyJoint_Revolute::CreateJoint(SharedPhyWorld* world, PhyBody* a, PhyBody* b, const b2Vec2& anchor) {
    // A handle that already holds a joint keeps it and reports false.
    if (joint || !world) return false;
    joint = world->CreateRevoluteJoint(a, b, anchor);
    return joint != nullptr;
}

bool LuaPhyJoint_Prismatic::CreateJoint(SharedPhyWorld* world, PhyBody* a, PhyBody* b, const b2Vec2& anchor,
                                        const b2Vec2& axis, bool collideConnected) {
    if (joint || !world) return false;
    joint = world->CreatePrismaticJoint(a, b, anchor, axis, collideConnected);
    return joint != nullptr;
}
