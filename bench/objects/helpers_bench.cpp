// The script helper objects' per-frame work.
//   SnowfieldCull/snowfield: the snowfield's cull pass over 20 effects of
//   1,000 particles each, with 16 boxes and 16 circles, each region near
//   one effect and far from the others.
//   SnowfieldCull/plain: a plain scalar loop over the same query data that
//   tests every particle against every region (no bounding-sphere test),
//   recording culled positions in std::vectors.
//   The counter "allocations" is the number of kit allocations (every
//   operator new included) during the timed frames of the snowfield.
//   CircleDraw/incremental: NewPoint over a loop drawn in 3 seconds at 60
//   points a second (a little over one turn).
//   CircleDraw/fullpass: the same points through the same steps, with a
//   search that restarts the winding pass at every candidate.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemorySpace.h"
#include "core/mem/fMemory.h"
#include "gui/particles/ParticleEffect.h"
#include "gui/particles/ParticleEffectFinder.h"
#include "gui/particles/ParticleQuery.h"
#include "objects/helpers/CircleWindingTracker.h"
#include "objects/helpers/DrawnCircleDetector.h"
#include "objects/helpers/LuaSnowfield.h"

namespace {

constexpr uint32_t kEffects = 20;
constexpr uint32_t kParticles = 1000;
constexpr uint32_t kRegions = 16;

// Fixed particles around a centre; every frame offers them unculled again
// (as a steady snowfall would) and counts what was culled.
class BenchEffect : public ParticleEffect {
public:
    uint32_t GetNumParticles() const override { return (uint32_t)positions.size(); }
    void FillQuery(ParticleQuery* q) override {
        q->centre = centre;
        q->radius = radius;
        q->positions.assign(positions.begin(), positions.end());
        q->radii.assign(radii.begin(), radii.end());
        q->culled.assign(positions.size(), 0);
    }
    void ApplyQuery(const ParticleQuery* q) override {
        for (uint8_t c : q->culled) culledSeen += c;
    }
    bool GetBoundingBox(Vector4*, Vector4*) override { return false; }
    void Update(float) override {}
    void Render(CameraManager*, ParticleRenderBinding*) override {}

    Vector4 centre;
    float radius = 0.0f;
    std::vector<Vector4> positions;
    std::vector<float> radii;
    uint64_t culledSeen = 0;
};

struct Scene {
    std::vector<ParticleEffectHandle*> handles;
    std::vector<BenchEffect*> effects;
    struct Region {
        Vector4 centre, half;
        float radius;
    };
    std::vector<Region> boxes, circles;

