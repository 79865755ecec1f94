// Feeds the bodies' recent-collision records. Box2D 2.4 reports every
// touching contact before it is solved (PreSolve), once per step, which
// stands for both a new and a persisting contact point. Sensor fixtures
// record the contact and then switch it off for the step, so they report
// every step with a normal and push nothing.
#pragma once
#include <box2d/b2_world_callbacks.h>

class PhyContactListener : public b2ContactListener {
public:
    ~PhyContactListener() override = default;
    void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override;
};

// Frees a fixture's side record when Box2D destroys the fixture with its
// body, and leaves a joint's wrapper without its joint when Box2D destroys
// the joint with one of its bodies.
class PhyDestructionListener : public b2DestructionListener {
public:
    ~PhyDestructionListener() override = default;
    void SayGoodbye(b2Joint* joint) override;
    void SayGoodbye(b2Fixture* fixture) override;
};
