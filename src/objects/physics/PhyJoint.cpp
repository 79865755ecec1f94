/*
 * Wraps one Box2D revolute or prismatic joint. Each constructor stores the wrapper's address in
 * the joint's user data, so PhyJoint::Of can map a library joint back to its wrapper. The setters
 * and getters reach the joint only through the type-checked casts below, so a null or other-typed
 * joint makes setters do nothing and getters report false and 0. The link is broken through
 * Destroy, Detach or the destructor, which either destroy the joint or clear its back-pointer.
 */
#include "objects/physics/PhyJoint.h"

#include <cmath>

#include <box2d/b2_body.h>
#include <box2d/b2_prismatic_joint.h>
#include <box2d/b2_revolute_joint.h>
#include <box2d/b2_world.h>

#include "objects/physics/SharedPhyWorld.h"

namespace {

b2RevoluteJoint* AsRevoluteJoint(b2Joint* j) {
    // The type check before the static_cast lets every public method run on a detached (null)
    // joint without a separate branch.
    return j && j->GetType() == e_revoluteJoint ? static_cast<b2RevoluteJoint*>(j) : nullptr;
}

b2PrismaticJoint* AsPrismaticJoint(b2Joint* j) {
    return j && j->GetType() == e_prismaticJoint ? static_cast<b2PrismaticJoint*>(j) : nullptr;
}

// Equal bounds pass, giving a zero-width range. Infinities are refused even though they are
// ordered, and NaN fails both tests.
bool JointBoundsOk(float lower, float upper) {
    return std::isfinite(lower) && std::isfinite(upper) && lower <= upper;
}

}  // namespace

PhyJoint::PhyJoint(b2World* world, b2Body* body1, b2Body* body2, const b2Vec2& anchor) : joint(nullptr) {
    b2RevoluteJointDef def;
    def.Initialize(body1, body2, anchor);
    // The revolute form always lets the connected bodies collide; only the prismatic constructor
    // takes the flag.
    def.collideConnected = true;
    // Links the library joint back to this wrapper. The destructor and Destroy clear the link, so
    // Of never returns a wrapper that has gone.
    def.userData.pointer = reinterpret_cast<uintptr_t>(this);
    joint = world->CreateJoint(&def);
}

PhyJoint::PhyJoint(b2World* world, b2Body* body1, b2Body* body2, const b2Vec2& anchor, const b2Vec2& axis,
                   bool collideConnected)
    : joint(nullptr) {
    b2PrismaticJointDef def;
    def.Initialize(body1, body2, anchor, axis);
    def.collideConnected = collideConnected;
    def.userData.pointer = reinterpret_cast<uintptr_t>(this);
    joint = world->CreateJoint(&def);
}

PhyJoint::~PhyJoint() {
    // Only the back-pointer is cleared and the library joint stays, so Of on it gives null from
    // then on.
    if (joint) joint->GetUserData().pointer = 0;
}

PhyJoint* PhyJoint::Of(const b2Joint* j) {
    return j ? reinterpret_cast<PhyJoint*>(const_cast<b2Joint*>(j)->GetUserData().pointer) : nullptr;
}

void PhyJoint::Destroy(b2World* world) {
    // A second call, or a call after Detach, returns here.
    if (!joint) return;
    // A joint still attached belongs to a live world (a deleted world
    // detaches its joints first).
    if (world && joint->GetBodyA()->GetWorld() == world)
        world->DestroyJoint(joint);
    else
        joint->GetUserData().pointer = 0;
    // Cleared on both paths, so later getters see no joint.
    joint = nullptr;
}

bool PhyJoint::IsRevolute() const { return AsRevoluteJoint(joint) != nullptr; }
bool PhyJoint::IsPrismatic() const { return AsPrismaticJoint(joint) != nullptr; }