    Scene() {
        uint32_t seed = 12345;
        auto random = [&seed]() {
            seed = seed * 1664525u + 1013904223u;
            return (float)(seed >> 8) / 16777216.0f;
        };
        for (uint32_t e = 0; e < kEffects; ++e) {
            auto* effect = new BenchEffect();
            const float cx = 40.0f * (float)e, cy = 0.0f;
            effect->centre = Vector4(cx, cy, 0.0f, 0.0f);
            effect->radius = 5.0f;
            for (uint32_t i = 0; i < kParticles; ++i) {
                effect->positions.push_back(Vector4(cx + 8.0f * random() - 4.0f, cy + 6.0f * random() - 3.0f, 0.0f, 0.0f));
                effect->radii.push_back(0.05f + 0.1f * random());
            }
            ParticleEffectHandle* h = new ParticleEffectHandle(0, nullptr);
            if (h->effect) h->effect->Release();
            effect->AddRef();
            h->effect = effect;
            handles.push_back(h);
            effects.push_back(effect);
        }
        // Each region lies by one effect: a box on the ground below it and a
        // circle to its right.
        for (uint32_t r = 0; r < kRegions; ++r) {
            const float cx = 40.0f * (float)r;
            boxes.push_back(Region{Vector4(cx, -2.5f, 0, 0), Vector4(4.0f, 0.6f, 0, 0), 0.0f});
            circles.push_back(Region{Vector4(cx + 3.0f, 1.0f, 0, 0), Vector4(), 1.2f});
        }
        SetParticleEffectFinder(&Find, this);
    }
    ~Scene() {
        SetParticleEffectFinder(nullptr, nullptr);
        for (ParticleEffectHandle* h : handles) delete h;
    }
    static ParticleEffectHandle* Find(void* context, uint32_t id, uint16_t*, uint16_t*) {
        auto* s = static_cast<Scene*>(context);
        return id < s->handles.size() ? s->handles[id] : nullptr;
    }
};

// A heap of the benchmark's own, whose counts see every kit allocation
// (operator new included) made while it is pushed as the current heap. It
// lives to the end of the program: whatever the benchmark library
// allocates in it stays valid.
fLockedHeap& CountingHeap() {
    static fLockedHeap* heap = new fLockedHeap(64u << 20, nullptr, kMemSpaceVirtual);
    return *heap;
}
uint32_t CountedAllocations() { return CountingHeap().GetAllocCount() + CountingHeap().GetPoolAllocCount(); }

void SnowfieldCullSnowfield(benchmark::State& state) {
    PushHeap(&CountingHeap());
    Scene scene;
    LuaSnowfield* field = LuaSnowfield::Create();
    for (const Scene::Region& r : scene.boxes) {
        const uint32_t id = field->boxes.Add();
        field->ModifyBox(id, r.centre - r.half, r.centre + r.half);
        field->SetCullFlags(field->boxes, id, 1);
    }
    for (const Scene::Region& r : scene.circles) {
        const uint32_t id = field->circles.Add();
        field->ModifyCircle(id, r.centre, r.radius);
        field->SetCullFlags(field->circles, id, 1);
    }
    for (uint32_t e = 0; e < kEffects; ++e) field->AddParticleEffect(e, 1);
    field->Advance();  // grows the query and the position arrays
    const uint32_t before = CountedAllocations();
    for (auto _ : state) field->Advance();
    const uint32_t allocations = CountedAllocations() - before;
    PopHeap();
    state.counters["allocations"] = (double)allocations;
    uint64_t culled = 0;
    for (BenchEffect* e : scene.effects) culled += e->culledSeen;
    state.counters["culledPerFrame"] = (double)culled / (double)(state.iterations() + 1);
    LuaSnowfield::Destroy(field);
}
BENCHMARK(SnowfieldCullSnowfield)->Name("SnowfieldCull/snowfield");

void SnowfieldCullPlain(benchmark::State& state) {
    Scene scene;
    ParticleQuery q;
    std::vector<std::vector<Vector4>> boxPositions(kRegions), circlePositions(kRegions);
    for (auto _ : state) {
        for (auto& v : boxPositions) v.clear();
        for (auto& v : circlePositions) v.clear();
        for (BenchEffect* effect : scene.effects) {
            effect->FillQuery(&q);
            const uint32_t n = q.GetCount();
            for (uint32_t b = 0; b < kRegions; ++b) {
                const Scene::Region& r = scene.boxes[b];
                for (uint32_t i = 0; i < n; ++i) {
                    if (q.culled[i]) continue;
                    const Vector4& p = q.positions[i];
                    const float rad = q.radii[i];
                    if (std::fabs(p.x - r.centre.x) <= rad + r.half.x && std::fabs(p.y - r.centre.y) <= rad + r.half.y) {
                        q.culled[i] = 1;
                        boxPositions[b].push_back(p);
                    }
                }
            }
            for (uint32_t c = 0; c < kRegions; ++c) {
                const Scene::Region& r = scene.circles[c];
                for (uint32_t i = 0; i < n; ++i) {
                    if (q.culled[i]) continue;
                    const Vector4& p = q.positions[i];
                    const float reach = r.radius + q.radii[i];
                    const float dx = p.x - r.centre.x, dy = p.y - r.centre.y;
                    if (reach * reach >= dx * dx + dy * dy) {
                        q.culled[i] = 1;
                        circlePositions[c].push_back(p);
                    }
                }
            }
            effect->ApplyQuery(&q);
        }
        benchmark::ClobberMemory();
    }
    uint64_t culled = 0;
    for (BenchEffect* e : scene.effects) culled += e->culledSeen;
    state.counters["culledPerFrame"] = (double)culled / (double)state.iterations();
}
BENCHMARK(SnowfieldCullPlain)->Name("SnowfieldCull/plain");

// ---------------------------------------------------------------------------
// Drawn circles

constexpr int kDrawnPoints = 180;  // 3 seconds at 60 points a second
constexpr float kDrawStep = 1.0f / 60.0f;

std::vector<DrawnPoint> DrawnLoop() {
    std::vector<DrawnPoint> points;
    for (int i = 0; i < kDrawnPoints; ++i) {
        const float a = 1.1f * 6.2831855f * (float)i / (float)kDrawnPoints;
        points.push_back(DrawnPoint{2.0f + std::cos(a), 1.0f + 0.8f * std::sin(a), 0.0f});
    }
    return points;
}

// The walk of the detector's search, restarting the tracker about the box
// centre at every candidate.
void SearchWithFullPasses(DrawnCircleDetector& d) {
    d.found = false;
    const PointRing& points = d.points;
    const uint32_t count = points.Count();
    if (count == 0) return;
    const DrawnPoint& newest = points[count - 1];
    const float T = newest.t;
    float minX = newest.x, maxX = newest.x, minY = newest.y, maxY = newest.y;
    for (uint32_t k = count; k-- > 0 && !d.found;) {
        const DrawnPoint& pk = points[k];
        minX = std::min(minX, pk.x);
        maxX = std::max(maxX, pk.x);
        minY = std::min(minY, pk.y);
        maxY = std::max(maxY, pk.y);
        const float width = maxX - minX, height = maxY - minY;
        if (!(pk.t <= T - DrawnCircleDetector::kCandidateAge)) continue;
        if (!(0.5f * std::min(width, height) >= DrawnCircleDetector::kMinimumHalfBox)) continue;
        const float cx = 0.5f * (minX + maxX), cy = 0.5f * (minY + maxY);
        CircleWindingTracker tracker;
        tracker.Start(_mm_set_ps(0.0f, 0.0f, cy, cx), newest);
        for (uint32_t j = count - 1; j-- > k;) {
            const CircleWindingTracker::StepResult r = tracker.Step(points[j]);
            if (r == CircleWindingTracker::kFail) break;
            if (r == CircleWindingTracker::kFullTurn) {
                d.found = true;
                d.centreX = cx;
                d.centreY = cy;
                d.area = width * height;
                d.duration = T - points[j].t;
                d.direction = tracker.sense != 0.0f;
                break;
            }
        }
    }
}

void CircleDrawIncremental(benchmark::State& state) {
    const std::vector<DrawnPoint> loop = DrawnLoop();
    DrawnCircleDetector d;
    int detections = 0;
    for (auto _ : state) {
        d.Reset();
        for (const DrawnPoint& p : loop) {
            d.AddPoint(p.x, p.y, kDrawStep);
            detections += d.found;
        }
    }
    state.counters["detections"] = (double)detections / (double)state.iterations();
}
BENCHMARK(CircleDrawIncremental)->Name("CircleDraw/incremental");

void CircleDrawFullPass(benchmark::State& state) {
    const std::vector<DrawnPoint> loop = DrawnLoop();
    DrawnCircleDetector d;
    int detections = 0;
    for (auto _ : state) {
        d.Reset();
        for (const DrawnPoint& p : loop) {
            if (d.Append(p.x, p.y, kDrawStep)) SearchWithFullPasses(d);
            detections += d.found;
        }
    }
    state.counters["detections"] = (double)detections / (double)state.iterations();
}
BENCHMARK(CircleDrawFullPass)->Name("CircleDraw/fullpass");

}  // namespace
