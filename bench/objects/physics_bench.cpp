// One fixed physics step of a level scene through SharedPhyWorld (game
// filter, side records, smoothing, optionally a quarter of the bodies
// recording) against the same scene in a raw b2World with plain b2Filter
// bits, no listener and no smoothing. Sleeping is off in both, so every
// body is simulated every step.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <box2d/box2d.h>

#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemorySpace.h"
#include "objects/physics/Hitcheck2DData.h"
#include "objects/physics/PhyBody.h"
#include "objects/physics/SharedPhyWorld.h"

namespace {

// The ground outline has kSegments - 1 zigzag points plus one closing point, so kSegments points
// in all and, with the wrap-around in RawScene, as many edges.
constexpr int kSegments = 2000;
constexpr int kBodies = 100;
// Both scenes run this many fixed steps before timing starts, so the timed steps never include the
// first 60 steps of the scene.
constexpr int kWarmUp = 60;
// Quantised coordinates 0..65535 map linearly onto these bounds on each axis.
constexpr float kMinX = -100.0f, kMaxX = 100.0f, kMinY = -10.0f, kMaxY = 10.0f;

// The ground: a zigzag across the level closed along the bottom, as
// quantised outline points.
std::vector<b2Vec2> GroundPoints(std::vector<uint16_t>* quantised) {
    std::vector<b2Vec2> points;
    for (int i = 0; i < kSegments - 1; ++i) {
        // Spreads i = 0..kSegments - 2 evenly over the full quantised range: i = 0 gives 0, i =
        // 1998 gives 65535, and i = 999 gives 999 * 65535 / 1998 = 32767 after integer division.
        const uint16_t qx = uint16_t(uint32_t(i) * 65535u / uint32_t(kSegments - 2));
        // 32768 dequantises to y of about 0.00015; odd points sit 300 quanta higher, about 0.09
        // units, which makes the zigzag.
        const uint16_t qy = uint16_t(32768 + (i % 2 ? 300 : 0));
        quantised->push_back(qx);
        quantised->push_back(qy);
    }
    // The closing point at quantised (0, 0) is the corner (kMinX, kMinY).
    quantised->push_back(0);  // back along the bottom
    quantised->push_back(0);
    // Dequantises each x, y pair as q * (max - min) / 65535 + min, so 0 gives the minimum and
    // 65535 the maximum.
    for (size_t i = 0; i < quantised->size(); i += 2)
        points.emplace_back(float((*quantised)[i]) * (kMaxX - kMinX) / 65535.0f + kMinX,
                            float((*quantised)[i + 1]) * (kMaxY - kMinY) / 65535.0f + kMinY);
    return points;
}

// 25 bodies per row, 4 units apart from x = -50 to 46; rows are 2.5 apart from y = 2, so the 100
// bodies fill four rows up to y = 9.5.
b2Vec2 BodyPosition(int i) { return b2Vec2(-50.0f + float(i % 25) * 4.0f, 2.0f + float(i / 25) * 2.5f); }

// The category function handed to CreateObject: every surface value maps to category 1.
uint32_t Category1(uint32_t) { return 1; }

void RawScene(benchmark::State& state) {
    std::vector<uint16_t> q;
    const std::vector<b2Vec2> ground = GroundPoints(&q);
    b2World world(b2Vec2(0.0f, -20.0f));
    world.SetAllowSleeping(false);
    b2BodyDef groundDef;
    b2Body* groundBody = world.CreateBody(&groundDef);
    for (size_t i = 0; i < ground.size(); ++i) {
        b2EdgeShape edge;
        // The modulo joins the last point back to the first, so the edges form a closed loop.
        edge.SetTwoSided(ground[i], ground[(i + 1) % ground.size()]);
        b2FixtureDef fd;
        fd.shape = &edge;
        fd.friction = 0.2f;
        // Bodies keep the default b2Filter, whose mask accepts every category, so they still
        // collide with these edges.
        fd.filter.categoryBits = 0x2;  // level geometry
        groundBody->CreateFixture(&fd);
    }
    for (int i = 0; i < kBodies; ++i) {
        b2BodyDef bd;
        bd.type = b2_dynamicBody;
        bd.position = BodyPosition(i);
        b2Body* body = world.CreateBody(&bd);
        b2CircleShape circle;
        circle.m_radius = 0.5f;
        b2PolygonShape box;
        box.SetAsBox(0.5f, 0.5f);
        b2FixtureDef fd;
        // Odd bodies are 1 x 1 boxes (half extents 0.5) and even ones circles of radius 0.5, the
        // same shapes the wrapper scene makes with MakeRectangle and MakeCircle.
        fd.shape = i % 2 ? static_cast<b2Shape*>(&box) : &circle;
        fd.density = 1.0f;
        body->CreateFixture(&fd);
    }
    // Ten velocity and ten position iterations per step, both in warm-up and in the timed loop.
    for (int i = 0; i < kWarmUp; ++i) world.Step(SharedPhyWorld::kFixedStep, 10, 10);
    for (auto _ : state) world.Step(SharedPhyWorld::kFixedStep, 10, 10);
}

// Builds the level scene in a SharedPhyWorld, warms it up and hands it to
// run with its bodies.
template <class Run>
void WithWrapperScene(benchmark::State& state, bool recording, Run run) {
    // The outline record is allocated from this heap, which is pushed only while the block is
    // built.
    fLockedHeap heap(1u << 20, fArena::ReserveRange(1u << 20), kMemSpaceVirtual);
    PushHeap(&heap);
    std::vector<uint16_t> q;
    GroundPoints(&q);
    const uint32_t vertices = uint32_t(q.size() / 2);
    // Block layout: the Hitcheck2DData header, a 4-byte surface value at its end (left zero), the
    // 4-byte vertex count, int16 indices from indexOff and uint16 x, y pairs from posOff, rounded
    // up to 4 bytes. With 2000 vertices the indices take 4000 bytes and the positions 8000.
    const uint32_t indexOff = sizeof(Hitcheck2DData) + 8, posOff = (indexOff + vertices * 2 + 3) & ~3u;
    const uint32_t size = posOff + vertices * 4;
    auto* block = static_cast<uint8_t*>(MemAllocAligned(16, size, 0));
    std::memset(block, 0, size);
    auto* rec = reinterpret_cast<Hitcheck2DData*>(block);
    *rec = Hitcheck2DData{kMinX, kMinY, kMaxX, kMaxY, 0, 1, {}, {}, {}, {}};
    std::memcpy(block + sizeof(Hitcheck2DData) + 4, &vertices, 4);
    for (uint32_t i = 0; i < vertices; ++i) {
        // Indices 0..vertices - 1 in order: the outline visits each point once, in the order
        // GroundPoints produced them.
        const int16_t index = int16_t(i);
        std::memcpy(block + indexOff + 2 * i, &index, 2);
    }
    std::memcpy(block + posOff, q.data(), q.size() * 2);
    // The record's four array fields are pointed at their arrays inside this same block.
    rec->surfaceValues.TrySet(reinterpret_cast<const uint32_t*>(block + sizeof(Hitcheck2DData)));
    rec->vertexCounts.TrySet(reinterpret_cast<const uint32_t*>(block + sizeof(Hitcheck2DData) + 4));
    rec->vertexIndices.TrySet(reinterpret_cast<const int16_t*>(block + indexOff));
    rec->positions.TrySet(reinterpret_cast<const uint16_t*>(block + posOff));
    PopHeap();
    {
        SharedPhyWorld w;
        w.GetWorld()->SetAllowSleeping(false);
        // If the record fails Validate over this block and size, or the world refuses it, the
        // benchmark is skipped and the block freed.
        if (!rec->Validate(block, size) || !w.CreateObject(rec, Category1)) {
            state.SkipWithError("outline record refused");
            MemFree(block);
            return;
        }
        std::vector<PhyBody*> bodies;
        for (int i = 0; i < kBodies; ++i) {
            PhyBody* b = w.CreateBody(false, nullptr);
            if (i % 2) b->MakeRectangle(1.0f, 1.0f); else b->MakeCircle(0.5f);
            b->SetDensity(1.0f);
            b->SetPositionAlsoSmoothed(BodyPosition(i).x, BodyPosition(i).y);
            // Recording goes on for i % 4 == 0, that is bodies 0, 4, ..., 96: 25 bodies.
            if (recording && i % 4 == 0) b->SetCollisionRecording(true);
            bodies.push_back(b);
        }
        // A small remainder in the accumulator: each frame of one fixed step
        // then runs exactly one world step.
        w.Step(0.001f);
        for (int i = 0; i < kWarmUp; ++i) w.Step(SharedPhyWorld::kFixedStep);
        // The world is destroyed at the closing brace, before the block it was built from is
        // freed.
        run(w, bodies);
    }
    MemFree(block);
}

void WrapperScene(benchmark::State& state) {
    const bool recording = state.range(0) != 0;
    WithWrapperScene(state, recording, [&](SharedPhyWorld& w, std::vector<PhyBody*>& bodies) {
        for (auto _ : state) {
            w.Step(SharedPhyWorld::kFixedStep);
            // Clears the same 25 bodies that had recording switched on.
            for (int i = 0; recording && i < kBodies; i += 4) bodies[size_t(i)]->ClearRecentCollisions();
        }
    });
}

// 10,000 rays from above the level downwards and sideways, fixed seed.
std::vector<std::pair<b2Vec2, b2Vec2>> BenchRays() {
    std::vector<std::pair<b2Vec2, b2Vec2>> rays;
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the state scaled to [0, 1).
        return float(seed >> 8) / float(1u << 24);
    };
    // Starts lie in x [-90, 90), y [1, 9); moves have x in [-10, 10) and y in (-12.5, -0.5], so
    // every ray points downwards.
    for (int i = 0; i < 10000; ++i)
        rays.emplace_back(b2Vec2(-90.0f + 180.0f * next(), 1.0f + 8.0f * next()),
                          b2Vec2(-10.0f + 20.0f * next(), -12.0f * next() - 0.5f));
    return rays;
}

