/*
 * Wraps one Box2D body for scripts. Most setters check their input, report a refusal through
 * phy::ReportRefused, and then change either the Box2D body or, while it is static or detached,
 * fields kept here. Shape makers attach fixtures that each carry a PhyFixtureData side record.
 * That record holds this wrapper, the filter bits and the sensor flag, and the contact listener
 * reads it. SetDensity computes the mass itself and stores it in massData and inertia;
 * ApplyMassData pushes it back after Box2D calls that recompute mass. The smoothed pose needs
 * SnapshotPrevious before each step and Interpolate after it.
 */
#include "objects/physics/PhyBody.h"

#include <algorithm>

#include <box2d/b2_body.h>
#include <box2d/b2_circle_shape.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_polygon_shape.h>
#include <box2d/b2_world.h>

#include "objects/physics/PhyFilter.h"
#include "objects/physics/PhyLimits.h"
#include "objects/physics/SharedPhyWorld.h"

namespace {

PhyFixtureData* Side(const b2Fixture* f) { return PhyFixtureData::Of(f); }

// The v > 0 test refuses 0 and negatives whatever InRange does at its lower bound; the upper limit
// is phy::kMaxShapeExtent.
bool SizeOk(float v) { return v > 0.0f && phy::InRange(v, 0.0f, phy::kMaxShapeExtent); }

}  // namespace

// A null category gives category 1. The body starts static because it has neither fixtures nor
// mass; SetDensity turns it dynamic once mass appears.
PhyBody::PhyBody(SharedPhyWorld* owner_, bool fixedRotation, const uint32_t* category)
    : owner(owner_), body(nullptr), categoryBits(category ? *category : 1u), friction(0.0f), frictionEnabled(1),
      userData(nullptr), recentCollisions(nullptr), recentCollisionCount(0), previousX(0), previousY(0),
      previousAngle(0), smoothedX(0), smoothedY(0), smoothedAngle(0), pendingDestroy(0) {
    b2BodyDef def;
    def.type = b2_staticBody;  // no mass yet
    def.fixedRotation = fixedRotation;
    def.allowSleep = true;
    // Box2D's user data points back to this wrapper, so code holding only the b2Body can reach it.
    def.userData.pointer = reinterpret_cast<uintptr_t>(this);
    body = owner->GetWorld()->CreateBody(&def);
    // The stored friction starts at the same 0.2 that new fixtures get from b2FixtureDef, so
    // EnableFriction(true) restores that value until SetPhysicsParams changes it.
    friction = kDefaultFriction;
}

PhyBody::~PhyBody() { delete[] recentCollisions; }

void PhyBody::Detach(b2World* world) {
    // Recording is switched off first, so the collision array is freed before the body goes. Once
    // body is null, every other method returns early or reports defaults.
    SetCollisionRecording(false);
    if (body) world->DestroyBody(body);  // the destruction listener frees the side records
    body = nullptr;
}

// Leaves the wrapper alive but inert: category 0, no user data, density 0 (so the body turns
// static and its velocity is kept), recording off and no fixtures. Density is cleared before
// ClearShapes, so the massData that ClearShapes puts back is already empty.
void PhyBody::Destroy() {
    SetFilterCategory(0);
    SetUserData(nullptr);
    SetDensity(0.0f);
    SetCollisionRecording(false);
    ClearShapes();
    pendingDestroy = 1;
}

// ---- shapes

b2Fixture* PhyBody::AddFixture(const b2Shape& shape) {
    // Without a Box2D body (after Detach) nothing is created and the maker returns false.
    if (!body) return nullptr;
    // The side record lives on the heap and is reached through the fixture; ClearShapes or the
    // destruction listener deletes it. It takes the current category, so shapes added after
    // SetFilterCategory carry it too.
    auto* side = new PhyFixtureData();
    side->body = this;
    side->filter.categoryBits = categoryBits;
    b2FixtureDef def;  // friction 0.2, restitution 0, density 0
    def.shape = &shape;
    def.userData.pointer = reinterpret_cast<uintptr_t>(side);
    // With density 0, Box2D does not recompute mass here, so the new shape adds no mass until
    // SetDensity is called again.
    return body->CreateFixture(&def);
}

