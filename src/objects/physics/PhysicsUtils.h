// Moves a circle through the shared world the way a character moves: sweep,
// stop at the first surface, drop the part of the remaining move that points
// into it, push 0.001 off it and sweep again, at most eight times.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"

class SharedPhyWorld;

class PhysicsUtils {
public:
    static constexpr int kMaxSweeps = 8;
    static constexpr float kEndLength = 0.0001f;
    static constexpr float kPushOut = 0.001f;

    // True when some sweep hit. target becomes where the circle ended. The
    // first-contact outputs come from the first hit (a caller giving the
    // first normal also gives the first position); the category and user
    // data outputs from each hit; the last normal keeps the caller's value
    // when nothing was hit.
    static bool SphereSweep(Vector4* target, const Vector4& start, float radius, uint32_t include, uint32_t exclude,
                            SharedPhyWorld* world, Vector4* velocity, Vector4* lastNormal, Vector4* firstNormal,
                            Vector4* firstPosition, uint32_t* category, uint32_t** userData);
    // As SphereSweep with the push-out scaled by factor, no report and no
    // first-contact outputs; category and user data describe the last hit.
    static bool AdvanceSphereSweep(Vector4* target, const Vector4& start, float radius, uint32_t include,
                                   uint32_t exclude, SharedPhyWorld* world, float factor, Vector4* velocity,
                                   Vector4* normal, uint32_t* category, uint32_t** userData);
};
