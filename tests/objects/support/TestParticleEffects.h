// Particle effects with fixed bounds, positions and radii for the
// snowfield's tests and benchmark, found by id through the effect finder
// the fixture installs. The culled flags an effect is handed back stay set
// until the test respawns the particle.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "core/math/Vector4.h"
#include "gui/particles/ParticleEffect.h"
#include "gui/particles/ParticleEffectFinder.h"
#include "gui/particles/ParticleQuery.h"

namespace objects_test {

class FixedParticleEffect : public ParticleEffect {
public:
    uint32_t GetNumParticles() const override { return (uint32_t)positions.size(); }
    void FillQuery(ParticleQuery* q) override {
        ++fills;
        q->centre = centre;
        q->radius = radius;
        q->positions.assign(positions.begin(), positions.end());
        q->radii.assign(radii.begin(), radii.end());
        q->culled.assign(culled.begin(), culled.end());
    }
    void ApplyQuery(const ParticleQuery* q) override {
        for (uint32_t i = 0; i < q->GetCount() && i < culled.size(); ++i)
            if (q->IsCulled(i)) culled[i] = 1;
    }
    bool GetBoundingBox(Vector4*, Vector4*) override { return false; }
    void Update(float) override {}
    void Render(CameraManager*, ParticleRenderBinding*) override {}

    // Appends a particle of the given radius.
    void Add(float x, float y, float r = 0.0f) {
        positions.push_back(Vector4(x, y, 0.0f, 0.0f));
        radii.push_back(r);
        culled.push_back(0);
    }
    uint32_t CulledCount() const {
        uint32_t n = 0;
        for (uint8_t c : culled) n += c ? 1u : 0u;
        return n;
    }

    Vector4 centre;
    float radius = 0.0f;
    std::vector<Vector4> positions;
    std::vector<float> radii;
    std::vector<uint8_t> culled;
    uint32_t fills = 0;
};

// Handles by id, installed as the effect finder while the object lives.
class FixedEffectRegistry {
public:
    FixedEffectRegistry() { SetParticleEffectFinder(&Find, this); }
    ~FixedEffectRegistry() {
        SetParticleEffectFinder(nullptr, nullptr);
        for (auto& e : handles) delete e.second;
    }
    FixedEffectRegistry(const FixedEffectRegistry&) = delete;
    FixedEffectRegistry& operator=(const FixedEffectRegistry&) = delete;

    // A new effect under the id (its sphere at (x, y) with radius r).
    FixedParticleEffect* Make(uint32_t id, float x = 0.0f, float y = 0.0f, float r = 1000.0f) {
        ParticleEffectHandle* h = new ParticleEffectHandle(0, nullptr);
        if (h->effect) h->effect->Release();
        auto* e = new FixedParticleEffect();
        e->centre = Vector4(x, y, 0.0f, 0.0f);
        e->radius = r;
        e->AddRef();
        h->effect = e;
        Drop(id);
        handles[id] = h;
        return e;
    }
    // Deletes the id's handle and its effect, as the script particle manager does.
    void Drop(uint32_t id) {
        auto it = handles.find(id);
        if (it == handles.end()) return;
        delete it->second;
        handles.erase(it);
    }

private:
    static ParticleEffectHandle* Find(void* context, uint32_t id, uint16_t*, uint16_t*) {
        auto& m = static_cast<FixedEffectRegistry*>(context)->handles;
        auto it = m.find(id);
        return it == m.end() ? nullptr : it->second;
    }
    std::map<uint32_t, ParticleEffectHandle*> handles;
};

}  // namespace objects_test