bool PhyBody::MakeCircle(float radius) {
    if (!SizeOk(radius)) {
        phy::ReportRefused("PhyBody::MakeCircle", "radius out of range");
        return false;
    }
    b2CircleShape circle;
    circle.m_radius = radius;
    return AddFixture(circle) != nullptr;
}

bool PhyBody::MakeRectangle(float width, float height) {
    // Example: width 2 and height 1 give hx 1, hy 0.5 and the corners (-1,-0.5), (1,-0.5),
    // (1,0.5), (-1,0.5).
    const float hx = width * 0.5f, hy = height * 0.5f;
    const b2Vec2 corners[4] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
    b2Vec2 hull[b2_maxPolygonVertices];
    int32_t n;
    // The corners go through the same CheckPolygon test as MakePolygon, so a box too thin to form
    // a valid hull is refused even when both sizes pass SizeOk. The hull it writes is unused,
    // because SetAsBox builds the shape.
    if (!SizeOk(width) || !SizeOk(height) || !phy::CheckPolygon(corners, 4, hull, &n)) {
        phy::ReportRefused("PhyBody::MakeRectangle", "size out of range or too small");
        return false;
    }
    b2PolygonShape box;
    box.SetAsBox(hx, hy);
    return AddFixture(box) != nullptr;
}

bool PhyBody::MakePolygon(const b2Vec2* points, uint32_t count) {
    b2Vec2 hull[b2_maxPolygonVertices];
    int32_t n;
    // CheckPolygon writes the convex hull into hull and its vertex count into n; the shape is
    // built from that hull, not from the points as given.
    if (!phy::CheckPolygon(points, count, hull, &n)) {
        phy::ReportRefused("PhyBody::MakePolygon", "not 3 to 8 points in range spanning a convex area");
        return false;
    }
    b2PolygonShape polygon;
    polygon.Set(hull, n);
    return AddFixture(polygon) != nullptr;
}

bool PhyBody::MakePolygon(const Vector4* points, uint32_t count) {
    b2Vec2 ps[b2_maxPolygonVertices];
    // A null array, or more points than ps can hold, is passed on as a null b2Vec2 array, which
    // hands the case to the other overload's check and message.
    if (!points || count > b2_maxPolygonVertices) return MakePolygon(static_cast<const b2Vec2*>(nullptr), count);
    // Only x and y of each Vector4 are read.
    for (uint32_t i = 0; i < count; ++i) ps[i].Set(points[i].x, points[i].y);
    return MakePolygon(ps, count);
}

void PhyBody::ClearShapes() {
    if (!body) return;
    // Box2D recomputes the mass as each fixture goes; with the densities at
    // 0 that cannot fail, and the mass the body had is put back afterwards.
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) f->SetDensity(0.0f);
    // Each side record is deleted here, before DestroyFixture frees the fixture, because the
    // destruction listener is called only for fixtures destroyed along with their body.
    while (b2Fixture* f = body->GetFixtureList()) {
        delete Side(f);
        body->DestroyFixture(f);
    }
    ApplyMassData();
}

// ---- mass

void PhyBody::ApplyMassData() {
    // Only a dynamic body carries mass in Box2D, so a static body is left alone.
    if (!body || body->GetType() != b2_dynamicBody) return;
    b2MassData md = massData;
    // With inertia 0, the rotational inertia passed is 0, so the body gets none. Otherwise
    // massData.I, taken about the body origin, is passed, and Box2D's SetMassData shifts it to the
    // centre of mass itself.
    if (inertia <= 0.0f) md.I = 0.0f;
    body->SetMassData(&md);
}

