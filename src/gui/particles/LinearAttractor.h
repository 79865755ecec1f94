// Linear attractors: a segment with a radius around it that pulls the
// velocity of nearby particles toward a flow along the segment (the wind of
// the particle system).
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"

struct Particle;

// What acts on particles.
struct LinearAttractorShape {
    Vector4 start;
    Vector4 direction;  // end - start
    Vector4 extent;     // x: length of direction, y: radius squared
    Vector4 speeds;     // x: speed on the axis, y: speed at the edge
    Vector4 blend;      // x: blend rate k, y: push c

    // Length and radius squared are clamped to at least 0.001.
    static LinearAttractorShape Build(const Vector4& start, const Vector4& end, float radius, float axisSpeed,
                                      float edgeSpeed, float blendRate, float push);
    // The shape of a free slot: zeros except (0.001, 0.001) for the extent.
    static LinearAttractorShape Empty();
    // New end points: direction, length (clamped) recomputed.
    void SetPoints(const Vector4& start, const Vector4& end);
};

enum LinearAttractorKind : uint32_t {
    kLinearAttractorFree = 0,
    kLinearAttractorOneShot = 1,
    kLinearAttractorPersistent = 2,
};

// One slot of the particle manager.
struct LinearAttractor {
    LinearAttractor();
    LinearAttractor(uint32_t kind, float weight, const LinearAttractorShape& shape);

    // Kinds 1 and 2: centre = start + 0.5 direction, radius = 0.5 length +
    // sqrt(radius squared); other kinds keep their bounds.
    void ComputeBounds();
    // (V - q) / V x weight when q <= V, else 0, with V = VolumeSize squared
    // and q = dx^2 + dy^2 / b^2 (only the y offset is scaled by the bounding
    // radius b).
    float Relevance(const Vector4& emitterPos, float volumeSize) const;

    uint32_t kind;
    Vector4 centre;
    float radius;
    float weight;
    LinearAttractorShape shape;
};

// Pulls one particle's velocity toward the shape's flow over a step.
void ApplyLinearAttractor(Particle& particle, const LinearAttractorShape& shape, float step);
