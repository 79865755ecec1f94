// A joint of the shared physics world: a hinge (revolute) or a slider
// (prismatic) between two library bodies, one of which may be the world's
// ground body. The wrapper holds the library joint until the world destroys
// it; when Box2D destroys the joint with one of its bodies, or the world is
// deleted, the pointer becomes null and the wrapper does nothing from then
// on (its getters give false and 0).
#pragma once
#include <cstdint>

#include <box2d/b2_math.h>

class b2Body;
class b2Joint;
class b2World;
class PhyBody;

// What the world needs of a joint wrapper to take it down.
class PhyJointHolder {
public:
    // The library world destroys the joint; the pointer becomes null.
    virtual void Destroy(b2World* world) = 0;
    virtual ~PhyJointHolder() = default;
};

class PhyJoint : public PhyJointHolder {
public:
    // A revolute joint around the world anchor; the two bodies may collide.
    // The bodies must differ (SharedPhyWorld checks).
    PhyJoint(b2World* world, b2Body* body1, b2Body* body2, const b2Vec2& anchor);
    // A prismatic joint through the world anchor along the world axis, as
    // given (the library normalises it).
    PhyJoint(b2World* world, b2Body* body1, b2Body* body2, const b2Vec2& anchor, const b2Vec2& axis,
             bool collideConnected);
    // A joint still attached no longer names this wrapper; it stays in the
    // library world.
    ~PhyJoint() override;
    PhyJoint(const PhyJoint&) = delete;
    PhyJoint& operator=(const PhyJoint&) = delete;

    // Only destroys the joint when it belongs to that world.
    void Destroy(b2World* world) override;

    // Limits are angles (revolute) or translations (prismatic). Bounds that
    // are not finite or whose lower is above the upper are not taken (the
    // old ones stay); the enable flag applies either way.
    void SetLimits(bool enable, float lower, float upper);
    void GetLimits(bool* enabled, float* lower, float* upper) const;
    // The maximum is a torque (revolute) or a force (prismatic). A speed or
    // maximum that is not finite is not taken; the enable flag applies.
    void SetMotor(bool enable, float speed, float maximum);
    // The third value is the torque or force the motor applied in the last
    // fixed step, not the maximum.
    void GetMotor(bool* enabled, float* speed, float* applied) const;
    // The joint angle or translation.
    float GetValue() const;
    // The joint's angular or translation speed.
    float GetSpeed() const;
    // The script body of library body 1 (index 0) or 2 (otherwise); null
    // for the ground body or without a joint.
    PhyBody* GetBodyUserData(uint32_t index) const;

    b2Joint* GetJoint() const { return joint; }
    bool IsRevolute() const;
    bool IsPrismatic() const;
    // The library joint is gone (destroyed with a body or with the world).
    void Detach() { joint = nullptr; }
    // The wrapper named by a library joint's user data (null when none).
    static PhyJoint* Of(const b2Joint* joint);

private:
    b2Joint* joint;
};