bool PhyBody::SetDensity(float density) {
    if (!phy::InRange(density, 0.0f, 3.0e38f)) {
        phy::ReportRefused("PhyBody::SetDensity", "negative or not finite");
        return false;
    }
    if (!body) return false;
    // The mass the fixtures will give, summed as Box2D sums it, checked
    // before Box2D sees it.
    float mass = 0.0f, I = 0.0f;
    b2Vec2 center(0.0f, 0.0f);
    // Density 0 skips the sum and leaves mass 0, which takes the static branch below. Example: one
    // circle of radius 1 at the origin with density 1 gives mass π and I = π/2 about the origin.
    if (density > 0.0f)
        for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
            b2MassData md;
            f->GetShape()->ComputeMass(&md, density);
            mass += md.mass;
            center += md.mass * md.center;
            I += md.I;
        }
    const bool fixed = body->IsFixedRotation();
    float centred = 0.0f;
    if (mass > 0.0f) {
        center *= 1.0f / mass;
        centred = I - mass * b2Dot(center, center);
        // centred must exceed a hundred-thousandth of I. So a body whose mass sits almost entirely
        // far from its origin, where centred is a tiny difference of large numbers, is refused
        // rather than given an inertia whose inverse blows up.
        const bool ok = std::isfinite(mass) && std::isfinite(1.0f / mass) && center.IsValid() &&
                        std::isfinite(I) && I > 0.0f && centred > I * 1.0e-5f && std::isfinite(1.0f / centred);
        if (!ok) {
            phy::ReportRefused("PhyBody::SetDensity", "the mass or inertia would not be finite and positive");
            return false;
        }
    }
    // Densities are written only after the check passes, so a refused call leaves the fixtures and
    // the stored mass as they were.
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) f->SetDensity(density);
    if (mass > 0.0f) {
        massData.mass = mass;
        massData.center = center;
        massData.I = I;
        // Inertia 0 here makes ApplyMassData pass no rotational inertia and makes
        // EnableRotation(true) do nothing.
        inertia = fixed ? 0.0f : centred;
        if (body->GetType() != b2_dynamicBody) {
            // The type is switched before the kept velocities are applied, because Box2D ignores a
            // velocity set on a static body. Switching also makes Box2D recompute mass from the
            // fixtures, which ApplyMassData then overrides with the stored values.
            body->SetType(b2_dynamicBody);
            body->SetLinearVelocity(keptVelocity);
            body->SetAngularVelocity(keptAngVelocity);
            keptVelocity.SetZero();
            keptAngVelocity = 0.0f;
        }
        ApplyMassData();
    } else {
        if (body->GetType() == b2_dynamicBody) {
            // The velocities are read before SetType, since Box2D zeroes them when a body turns
            // static; they are applied again when mass reappears.
            keptVelocity = body->GetLinearVelocity();
            keptAngVelocity = body->GetAngularVelocity();
            body->SetType(b2_staticBody);
        }
        massData = b2MassData{};
        inertia = 0.0f;
    }
    return true;
}

float PhyBody::GetDensity() const {
    // SetDensity writes every fixture alike, so the first one stands for the body; no fixtures
    // gives 0.
    const b2Fixture* f = body ? body->GetFixtureList() : nullptr;
    return f ? f->GetDensity() : 0.0f;
}

void PhyBody::EnableRotation(bool enable) {
    if (!body) return;
    if (!enable) {
        // SetFixedRotation makes Box2D recompute mass from the fixtures, so ApplyMassData follows
        // to restore the stored mass. The kept angular velocity is cleared too, so a later switch
        // to dynamic does not spin the body.
        body->SetFixedRotation(true);
        keptAngVelocity = 0.0f;
        body->SetAngularVelocity(0.0f);
        ApplyMassData();
    } else if (inertia > 0.0f) {
        body->SetFixedRotation(false);
        ApplyMassData();
    }
}

// ---- motion

