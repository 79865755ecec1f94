// The 2D hit-check module: the resource type of the level collision data
// ("Hitcheck2D", a raw type whose loaded block is the Hitcheck2DData record,
// checked when it links) and the query functions the rest of the game calls.
#pragma once
#include <cstdint>

#include <box2d/b2_math.h>

class SharedPhyWorld;
class fResTypeInfo;

class Hitcheck2D {
public:
    // Counted through the resource module: the first count initialises the
    // resource system; the type is made unless it exists. Unregister removes
    // the type and counts out (the last count shuts the system down).
    static void Register();
    static void Unregister();
    static fResTypeInfo* GetResType();

    static bool IntersectSphere(SharedPhyWorld* world, const b2Vec2& centre, float radius, uint32_t include,
                                uint32_t exclude, uint32_t* category, uint32_t** userData);
    static bool RayHitCheck(SharedPhyWorld* world, const b2Vec2& start, const b2Vec2& move, uint32_t include,
                            float* fraction, float* normal, uint32_t* category, uint32_t** userData, float limit,
                            uint32_t exclude);
    static bool SweepSphere(SharedPhyWorld* world, const b2Vec2& start, const b2Vec2& move, float radius,
                            uint32_t include, uint32_t exclude, float* fraction, float* normal, uint32_t* category,
                            uint32_t** userData);
};