void PhyJoint::SetLimits(bool enable, float lower, float upper) {
    // Box2D ends the process on bounds in the wrong order; NaN would poison
    // the solver. Such bounds are not taken.
    const bool boundsOk = JointBoundsOk(lower, upper);
    // The enable flag is set before the bounds are checked, so it changes even when the bounds are
    // refused. Example: SetLimits(true, 1, 0) enables the limit but keeps the old range.
    if (b2RevoluteJoint* r = AsRevoluteJoint(joint)) {
        r->EnableLimit(enable);
        if (boundsOk) r->SetLimits(lower, upper);
    } else if (b2PrismaticJoint* p = AsPrismaticJoint(joint)) {
        p->EnableLimit(enable);
        if (boundsOk) p->SetLimits(lower, upper);
    }
}

void PhyJoint::GetLimits(bool* enabled, float* lower, float* upper) const {
    bool e = false;
    float lo = 0.0f, hi = 0.0f;
    if (b2RevoluteJoint* r = AsRevoluteJoint(joint)) {
        e = r->IsLimitEnabled();
        lo = r->GetLowerLimit();
        hi = r->GetUpperLimit();
    } else if (b2PrismaticJoint* p = AsPrismaticJoint(joint)) {
        e = p->IsLimitEnabled();
        lo = p->GetLowerLimit();
        hi = p->GetUpperLimit();
    }
    if (enabled) *enabled = e;
    if (lower) *lower = lo;
    if (upper) *upper = hi;
}

void PhyJoint::SetMotor(bool enable, float speed, float maximum) {
    // Speed and maximum are judged separately, so a NaN speed with a finite maximum still updates
    // the maximum.
    const bool speedOk = std::isfinite(speed), maximumOk = std::isfinite(maximum);
    if (b2RevoluteJoint* r = AsRevoluteJoint(joint)) {
        r->EnableMotor(enable);
        if (speedOk) r->SetMotorSpeed(speed);
        if (maximumOk) r->SetMaxMotorTorque(maximum);
    } else if (b2PrismaticJoint* p = AsPrismaticJoint(joint)) {
        p->EnableMotor(enable);
        if (speedOk) p->SetMotorSpeed(speed);
        if (maximumOk) p->SetMaxMotorForce(maximum);
    }
}

void PhyJoint::GetMotor(bool* enabled, float* speed, float* applied) const {
    // The library scales the motor impulse of the last step by this inverse step. The result is a
    // torque or force only for a step of kFixedStep.
    constexpr float kInverseStep = 1.0f / SharedPhyWorld::kFixedStep;
    bool e = false;
    float s = 0.0f, a = 0.0f;
    if (b2RevoluteJoint* r = AsRevoluteJoint(joint)) {
        e = r->IsMotorEnabled();
        s = r->GetMotorSpeed();
        a = r->GetMotorTorque(kInverseStep);
    } else if (b2PrismaticJoint* p = AsPrismaticJoint(joint)) {
        e = p->IsMotorEnabled();
        s = p->GetMotorSpeed();
        a = p->GetMotorForce(kInverseStep);
    }
    if (enabled) *enabled = e;
    if (speed) *speed = s;
    if (applied) *applied = a;
}

float PhyJoint::GetValue() const {
    if (b2RevoluteJoint* r = AsRevoluteJoint(joint)) return r->GetJointAngle();
    if (b2PrismaticJoint* p = AsPrismaticJoint(joint)) return p->GetJointTranslation();
    // No joint, or a joint of another type.
    return 0.0f;
}

float PhyJoint::GetSpeed() const {
    if (b2RevoluteJoint* r = AsRevoluteJoint(joint)) return r->GetJointSpeed();
    if (b2PrismaticJoint* p = AsPrismaticJoint(joint)) return p->GetJointSpeed();
    return 0.0f;
}

PhyBody* PhyJoint::GetBodyUserData(uint32_t index) const {
    if (!joint) return nullptr;
    // Index 0 gives body A; any other index, such as 1 or 7, gives body B. A body whose user data
    // was never set reads as null.
    b2Body* b = index == 0 ? joint->GetBodyA() : joint->GetBodyB();
    return reinterpret_cast<PhyBody*>(b->GetUserData().pointer);
}