void PhyBody::SetTransformChecked(b2Vec2 p, float angle, const char* function) {
    // Any component out of range refuses the whole move, so the body is never moved along one axis
    // only.
    if (!phy::InSymmetric(p.x, phy::kMaxCoordinate) || !phy::InSymmetric(p.y, phy::kMaxCoordinate) ||
        !phy::InSymmetric(angle, phy::kMaxAngle)) {
        phy::ReportRefused(function, "position or angle out of range");
        return;
    }
    if (body) body->SetTransform(p, angle);
}

void PhyBody::SetPosition(float x, float y) {
    // The current angle is kept, so only the position changes. Without a body nothing happens and
    // nothing is reported.
    if (body) SetTransformChecked(b2Vec2(x, y), body->GetAngle(), "PhyBody::SetPosition");
}

void PhyBody::SetOrientation(float angle) {
    if (body) SetTransformChecked(body->GetPosition(), angle, "PhyBody::SetOrientation");
}

void PhyBody::SetVelocity(float x, float y) {
    if (!phy::InSymmetric(x, phy::kMaxSpeed) || !phy::InSymmetric(y, phy::kMaxSpeed)) {
        phy::ReportRefused("PhyBody::SetVelocity", "out of range");
        return;
    }
    if (!body) return;
    if (body->GetType() != b2_dynamicBody) {
        // A static body keeps the velocity here; GetVelocity reports it meanwhile, and SetDensity
        // applies it when the body turns dynamic.
        keptVelocity.Set(x, y);
        return;
    }
    // Box2D wakes a body for any velocity; a sleeping body stays asleep
    // (and the tiny velocity lapses) unless it is clearly moving.
    const bool wasAwake = body->IsAwake();
    body->SetLinearVelocity(b2Vec2(x, y));
    // Example: x = 0.0001 and y = 0 give 1e-8, at the limit, so a sleeping body is put back to
    // sleep and Box2D clears the velocity. x = 0.001 gives 1e-6, and the body stays awake.
    if (!wasAwake && std::max(x * x, y * y) <= 1.0e-8f) body->SetAwake(false);
}

void PhyBody::SetAngVelocity(float w) {
    if (!phy::InSymmetric(w, phy::kMaxSpeed)) {
        phy::ReportRefused("PhyBody::SetAngVelocity", "out of range");
        return;
    }
    if (!body) return;
    if (body->GetType() != b2_dynamicBody) {
        keptAngVelocity = w;
        return;
    }
    const bool wasAwake = body->IsAwake();
    body->SetAngularVelocity(w);
    if (!wasAwake) body->SetAwake(false);
}

Vector4 PhyBody::GetPosition() const {
    if (!body) return Vector4();
    const b2Vec2 p = body->GetPosition();
    return Vector4(p.x, p.y, 0.0f);
}

Vector4 PhyBody::GetVelocity() const {
    if (!body) return Vector4();
    // A static body reports the velocity kept for it, matching what SetVelocity stored.
    const b2Vec2 v = body->GetType() == b2_dynamicBody ? body->GetLinearVelocity() : keptVelocity;
    return Vector4(v.x, v.y, 0.0f);
}

float PhyBody::GetOrientation() const { return body ? body->GetAngle() : 0.0f; }

float PhyBody::GetAngVelocity() const {
    if (!body) return 0.0f;
    return body->GetType() == b2_dynamicBody ? body->GetAngularVelocity() : keptAngVelocity;
}

void PhyBody::SetLinearDamping(float d) {
    if (!phy::InRange(d, 0.0f, phy::kMaxMaterial)) {
        phy::ReportRefused("PhyBody::SetLinearDamping", "negative, too large or not finite");
        return;
    }
    if (body) body->SetLinearDamping(d);
}

void PhyBody::SetAngularDamping(float d) {
    if (!phy::InRange(d, 0.0f, phy::kMaxMaterial)) {
        phy::ReportRefused("PhyBody::SetAngularDamping", "negative, too large or not finite");
        return;
    }
    if (body) body->SetAngularDamping(d);
}

