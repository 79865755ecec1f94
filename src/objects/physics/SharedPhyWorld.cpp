/*
 * Owns a Box2D world, its ground body, the listed script bodies and the filter and listeners wired
 * into the world. Step turns frame times into fixed sub-steps: it first removes bodies pending
 * destruction, snapshots the rest, steps, freezes bodies that left the world box and finally
 * interpolates by the time left over. CreateObject rebuilds the ground's edge fixtures from a
 * level record, giving each a side record whose filter carries the level category and whose
 * friction comes from the category's scales. Joint creation goes through JointBodies, which checks
 * ownership, distinct ends and range before a PhyJoint is built.
 */
#include "objects/physics/SharedPhyWorld.h"

#include <cstring>

#include <box2d/b2_body.h>
#include <box2d/b2_edge_shape.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_joint.h>
#include <box2d/b2_world.h>

#include "objects/physics/Hitcheck2DData.h"
#include "objects/physics/PhyBody.h"
#include "objects/physics/PhyDebugDraw.h"
#include "objects/physics/PhyJoint.h"
#include "objects/physics/PhyLimits.h"

// levelBounds holds four floats that stay unset until the first accepted CreateObject.
SharedPhyWorld::SharedPhyWorld()
    : world(nullptr), groundBody(nullptr), queryResults(nullptr), queryCount(0), levelBounds(new float[4]),
      timeAccumulator(0.0f), debugDrawEnabled(0), bodies(nullptr), bodyCapacity(64), bodyCount(0),
      contactFilter(nullptr), contactListener(nullptr), debugDraw(nullptr), destructionListener(nullptr) {
    // With every scale at 1, FrictionScaleFor answers 1 until SetFrictionScales lowers some.
    for (float& s : frictionScales) s = 1.0f;
    world = new b2World(b2Vec2(0.0f, -20.0f));
    world->SetAllowSleeping(true);
    b2BodyDef groundDef;
    groundBody = world->CreateBody(&groundDef);
    // The trailing () value-initializes, so every slot starts null.
    queryResults = new b2Fixture*[kQueryCapacity]();
    bodies = new PhyBody*[bodyCapacity]();
    contactFilter = new PhyContactFilter();
    contactListener = new PhyContactListener();
    destructionListener = new PhyDestructionListener();
    // The world keeps these pointers, so the destructor deletes them only after the world.
    world->SetContactFilter(contactFilter);
    world->SetContactListener(contactListener);
    world->SetDestructionListener(destructionListener);
}

SharedPhyWorld::~SharedPhyWorld() {
    for (uint32_t i = 0; i < bodyCount; ++i) {
        // The holder slot is nulled so nothing outside keeps a pointer to the freed body.
        if (PhyBody** slot = bodies[i]->GetHolder()) *slot = nullptr;
        delete bodies[i];
    }
    // Deleting a Box2D world calls no listener: detach the joint wrappers
    // and free the side records first.
    for (b2Joint* j = world->GetJointList(); j; j = j->GetNext())
        if (PhyJoint* wrapper = PhyJoint::Of(j)) wrapper->Detach();
    for (b2Body* b = world->GetBodyList(); b; b = b->GetNext())
        for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
            delete PhyFixtureData::Of(f);
            // Zeroed so no later code finds the freed record through the fixture.
            f->GetUserData().pointer = 0;
        }
    delete[] levelBounds;
    delete[] queryResults;
    delete[] bodies;
    delete world;
    delete contactFilter;
    delete contactListener;
    delete destructionListener;
}

void SharedPhyWorld::Step(float dt) {
    // A frame time that is not finite would stop the stepping for good (NaN)
    // or never end it (a huge value the fixed steps cannot wear down).
    if (!phy::InRange(dt, 0.0f, kMaxFrameTime)) {
        phy::ReportRefused("SharedPhyWorld::Step", "frame time negative, above 10 s or not finite");
        return;
    }
    timeAccumulator += dt;
    // Swap-removal: i is not advanced after a removal, so the body moved into slot i is checked
    // too.
    for (uint32_t i = 0; i < bodyCount;) {
        if (bodies[i]->IsPendingDestroy())
            RemoveBody(bodies[i]);  // the former last body now sits at i
        else
            ++i;
    }
    // Snapshots are taken only when at least one sub-step will run, so the previous state is the
    // one from before this frame's steps.
    if (timeAccumulator > kFixedStep)
        for (uint32_t i = 0; i < bodyCount; ++i) bodies[i]->SnapshotPrevious();
    // Strictly greater: an accumulator exactly equal to one step waits for the next frame. With dt
    // 0.05 from an empty accumulator, one step runs, about 0.0167 s remains and alpha is 0.5.
    while (timeAccumulator > kFixedStep) {
        timeAccumulator -= kFixedStep;
        world->Step(kFixedStep, kVelocityIterations, kPositionIterations);
        FreezeBodiesOutsideBox();
        if (debugDrawEnabled && debugDraw) world->DebugDraw();
    }
    const float alpha = timeAccumulator / kFixedStep;
    for (uint32_t i = 0; i < bodyCount; ++i) bodies[i]->Interpolate(alpha);
}

