/*
 * Moves a circle from start toward *target through the shared world, sliding along each surface it
 * meets. SweepUtilRun does the work for both public calls: it sweeps the remaining move, advances
 * to the contact, removes the part of the move (and of the optional velocity) that points into the
 * surface and sweeps again. SphereSweep uses the full push-out and fills the first-contact
 * outputs; AdvanceSphereSweep scales the push-out and copies out category and user data only once
 * the run is over.
 */
#include "objects/physics/PhysicsUtils.h"

#include <algorithm>
#include <cmath>

#include "core/debug/fReport.h"
#include "objects/physics/Hitcheck2D.h"

namespace {

// Both helpers ignore w, so a Vector4 is treated as a 3D vector.
float SweepUtilLength(const Vector4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float SweepUtilDot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// v += n * (push - min(0, n . v)) * factor: drops the part of v heading into
// the surface and adds the push-out along n.
void SweepUtilSlide(Vector4* v, const Vector4& n, float factor) {
    // Example with n = (0, 1, 0), v = (1, -2, 0) and factor 1: the dot is -2, so k = 0.001 + 2 =
    // 2.001 and v becomes (1, 0.001, 0). A v already leaving the surface only gains the push-out.
    const float k = (PhysicsUtils::kPushOut - std::min(0.0f, SweepUtilDot(n, *v))) * factor;
    v->x += n.x * k;
    v->y += n.y * k;
    v->z += n.z * k;
}

struct SweepUtilOutputs {
    Vector4* velocity;
    Vector4* lastNormal;
    Vector4* firstNormal;
    Vector4* firstPosition;
    uint32_t* category;
    uint32_t** userData;
};

bool SweepUtilRun(Vector4* target, const Vector4& start, float radius, uint32_t include, uint32_t exclude,
                  SharedPhyWorld* world, float factor, const SweepUtilOutputs& out) {
    Vector4 move(target->x - start.x, target->y - start.y, target->z - start.z, 0.0f);
    Vector4 position = start;
    Vector4 last(0.0f, 0.0f, 0.0f, 0.0f);
    bool hit = false;
    // Ends after kMaxSweeps hits, or once the remaining move is no longer than kEndLength.
    for (int i = 0; i < PhysicsUtils::kMaxSweeps && SweepUtilLength(move) > PhysicsUtils::kEndLength; ++i) {
        float fraction = 0.0f, normal[3] = {0.0f, 0.0f, 0.0f};
        // The sweep is 2D: only x and y of the position and move reach the world, while z just
        // follows the fraction.
        if (!Hitcheck2D::SweepSphere(world, b2Vec2(position.x, position.y), b2Vec2(move.x, move.y), radius, include,
                                     exclude, &fraction, normal, out.category, out.userData)) {
            // No hit: the whole remaining move is taken and the run ends.
            position.x += move.x;
            position.y += move.y;
            position.z += move.z;
            break;
        }
        // A fraction of 0 (touching at the start) leaves position and move as they were, so only
        // the slide below changes the move.
        if (fraction > 0.0f) {
            position.x += move.x * fraction;
            position.y += move.y * fraction;
            position.z += move.z * fraction;
            const float rest = 1.0f - fraction;
            move.x *= rest;
            move.y *= rest;
            move.z *= rest;
        }
        const Vector4 n(normal[0], normal[1], 0.0f, 0.0f);
        // Only the first hit fills these, and the first position is written only when a first
        // normal is asked for.
        if (!hit && out.firstNormal) {
            *out.firstNormal = n;
            if (out.firstPosition) *out.firstPosition = position;
        }
        SweepUtilSlide(&move, n, factor);
        // The caller's velocity gets the same slide, so it loses the component into each surface
        // hit.
        if (out.velocity) SweepUtilSlide(out.velocity, n, factor);
        last = n;
        hit = true;
    }
    *target = position;
    if (hit && out.lastNormal) *out.lastNormal = last;
    return hit;
}

}  // namespace

bool PhysicsUtils::SphereSweep(Vector4* target, const Vector4& start, float radius, uint32_t include,
                               uint32_t exclude, SharedPhyWorld* world, Vector4* velocity, Vector4* lastNormal,
                               Vector4* firstNormal, Vector4* firstPosition, uint32_t* category,
                               uint32_t** userData) {
    ReportMessage(kReportMessage, nullptr, "Needs Porting:", "PhysicsUtils", 0,
                  "code\\standardlib\\code\\PhysicsUtils", 112, "PhysicsUtils::SphereSweep");
    if (!target) return false;
    // A factor of 1 gives the unscaled push-out of kPushOut.
    return SweepUtilRun(target, start, radius, include, exclude, world, 1.0f,
                        {velocity, lastNormal, firstNormal, firstPosition, category, userData});
}

bool PhysicsUtils::AdvanceSphereSweep(Vector4* target, const Vector4& start, float radius, uint32_t include,
                                      uint32_t exclude, SharedPhyWorld* world, float factor, Vector4* velocity,
                                      Vector4* normal, uint32_t* category, uint32_t** userData) {
    if (!target) return false;
    // The last hit's category and user data, written at the end.
    uint32_t lastCategory = 0;
    uint32_t* lastUser = nullptr;
    const bool hit = SweepUtilRun(target, start, radius, include, exclude, world, factor,
                                  {velocity, normal, nullptr, nullptr, &lastCategory, &lastUser});
    if (category) *category = lastCategory;
    if (userData) *userData = lastUser;
    return hit;
}
