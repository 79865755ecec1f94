// The game's one 2D rigid-body world over Box2D 2.4: gravity (0, -20), a
// static ground body carrying the level's outlines, the script bodies with
// their smoothed state, fixed 1/30 s steps, per-category friction scales,
// the game's collision filter and the contact listener that feeds the
// bodies' recent-collision records. The world box of +-200 is kept here,
// as Box2D 2.4 has none: a body with a shape whose box no longer overlaps
// it (a shape wholly outside) is frozen (taken out of the simulation) after
// the step that took it out; a body partly across an edge steps on. The
// library is built to let a body move up to 200 units and turn up to 250
// radians a second (cmake/box2d/b2_island_limits.cpp).
#pragma once
#include <cstdint>

#include <box2d/b2_math.h>

#include "objects/physics/PhyContactListener.h"
#include "objects/physics/PhyFilter.h"

class b2Body;
class b2Fixture;
class b2World;
class PhyBody;
class PhyDebugDrawCollector;
class PhyJoint;
struct Hitcheck2DData;

class SharedPhyWorld {
public:
    static constexpr float kFixedStep = 1.0f / 30.0f;
    static constexpr int32_t kVelocityIterations = 10;
    static constexpr int32_t kPositionIterations = 10;
    static constexpr int32_t kQueryCapacity = 128;
    static constexpr float kGroundFriction = 0.2f;
    static constexpr float kMaxFrameTime = 10.0f;  // 300 fixed steps
    static constexpr float kWorldBound = 200.0f;   // the world box, -200 to 200 on both axes

    using CategoryFunction = uint32_t (*)(uint32_t storedValue);

    SharedPhyWorld();
    // Frees the world, every listed body (nulling the slot each names) and
    // every fixture's side record; joint wrappers still attached are left
    // without a library joint.
    ~SharedPhyWorld();
    SharedPhyWorld(const SharedPhyWorld&) = delete;
    SharedPhyWorld& operator=(const SharedPhyWorld&) = delete;

    // Advances by a frame of dt seconds (0 to kMaxFrameTime; anything else is
    // refused and changes nothing).
    void Step(float dt);
    // Replaces the ground body's fixtures by the record's outlines: one
    // two-sided edge per segment of each closed outline. The record must have
    // passed Hitcheck2DData::Validate; a record with bad bounds or no
    // category function is refused and the ground stays as it was.
    bool CreateObject(const Hitcheck2DData* data, CategoryFunction categoryOf);
    // Scales 0..15 from the array; 16..31 keep theirs. Refused (nothing
    // changes) when an entry is negative or not finite.
    bool SetFrictionScales(const float* scales);
    float FrictionScaleFor(uint32_t categoryBits) const;
    PhyBody* CreateBody(bool fixedRotation, const uint32_t* category);
    void RemoveBody(PhyBody* body);

    // Joints. A null body stands for the ground body. No joint is made
    // (null, reported) when both bodies are the same library body, a body
    // belongs to another world or has been removed, or the anchor or axis is
    // out of range.
    //
    // A hinge around the world anchor; the two bodies may still collide.
    PhyJoint* CreateRevoluteJoint(PhyBody* a, PhyBody* b, const b2Vec2& anchor);
    // A slider through the world anchor along the world axis as given.
    PhyJoint* CreatePrismaticJoint(PhyBody* a, PhyBody* b, const b2Vec2& anchor, const b2Vec2& axis,
                                   bool collideConnected);
    // Destroys the library joint (when it still exists) and deletes the wrapper.
    void DestroyJoint(PhyJoint* joint);

    // Geometric queries. A fixture is considered when its category passes
    // include and exclude (the ray filter's rule); the user data returned is
    // the hit body's object-id pointer (null for level geometry). Normals are
    // three floats (x, y, 0). Outputs are written only when true is returned;
    // non-finite input answers false.
    //
    // Fixtures whose broad-phase boxes overlap the box, at most 128, into
    // the query results.
    void QueryBox(float lowerX, float lowerY, float upperX, float upperY);
    bool IntersectCircle(const b2Vec2& centre, float radius, uint32_t include, uint32_t exclude, uint32_t* category,
                         uint32_t** userData);
    bool SweepCircle(const b2Vec2& start, const b2Vec2& move, float radius, uint32_t include, uint32_t exclude,
                     float* fraction, float* normal, uint32_t* category, uint32_t** userData);
    // Limit 0 accepts any hit, a positive limit hits nearer than it, a
    // negative one none.
    bool RayCast(const b2Vec2& start, const b2Vec2& move, uint32_t include, float* fraction, float* normal,
                 uint32_t* category, uint32_t** userData, float limit, uint32_t exclude);
    // Triangles (3-vertex polygons, body-local points, three per triangle)
    // among the first count fixtures of the box; count becomes the number
    // written.
    void FindTriangles(const b2Vec2& centre, float halfExtent, int32_t* count, b2Vec2* triangles, uint32_t* flags);

    // Attaches a debug-draw collector (null detaches), switching drawing off
    // first when one was attached; the collector is not owned.
    void SetDebugDrawCollector(PhyDebugDrawCollector* collector);
    // With a collector attached, hands the library world its draw object
    // (on) or none; drawing is on exactly when a collector is attached and
    // on is true. While on, every sub-step's shapes are collected.
    void SetDebugDraw(bool on);

    b2World* GetWorld() const { return world; }
    b2Body* GetGroundBody() const { return groundBody; }
    PhyContactFilter* GetContactFilter() const { return contactFilter; }
    PhyContactListener* GetContactListener() const { return contactListener; }
    PhyDestructionListener* GetDestructionListener() const { return destructionListener; }
    const float* GetLevelBounds() const { return levelBounds; }
    float GetTimeAccumulator() const { return timeAccumulator; }
    uint32_t GetBodyCount() const { return bodyCount; }
    uint32_t GetBodyCapacity() const { return bodyCapacity; }
    PhyBody* GetBodyAt(uint32_t i) const { return i < bodyCount ? bodies[i] : nullptr; }
    float GetFrictionScale(uint32_t bit) const { return bit < 32 ? frictionScales[bit] : 1.0f; }
    b2Fixture** GetQueryResults() const { return queryResults; }
    int32_t GetQueryCount() const { return queryCount; }
    bool IsDebugDrawEnabled() const { return debugDrawEnabled != 0; }
    PhyDebugDrawCollector* GetDebugDrawCollector() const { return debugDraw; }

private:
    void ClearGround();
    // Freezes every listed body with a shape wholly outside the world box.
    void FreezeBodiesOutsideBox();
    // The library bodies of a joint's two ends; false (reported) when the
    // joint cannot be made.
    bool JointBodies(PhyBody* a, PhyBody* b, const b2Vec2& anchor, const char* function, b2Body** body1,
                     b2Body** body2) const;

    b2World* world;
    b2Body* groundBody;
    b2Fixture** queryResults;
    int32_t queryCount;
    float* levelBounds;
    float timeAccumulator;
    uint8_t debugDrawEnabled;
    PhyBody** bodies;
    uint32_t bodyCapacity;
    uint32_t bodyCount;
    float frictionScales[32];
    PhyContactFilter* contactFilter;
    PhyContactListener* contactListener;
    PhyDebugDrawCollector* debugDraw;
    PhyDestructionListener* destructionListener;
};