void SharedPhyWorld::FreezeBodiesOutsideBox() {
    for (uint32_t i = 0; i < bodyCount; ++i) {
        b2Body* body = bodies[i]->GetBody();
        // Static bodies, disabled bodies and entries without a library body are never frozen.
        if (!body || !body->IsEnabled() || body->GetType() == b2_staticBody) continue;
        bool outside = false;
        for (b2Fixture* f = body->GetFixtureList(); f && !outside; f = f->GetNext()) {
            const b2Shape* shape = f->GetShape();
            for (int32 child = 0; child < shape->GetChildCount() && !outside; ++child) {
                b2AABB box;
                shape->ComputeAABB(&box, body->GetTransform(), child);
                // Overlapping means overlapping with some area: a box that
                // only touches an edge of the world box is outside.
                outside = box.lowerBound.x >= kWorldBound || box.lowerBound.y >= kWorldBound ||
                          box.upperBound.x <= -kWorldBound || box.upperBound.y <= -kWorldBound;
            }
        }
        if (outside) body->SetEnabled(false);
    }
}

void SharedPhyWorld::ClearGround() {
    while (b2Fixture* f = groundBody->GetFixtureList()) {
        // The side record is freed before the fixture goes, since destroying the fixture leaves no
        // way to reach it.
        delete PhyFixtureData::Of(f);
        groundBody->DestroyFixture(f);
    }
}

bool SharedPhyWorld::CreateObject(const Hitcheck2DData* data, CategoryFunction categoryOf) {
    if (!data || !categoryOf) {
        phy::ReportRefused("SharedPhyWorld::CreateObject", "no record or no category function");
        return false;
    }
    const float minX = data->minX, minY = data->minY, maxX = data->maxX, maxY = data->maxY;
    for (float v : {minX, minY, maxX, maxY})
        if (!phy::InSymmetric(v, phy::kMaxCoordinate)) {
            phy::ReportRefused("SharedPhyWorld::CreateObject", "bounds out of range");
            return false;
        }
    // The ground is cleared only after the bounds pass, so a refused record leaves the old ground
    // in place.
    ClearGround();
    levelBounds[0] = minX;
    levelBounds[1] = minY;
    levelBounds[2] = maxX;
    levelBounds[3] = maxY;

    uint32_t largest;
    uint64_t total;
    data->CountVertices(&largest, &total);
    // Sized for the largest outline and at least one point, so an outline-free record still gets
    // an array.
    b2Vec2* points = new b2Vec2[largest ? largest : 1];
    const uint16_t* positions = data->positions.Get();
    const uint32_t* counts = data->vertexCounts.Get();
    const uint32_t* values = data->surfaceValues.Get();
    const int16_t* indices = data->vertexIndices.Get();
    uint64_t next = 0;
    for (uint32_t o = 0; o < data->outlineCount; ++o) {
        const uint32_t n = counts[o];
        for (uint32_t v = 0; v < n; ++v) {
            const uint32_t k = uint32_t(indices[next++]);
            const float qx = positions[k * 2], qy = positions[k * 2 + 1];
            // A quantized coordinate from 0 to 65535 maps linearly onto min to max. With minX
            // -100, maxX 100 and qx 16384, x comes out at about -50.
            points[v].Set(qx * (maxX - minX) / 65535.0f + minX, qy * (maxY - minY) / 65535.0f + minY);
        }
        const uint32_t category = categoryOf(values[o]);
        b2FixtureDef def;
        // The friction is the ground value times the lowest scale among the category's bits.
        def.friction = kGroundFriction * FrictionScaleFor(category);
        def.restitution = 0.0f;
        // Each segment of the closed outline, the last back to the first, as
        // a two-sided edge (a chain loop would collide from one side only);
        // segments shorter than the library's slop are skipped.
        for (uint32_t v = 0; n >= 2 && v < n; ++v) {
            const b2Vec2 a = points[v], b = points[(v + 1) % n];
            // With two points the wrap-around segment b to a would repeat a to b, so only one is
            // made.
            if (n == 2 && v == 1) break;  // two points make one segment
            if (b2DistanceSquared(a, b) < b2_linearSlop * b2_linearSlop) continue;
            b2EdgeShape edge;
            edge.SetTwoSided(a, b);
            def.shape = &edge;
            auto* side = new PhyFixtureData();
            // Every ground fixture also carries the level category bit beside the one from the
            // record.
            side->filter.categoryBits = category | kPhyLevelCategory;
            def.userData.pointer = reinterpret_cast<uintptr_t>(side);
            groundBody->CreateFixture(&def);
        }
    }
    delete[] points;
    return true;
}