float PhyBody::GetLinearDamping() const { return body ? body->GetLinearDamping() : 0.0f; }
float PhyBody::GetAngularDamping() const { return body ? body->GetAngularDamping() : 0.0f; }

void PhyBody::SetBullet(bool on) {
    if (body) body->SetBullet(on);
}

float PhyBody::IsBullet() const { return body && body->IsBullet() ? 1.0f : 0.0f; }

void PhyBody::SetPositionAlsoSmoothed(float x, float y) {
    SetPosition(x, y);
    if (!body) return;
    // The position is read back from the body rather than taken from x and y. A refused move then
    // leaves the previous and smoothed values where the body actually is, and Interpolate starts
    // from there without a jump.
    const b2Vec2 p = body->GetPosition();
    previousX = smoothedX = p.x;
    previousY = smoothedY = p.y;
}

void PhyBody::SetOrientationAlsoSmoothed(float angle) {
    SetOrientation(angle);
    if (body) previousAngle = smoothedAngle = body->GetAngle();
}

Vector4 PhyBody::GetSmoothedPosition() const { return Vector4(smoothedX, smoothedY, 0.0f); }

// Call this before each fixed step, so Interpolate can blend from the pose before the step to the
// pose after it.
void PhyBody::SnapshotPrevious() {
    if (!body) return;
    const b2Vec2 p = body->GetPosition();
    previousX = p.x;
    previousY = p.y;
    previousAngle = body->GetAngle();
}

void PhyBody::Interpolate(float alpha) {
    if (!body) return;
    const b2Vec2 p = body->GetPosition();
    // alpha 0 gives the previous pose and 1 the current one; for example, previousX 0, current 10
    // and alpha 0.25 give 2.5. The angle is blended linearly in the same way.
    smoothedX = previousX + (p.x - previousX) * alpha;
    smoothedY = previousY + (p.y - previousY) * alpha;
    smoothedAngle = previousAngle + (body->GetAngle() - previousAngle) * alpha;
}

// ---- filtering and material

void PhyBody::SetFilterCategory(uint32_t bits) {
    // The category is stored even without a body, so fixtures made later take it in AddFixture.
    categoryBits = bits;
    if (!body) return;
    // Existing fixtures get the default friction scaled by the world's factor for the new
    // category; the stored friction field is not changed.
    const float scaled = kDefaultFriction * owner->FrictionScaleFor(bits);
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        Side(f)->filter.categoryBits = bits;
        f->SetFriction(scaled);
        // Refilter makes Box2D check this fixture's existing contacts against the new bits again.
        f->Refilter();
    }
}

void PhyBody::SetFilterMask(uint32_t bits) {
    if (!body) return;
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        // The mask and exclude bits live only in the side records of existing fixtures, not in the
        // wrapper, so shapes made afterwards do not get them.
        Side(f)->filter.maskBits = bits;
        f->Refilter();
    }
}

void PhyBody::SetFilterExclude(uint32_t bits) {
    if (!body) return;
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        Side(f)->filter.excludeBits = bits;
        f->Refilter();
    }
}

// The setters write every fixture alike, so the first fixture's record stands for the whole body.
uint32_t PhyBody::GetFilterCategory() const {
    const b2Fixture* f = body ? body->GetFixtureList() : nullptr;
    return f ? Side(f)->filter.categoryBits : 0;
}

uint32_t PhyBody::GetFilterMask() const {
    const b2Fixture* f = body ? body->GetFixtureList() : nullptr;
    return f ? Side(f)->filter.maskBits : 0;
}

uint32_t PhyBody::GetFilterExclude() const {
    const b2Fixture* f = body ? body->GetFixtureList() : nullptr;
    return f ? Side(f)->filter.excludeBits : 0;
}

