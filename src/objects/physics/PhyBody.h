// A script body of the shared physics world: one Box2D body, the category
// and friction it gives its fixtures, a smoothed position that follows the
// fixed-step simulation, and an optional list of recent collisions.
//
// The body keeps the behaviour scripts rely on over Box2D 2.4:
// - while its mass is 0 it is a static body; SetDensity makes it dynamic
//   when mass appears and static again when it goes, and a velocity set
//   while it is static is kept here and applied when it turns dynamic;
// - shape makers and ClearShapes leave the mass as it was;
// - EnableRotation(true) restores only an inertia computed while rotation
//   was free, so a body given its mass while fixed stays fixed;
// - a sleeping body stays asleep for a tiny linear velocity or an angular
//   one (which then lapses).
#pragma once
#include <cstdint>

#include <box2d/b2_math.h>
#include <box2d/b2_shape.h>

#include "core/math/Vector4.h"

class b2Body;
class b2Fixture;
class b2Shape;
class b2World;
class SharedPhyWorld;

struct RecentCollision {
    class PhyBody* other;  // null for level geometry (or a body since removed)
    float normalX, normalY;      // from the other body towards this one
    float velocityX, velocityY;  // this body's contact point relative to the other's
};

class PhyBody {
public:
    static constexpr int32_t kMaxRecentCollisions = 12;
    static constexpr float kDefaultFriction = 0.2f;

    PhyBody(SharedPhyWorld* owner, bool fixedRotation, const uint32_t* category);
    ~PhyBody();  // frees the records; the Box2D body belongs to the world
    PhyBody(const PhyBody&) = delete;
    PhyBody& operator=(const PhyBody&) = delete;

    // Recording off, Box2D body destroyed, body null.
    void Detach(b2World* world);
    // Switches the body off and marks it; the world removes it at its next step.
    void Destroy();
    bool IsPendingDestroy() const { return pendingDestroy != 0; }

    // Shapes. A refused shape (bad size, degenerate polygon) adds nothing.
    bool MakeCircle(float radius);
    bool MakeRectangle(float width, float height);
    bool MakePolygon(const Vector4* points, uint32_t count);
    bool MakePolygon(const b2Vec2* points, uint32_t count);
    void ClearShapes();

    // Motion.
    void SetPosition(float x, float y);
    void SetPosition(const Vector4& p) { SetPosition(p.x, p.y); }
    void SetOrientation(float angle);
    void SetVelocity(float x, float y);
    void SetVelocity(const Vector4& v) { SetVelocity(v.x, v.y); }
    void SetAngVelocity(float w);
    Vector4 GetPosition() const;
    Vector4 GetVelocity() const;
    float GetOrientation() const;
    float GetAngVelocity() const;
    void SetLinearDamping(float d);
    void SetAngularDamping(float d);
    float GetLinearDamping() const;
    float GetAngularDamping() const;
    void SetBullet(bool on);
    float IsBullet() const;
    void SetPositionAlsoSmoothed(float x, float y);
    void SetPositionAlsoSmoothed(const Vector4& p) { SetPositionAlsoSmoothed(p.x, p.y); }
    void SetOrientationAlsoSmoothed(float angle);
    Vector4 GetSmoothedPosition() const;
    float GetSmoothedOrientation() const { return smoothedAngle; }
    void SnapshotPrevious();
    void Interpolate(float alpha);

    // Filtering and material.
    void SetFilterCategory(uint32_t bits);
    void SetFilterMask(uint32_t bits);
    void SetFilterExclude(uint32_t bits);
    uint32_t GetFilterCategory() const;  // first fixture's; 0 without fixtures
    uint32_t GetFilterMask() const;
    uint32_t GetFilterExclude() const;
    void SetSensor(bool on);
    bool SetDensity(float density);
    float GetDensity() const;
    void EnableRotation(bool enable);
    void EnableFriction(bool enable);
    void SetPhysicsParams(float friction, float restitution);

    // Script link and collisions.
    void SetUserData(uint32_t* data) { userData = data; }
    uint32_t* GetUserData() const { return userData; }
    void SetCollisionRecording(bool on);
    int32_t GetRecentCollisionCount() const { return recentCollisionCount; }
    const RecentCollision* GetRecentCollision(int32_t index) const;
    void ClearRecentCollisions() { recentCollisionCount = 0; }
    // One contact point: fixture 1 and 2, the world normal from 1 to 2 and
    // the velocity of the point on 2 relative to 1.
    void RecordContact(const b2Fixture* fixture1, const b2Fixture* fixture2, b2Vec2 normal, b2Vec2 velocity);
    // Records naming other no longer name it (it is being freed).
    void ForgetBody(const PhyBody* other);

    // A slot that names this body (a script handle's); the world nulls it
    // when it frees the body.
    void SetHolder(PhyBody** slot) { holder = slot; }
    PhyBody** GetHolder() const { return holder; }

    b2Body* GetBody() const { return body; }
    SharedPhyWorld* GetOwner() const { return owner; }
    bool IsFrictionEnabled() const { return frictionEnabled != 0; }
    float GetFriction() const { return friction; }

private:
    b2Fixture* AddFixture(const b2Shape& shape);
    void ApplyMassData();  // pushes massData/inertia after Box2D recomputed its own
    void SetTransformChecked(b2Vec2 p, float angle, const char* function);

    SharedPhyWorld* owner;
    b2Body* body;
    uint32_t categoryBits;
    float friction;
    uint8_t frictionEnabled;
    uint32_t* userData;
    RecentCollision* recentCollisions;
    int32_t recentCollisionCount;
    float previousX, previousY, previousAngle;
    float smoothedX, smoothedY, smoothedAngle;
    uint8_t pendingDestroy;

    PhyBody** holder = nullptr;
    b2Vec2 keptVelocity{0.0f, 0.0f};  // while static
    float keptAngVelocity = 0.0f;
    b2MassData massData{};            // about the body origin, as last computed
    float inertia = 0.0f;             // about the centre; 0 when computed while fixed
};