void SharedPhyWorld::SetDebugDrawCollector(PhyDebugDrawCollector* collector) {
    // Drawing is switched off on the old collector before it is replaced.
    if (debugDraw) SetDebugDraw(false);
    debugDraw = collector;
}

void SharedPhyWorld::SetDebugDraw(bool on) {
    if (debugDraw) debugDraw->SetDebugDrawOn(world, on);
    debugDrawEnabled = debugDraw && on ? 1 : 0;
}

bool SharedPhyWorld::SetFrictionScales(const float* scales) {
    if (!scales) return false;
    // Reads exactly 16 entries; nothing is copied unless all 16 pass.
    for (int i = 0; i < 16; ++i)
        if (!phy::InRange(scales[i], 0.0f, phy::kMaxMaterial)) {
            phy::ReportRefused("SharedPhyWorld::SetFrictionScales", "a scale is negative, too large or not finite");
            return false;
        }
    std::memcpy(frictionScales, scales, 16 * sizeof(float));
    return true;
}

float SharedPhyWorld::FrictionScaleFor(uint32_t categoryBits) const {
    float scale = 1.0f;
    for (uint32_t bit = 0; bit < 32; ++bit)
        if ((categoryBits >> bit) & 1u && frictionScales[bit] < scale) scale = frictionScales[bit];
    return scale;
}

PhyBody* SharedPhyWorld::CreateBody(bool fixedRotation, const uint32_t* category) {
    PhyBody* body = new PhyBody(this, fixedRotation, category);
    if (bodyCount == bodyCapacity) {
        // Doubling, 64 to 128 and so on; the new slots start null and the old pointers are copied
        // across.
        const uint32_t capacity = bodyCapacity * 2;
        PhyBody** grown = new PhyBody*[capacity]();
        std::memcpy(grown, bodies, bodyCount * sizeof(PhyBody*));
        delete[] bodies;
        bodies = grown;
        bodyCapacity = capacity;
    }
    bodies[bodyCount++] = body;
    return body;
}

void SharedPhyWorld::RemoveBody(PhyBody* body) {
    for (uint32_t i = 0; i < bodyCount; ++i) {
        if (bodies[i] != body) continue;
        // The last body fills the hole, so list order is not kept.
        bodies[i] = bodies[--bodyCount];
        // Records of other bodies must not name freed memory.
        for (uint32_t j = 0; j < bodyCount; ++j) bodies[j]->ForgetBody(body);
        break;
    }
    // This runs even for a body that was not in the list.
    body->Detach(world);
    if (PhyBody** slot = body->GetHolder()) *slot = nullptr;
    delete body;
}

bool SharedPhyWorld::JointBodies(PhyBody* a, PhyBody* b, const b2Vec2& anchor, const char* function,
                                 b2Body** body1, b2Body** body2) const {
    for (PhyBody* end : {a, b})
        if (end && (end->GetOwner() != this || !end->GetBody())) {
            phy::ReportRefused(function, "a body of another world or one already removed");
            return false;
        }
    *body1 = a ? a->GetBody() : groundBody;
    *body2 = b ? b->GetBody() : groundBody;
    // Box2D ends the process on a joint whose two ends are one body (two
    // nulls both name the ground body).
    if (*body1 == *body2) {
        phy::ReportRefused(function, "both ends are the same body");
        return false;
    }
    if (!phy::InSymmetric(anchor.x, phy::kMaxCoordinate) || !phy::InSymmetric(anchor.y, phy::kMaxCoordinate)) {
        phy::ReportRefused(function, "anchor out of range");
        return false;
    }
    return true;
}

PhyJoint* SharedPhyWorld::CreateRevoluteJoint(PhyBody* a, PhyBody* b, const b2Vec2& anchor) {
    b2Body *body1, *body2;
    if (!JointBodies(a, b, anchor, "SharedPhyWorld::CreateRevoluteJoint", &body1, &body2)) return nullptr;
    return new PhyJoint(world, body1, body2, anchor);
}

PhyJoint* SharedPhyWorld::CreatePrismaticJoint(PhyBody* a, PhyBody* b, const b2Vec2& anchor, const b2Vec2& axis,
                                               bool collideConnected) {
    b2Body *body1, *body2;
    if (!JointBodies(a, b, anchor, "SharedPhyWorld::CreatePrismaticJoint", &body1, &body2)) return nullptr;
    if (!phy::InSymmetric(axis.x, phy::kMaxCoordinate) || !phy::InSymmetric(axis.y, phy::kMaxCoordinate)) {
        phy::ReportRefused("SharedPhyWorld::CreatePrismaticJoint", "axis out of range");
        return nullptr;
    }
    return new PhyJoint(world, body1, body2, anchor, axis, collideConnected);
}

void SharedPhyWorld::DestroyJoint(PhyJoint* joint) {
    // A null joint is ignored.
    if (!joint) return;
    joint->Destroy(world);
    delete joint;
}
