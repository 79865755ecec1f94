// The ranges of numbers the physics wrapper hands to Box2D. Debian's build
// of the library keeps its asserts, which end the process on non-finite
// values, degenerate polygons and the like; everything from scripts and
// files is checked against these ranges first, and a call that fails the
// check changes nothing and is reported.
#pragma once
#include <cmath>
#include <cstdint>

#include <box2d/b2_polygon_shape.h>

namespace phy {

constexpr float kMaxCoordinate = 1.0e5f;    // positions, level bounds
constexpr float kMaxShapeExtent = 1.0e4f;   // body-local vertices, radii, box sizes
constexpr float kMaxSpeed = 1.0e5f;         // linear velocity components, angular velocity
constexpr float kMaxAngle = 1.0e6f;
constexpr float kMaxMaterial = 1.0e6f;      // damping, friction, restitution, friction scales

inline bool InRange(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }
inline bool InSymmetric(float v, float limit) { return InRange(v, -limit, limit); }

// Reports a refused call on the "Default" channel.
void ReportRefused(const char* function, const char* what);

// Checks a polygon as Box2D's b2PolygonShape::Set will see it: after welding
// points closer than half the linear slop and wrapping the convex hull, at
// least 3 vertices, every hull edge longer than the weld distance and an
// area well clear of the library's degenerate limit. On success the hull
// (counter-clockwise) is written to hull/hullCount.
bool CheckPolygon(const b2Vec2* points, uint32_t count, b2Vec2* hull, int32_t* hullCount);

}  // namespace phy
