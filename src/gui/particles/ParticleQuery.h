// The exchange record of the culling query: the effect fills it with its
// bounding sphere, the age remap values and one entry per live particle
// (oldest first); an outside object marks particles as culled; the effect
// then applies it, making the culled particles fade out early.
#pragma once
#include <cfloat>
#include <cstdint>
#include <vector>

#include "core/math/Vector4.h"

struct ParticleQuery {
    Vector4 centre{0.0f, 0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    float lowerAge = 0.2f;
    float fadeInEnd = 0.0f;
    float fadeOutStart = FLT_MAX;
    float deathAge = FLT_MAX;
    std::vector<Vector4> positions;
    std::vector<float> radii;
    std::vector<uint8_t> culled;

    void GetBounds(Vector4* outCentre, float* outRadius) const {
        if (outCentre) *outCentre = centre;
        if (outRadius) *outRadius = radius;
    }
    uint32_t GetCount() const { return (uint32_t)positions.size(); }
    // Out-of-range indices read zeros and write nothing.
    Vector4 GetPosition(uint32_t i) const { return i < positions.size() ? positions[i] : Vector4(0, 0, 0, 0); }
    float GetRadius(uint32_t i) const { return i < radii.size() ? radii[i] : 0.0f; }
    void SetCulled(uint32_t i, uint8_t flag) {
        if (i < culled.size()) culled[i] = flag;
    }
    uint8_t IsCulled(uint32_t i) const { return i < culled.size() ? culled[i] : 0; }
    // Frees the three arrays.
    void Release() {
        std::vector<Vector4>().swap(positions);
        std::vector<float>().swap(radii);
        std::vector<uint8_t>().swap(culled);
    }
};