// Returning the fraction clips the ray to each reported hit, so any later report is nearer and the
// last one kept is the nearest.
class BenchNearestRay : public b2RayCastCallback {
public:
    float ReportFixture(b2Fixture* f, const b2Vec2&, const b2Vec2& n, float fraction) override {
        hit = f;
        normal = n;
        return fraction;
    }
    b2Fixture* hit = nullptr;
    b2Vec2 normal{0.0f, 0.0f};
};

// The same 10,000 rays through the world's RayCast (filter, start-inside
// probe) and through the library's ray cast with a nearest-hit callback.
void RayScene(benchmark::State& state) {
    // Arg(1) goes through SharedPhyWorld::RayCast, Arg(0) through the library's ray cast on the
    // same world.
    const bool wrapper = state.range(0) != 0;
    const auto rays = BenchRays();
    WithWrapperScene(state, false, [&](SharedPhyWorld& w, std::vector<PhyBody*>&) {
        for (auto _ : state) {
            int hits = 0;
            for (const auto& [start, move] : rays) {
                if (wrapper) {
                    float fraction, normal[3];
                    uint32_t category, *user;
                    // The mask ~0u accepts every category; the return value is added to the hit
                    // count.
                    hits += w.RayCast(start, move, ~0u, &fraction, normal, &category, &user, 0.0f, 0u);
                } else {
                    // A fresh callback per ray, so hit starts null and a miss leaves it null.
                    BenchNearestRay cb;
                    w.GetWorld()->RayCast(&cb, start, start + move);
                    hits += cb.hit != nullptr;
                }
            }
            benchmark::DoNotOptimize(hits);
        }
    });
}

}  // namespace

BENCHMARK(RawScene)->Name("PhysicsStep/raw_b2World");
// Runs twice: recording off and recording on.
BENCHMARK(WrapperScene)->Name("PhysicsStep/SharedPhyWorld")->ArgName("recording")->Arg(0)->Arg(1);
BENCHMARK(RayScene)->Name("PhysicsRays10000")->ArgName("SharedPhyWorld")->Arg(0)->Arg(1);
