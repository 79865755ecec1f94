/*
 * Builds attractor shapes from two end points and a radius, keeps each slot's bounding circle and
 * its relevance to an emitter, and bends one particle's velocity toward the flow along a shape's
 * segment. Build starts from Empty and goes through SetPoints, so the length and the radius
 * squared are both clamped to at least kMinExtent. The constructor then calls ComputeBounds, whose
 * centre and radius Relevance reads. ApplyLinearAttractor reads only the shape and divides by its
 * length and radius squared.
 */
#include "gui/particles/LinearAttractor.h"

#include <cmath>

#include "core/math/fFastMath.h"
#include "gui/particles/Particle.h"

namespace {
// Floor for the segment length and the radius squared, so a zero-length segment or a zero radius
// from Build or Empty never gives a zero divisor.
constexpr float kMinExtent = 0.001f;
}

LinearAttractorShape LinearAttractorShape::Build(const Vector4& start, const Vector4& end, float radius,
                                                 float axisSpeed, float edgeSpeed, float blendRate, float push) {
    LinearAttractorShape s = Empty();
    s.SetPoints(start, end);
    const float r2 = radius * radius;
    // Example: radius 0.02 gives 0.0004, which is raised to 0.001; radius 2 gives 4.
    s.extent.y = r2 > kMinExtent ? r2 : kMinExtent;
    s.speeds = Vector4(axisSpeed, edgeSpeed, 0.0f, 0.0f);
    s.blend = Vector4(blendRate, push, 0.0f, 0.0f);
    return s;
}

LinearAttractorShape LinearAttractorShape::Empty() {
    LinearAttractorShape s;
    s.start = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    s.direction = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    s.extent = Vector4(kMinExtent, kMinExtent, 0.0f, 0.0f);
    s.speeds = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    s.blend = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    return s;
}

void LinearAttractorShape::SetPoints(const Vector4& s, const Vector4& e) {
    start = s;
    direction = e - s;
    const float length = Length3(direction);
    // Length3 uses only x, y and z. When start equals end, direction stays zero but the length is
    // still 0.001.
    extent.x = length > kMinExtent ? length : kMinExtent;
}

LinearAttractor::LinearAttractor()
    : kind(kLinearAttractorFree),
      centre(0.0f, 0.0f, 0.0f, 0.0f),
      radius(0.0f),
      weight(-1.0f),
      shape(LinearAttractorShape::Empty()) {}

LinearAttractor::LinearAttractor(uint32_t k, float w, const LinearAttractorShape& s)
    : kind(k), centre(0.0f, 0.0f, 0.0f, 0.0f), radius(0.0f), weight(w), shape(s) {
    ComputeBounds();
}

void LinearAttractor::ComputeBounds() {
    if (kind != kLinearAttractorOneShot && kind != kLinearAttractorPersistent) return;
    centre = shape.start + shape.direction * 0.5f;
    // Half the segment plus the capsule radius reaches from the midpoint to the far end. Example:
    // length 4 and radius squared 1 give 2 + 1 = 3.
    radius = 0.5f * shape.extent.x + std::sqrt(shape.extent.y);
}

float LinearAttractor::Relevance(const Vector4& p, float volumeSize) const {
    const float v = volumeSize * volumeSize;
    const float dx = p.x - centre.x;
    const float dy = p.y - centre.y;
    const float q = dx * dx + dy * dy / (radius * radius);
    // Example: volumeSize 2 gives V = 4, and dx 1, dy 0 give q = 1, so the result is 0.75 x
    // weight. The negated test also returns 0 for a NaN q.
    if (!(q <= v) || v == 0.0f) return 0.0f;
    return (v - q) / v * weight;
}

void ApplyLinearAttractor(Particle& particle, const LinearAttractorShape& shape, float step) {
    const Vector4& d = shape.direction;
    const float length = shape.extent.x;
    const Vector4 rel = particle.position - shape.start;
    // u is the particle's projection as a fraction of the segment. It is clamped to [0, 1] so that
    // closest lies on the segment, not on the infinite line.
    float u = Dot3(rel, d) / (length * length);
    u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
    const Vector4 closest = shape.start + d * u;
    const float ox = particle.position.x - closest.x;
    const float oy = particle.position.y - closest.y;
    // Only x and y count, so the capsule is tested in the screen plane whatever the particle's
    // depth.
    const float d2 = ox * ox + oy * oy;
    const float r2 = shape.extent.y;
    // f is 1 on the axis, falls to 0 at the radius and goes negative outside it. Example: r2 4 and
    // d2 1 give 0.75. The negated test also skips NaN.
    const float f = (r2 - d2) / r2;
    if (!(f > 0.0f)) return;
    // The speed blends linearly from the edge speed at f near 0 to the axis speed at f = 1. vt is
    // that speed along direction / length.
    const float speed = shape.speeds.y + f * (shape.speeds.x - shape.speeds.y);
    const Vector4 vt = d * (speed / length);
    // x^0 is 1 also for x = 0 (a particle on the axis with no blend rate).
    const float e = step * shape.blend.x;
    // g is the share of the velocity's difference from vt that remains. It is 0 on the axis for
    // any positive e. Example: f 0.75, step 1 and k 2 give 0.25^2 = 0.0625.
    const float g = e == 0.0f ? 1.0f : FastPow(1.0f - f, e);
    // The push term adds vt x step x c on top of the blended velocity.
    particle.velocity = vt + (particle.velocity - vt) * g + vt * (step * shape.blend.y);
}