void PhyBody::SetSensor(bool on) {
    b2Fixture* first = body ? body->GetFixtureList() : nullptr;
    // The first fixture's flag stands for all, because the loop below writes every fixture; an
    // unchanged flag returns at once. PreSolve reads this flag to switch the contact off.
    if (!first || Side(first)->sensor == on) return;
    for (b2Fixture* f = first; f; f = f->GetNext()) Side(f)->sensor = on;
}

void PhyBody::EnableFriction(bool enable) {
    // Only a change of state does anything. Switching off writes 0 to every fixture without losing
    // the stored friction, and switching on restores it.
    if ((frictionEnabled != 0) == enable) return;
    frictionEnabled = enable ? 1 : 0;
    if (!body) return;
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) f->SetFriction(enable ? friction : 0.0f);
}

void PhyBody::SetPhysicsParams(float friction_, float restitution) {
    if (!phy::InRange(friction_, 0.0f, phy::kMaxMaterial) || !phy::InRange(restitution, 0.0f, phy::kMaxMaterial)) {
        phy::ReportRefused("PhyBody::SetPhysicsParams", "negative, too large or not finite");
        return;
    }
    // Friction is stored for EnableFriction; restitution is written only to the fixtures.
    friction = friction_;
    if (!body) return;
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        f->SetFriction(friction_);
        f->SetRestitution(restitution);
    }
}

// ---- recent collisions

void PhyBody::SetCollisionRecording(bool on) {
    if (on && !recentCollisions) {
        // The array is zero-initialised and allocated once when recording starts. Turning
        // recording off frees it and zeroes the count, so GetRecentCollision then returns null.
        recentCollisions = new RecentCollision[kMaxRecentCollisions]();
        recentCollisionCount = 0;
    } else if (!on && recentCollisions) {
        delete[] recentCollisions;
        recentCollisions = nullptr;
        recentCollisionCount = 0;
    }
}

const RecentCollision* PhyBody::GetRecentCollision(int32_t index) const {
    if (!recentCollisions || index < 0 || index >= recentCollisionCount) return nullptr;
    return &recentCollisions[index];
}

void PhyBody::RecordContact(const b2Fixture* fixture1, const b2Fixture* fixture2, b2Vec2 normal, b2Vec2 velocity) {
    if (!recentCollisions) return;
    const PhyFixtureData* d1 = Side(fixture1);
    const PhyFixtureData* d2 = Side(fixture2);
    PhyBody* p1 = d1 ? d1->body : nullptr;
    PhyBody* p2 = d2 ? d2->body : nullptr;
    PhyBody* other = p1;
    // The normal points from fixture 1 towards fixture 2. When this body owns fixture 1, the other
    // is fixture 2's body, and normal and velocity are negated. So a record always has the normal
    // pointing from the other body to this one, and this body's velocity relative to the other's.
    if (p1 == this) {
        other = p2;
        normal = -normal;
        velocity = -velocity;
    }
    // A known other body has one record, overwritten by its newest contact point. A null other is
    // never matched and adds a new record each time.
    if (other)
        for (int32_t i = 0; i < recentCollisionCount; ++i)
            if (recentCollisions[i].other == other) {
                recentCollisions[i] = {other, normal.x, normal.y, velocity.x, velocity.y};
                return;
            }
    // Once 12 records are held, contacts with new bodies are dropped until ClearRecentCollisions,
    // while bodies already recorded are still updated above.
    if (recentCollisionCount >= kMaxRecentCollisions) return;
    recentCollisions[recentCollisionCount++] = {other, normal.x, normal.y, velocity.x, velocity.y};
}

void PhyBody::ForgetBody(const PhyBody* other) {
    // Records are nulled rather than removed, so the count and order stay as they were. With
    // recording off the count is 0 and the loop reads nothing.
    for (int32_t i = 0; i < recentCollisionCount; ++i)
        if (recentCollisions[i].other == other) recentCollisions[i].other = nullptr;
}
