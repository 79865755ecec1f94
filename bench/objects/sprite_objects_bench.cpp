// The 2D objects' per-frame step.
//   SpriteAdvance/manager: the manager's AdvanceAll over 2,000 2D objects,
//   each looping an 8-frame animation of a registered sprite and moving
//   linearly.
//   SpriteAdvance/plain: the same per-frame arithmetic over a std::vector of
//   plain records, on the same sprite data.
// The counter "allocations" is the number of kit allocations (MemAlloc,
// MemAllocAligned, operator new, linked through wrappers) during the timed
// frames: the step allocates nothing.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fRes.h"
#include "core/res/fResHandle.h"
#include "core/res/fResLock.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResScopeSet.h"
#include "core/support/TempDir.h"
#include "gui/res/Sprite.h"
#include "luabind/NameRegistry.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/obj2d/LuaGameObject2D.h"
#include "overlay/OverlayWriter.h"

// Allocation counting: the link replaces these symbols with the wrappers.
namespace {
// Bumped by each wrapper and never reset; the benchmarks read it as the difference across their
// timed loops.
uint64_t g_spriteBenchAllocs = 0;
}
extern "C" {
// With the linker's symbol wrapping, these __real_ names resolve to the original functions, and
// calls to the original names reach the __wrap_ versions below.
void* __real__Z8MemAllocj(uint32_t size);
void* __real__Z15MemAllocAlignedjjj(uint32_t alignment, uint32_t size, uint32_t flags);
void* __real__Znwm(size_t size);
// Each wrapper counts one allocation and forwards its arguments unchanged.
void* __wrap__Z8MemAllocj(uint32_t size) {
    ++g_spriteBenchAllocs;
    return __real__Z8MemAllocj(size);
}
void* __wrap__Z15MemAllocAlignedjjj(uint32_t alignment, uint32_t size, uint32_t flags) {
    ++g_spriteBenchAllocs;
    return __real__Z15MemAllocAlignedjjj(alignment, size, flags);
}
void* __wrap__Znwm(size_t size) {
    ++g_spriteBenchAllocs;
    return __real__Znwm(size);
}
}

namespace {

constexpr int kObjects = 2000;
constexpr int kFrames = 8;
constexpr float kStep = 0.1f;  // each frame shows 0.1 s
// One frame at 60 frames a second, used both as the step and as the time passed to AdvanceAll.
constexpr float kDt = 1.0f / 60.0f;

// One sheet: kFrames frames (each with one rectangle hitbox) and one animation of one direction that steps
// through them, looping over its whole length.
std::vector<uint8_t> SheetBlock(std::vector<std::pair<uint32_t, uint32_t>>* refs) {
    // The size adds a 16-byte header, 36 bytes per frame, 12 for the animation, 8 for its name, 20
    // for the direction, 8 per step and 20 for the shape: with kFrames = 8 that is 428 bytes, with
    // frames at 16, anim at 304, name at 316, dir at 324, steps at 344 and shape at 408.
    std::vector<uint8_t> b(16 + 36 * kFrames + 12 + 8 + 20 + 8 * kFrames + 20, 0);
    auto put = [&b](uint32_t at, const void* v, size_t n) { std::memcpy(&b[at], v, n); };
    const uint32_t frames = 16, anim = frames + 36 * kFrames, name = anim + 12, dir = name + 8, steps = dir + 20,
                   shape = steps + 8 * kFrames;
    const uint32_t counts = (uint32_t)kFrames | 1u << 13;
    put(0, &counts, 4);
    // Each pair is (offset of a pointer field, offset of its target) within this block; the loader
    // turns them into pointers inside b0.
    refs->push_back({4, frames});
    refs->push_back({8, anim});
    for (int i = 0; i < kFrames; ++i) {
        // Every frame is given the same rectangle, pivot and size, so only the frame index changes
        // as the animation steps.
        const uint16_t rect[4] = {0, 16, 0, 16};
        const int16_t pivot[2] = {8, 8};
        const float size[2] = {1.0f, 1.0f};
        put(frames + 36 * i + 4, rect, 8);
        put(frames + 36 * i + 12, pivot, 4);
        put(frames + 36 * i + 20, size, 8);
        const uint32_t oneShape = 1;
        put(frames + 36 * i + 28, &oneShape, 4);
        // Each frame's shape pointer, at +32, targets the one shared shape.
        refs->push_back({frames + 36 * (uint32_t)i + 32, shape});
    }
    // Every frame shares one rectangle hitbox (id 1) over its quad.
    const uint32_t box = 1u | 1u << 16;
    const float corners[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
    put(shape, &box, 4);
    put(shape + 4, corners, 16);
    // Five bytes copy "spin" with its terminator into the 8-byte name slot.
    std::memcpy(&b[name], "spin", 5);
    refs->push_back({anim, name});
    const int32_t one = 1;
    put(anim + 4, &one, 4);
    refs->push_back({anim + 8, dir});
    // Duration 8 * 0.1 = 0.8 s; it is written again at dir + 8 as the loop end, so the loop runs
    // from 0 over the whole length.
    const float duration = kStep * kFrames, loopStart = 0.0f;
    put(dir, &duration, 4);
    put(dir + 4, &loopStart, 4);
    put(dir + 8, &duration, 4);
    const int32_t count = kFrames;
    put(dir + 12, &count, 4);
    refs->push_back({dir + 16, steps});
    // Step i shows frame i for kStep seconds, so eight steps fill the 0.8 s.
    for (int i = 0; i < kFrames; ++i) {
        put(steps + 8 * i, &i, 4);
        put(steps + 8 * i + 4, &kStep, 4);
    }
    return b;
}

// Returned by BenchScope as the game's resource scope; set by the LoadedSheet constructor and
// cleared by its destructor.
fResScopeSet* g_benchScope = nullptr;
fResScopeSet* BenchScope() { return g_benchScope; }

// The sheet written, loaded as the game's resource scope and registered as
// "spinner"; everything undone in reverse.
class LoadedSheet {
public:
    LoadedSheet() {
        // Every early return in the constructor leaves ok false, and each benchmark then skips
        // itself.
        if (dir.name.empty() || !fFileSystem::Init()) return;
        Sprite::RegisterType();
        fRes::GetLock()->SetRootDirectory(dir.Kit().c_str());
        g_benchScope = fResScopeSet::Create(1);
        SetGameResourceScopeHook(&BenchScope);

        ovw::OverlayDesc d;
        d.types = {{"BV2M", "Sprite", "sprite", 102}};
        ovw::PartDesc p;
        p.name = "main";
        std::vector<std::pair<uint32_t, uint32_t>> refs;
        ovw::GroupDesc own{false, 16, {{"own", std::vector<uint8_t>(16, 1), "", 0}}};
        // The sheet block, named b0, is exported as "spinner:sprite" and linked from the main
        // part.
        ovw::GroupDesc group{true, 16, {{"b0", SheetBlock(&refs), "spinner:sprite", 0}}};
        d.symbols.push_back({"spinner", "sprite", true});
        p.links.push_back({"spinner:sprite", "b0", 0});
        // Each recorded pair becomes a pointer from b0 at the first offset to b0 at the second.
        for (const auto& r : refs) p.pointers.push_back({"b0", r.first, "b0", r.second, 0});
        p.groups = {own, group};
        d.parts = {p};
        d.mainPart = "main";
        ovw::Built built;
        std::string error;
        if (!ovw::BuildOverlay(d, built, error) || !ovw::WriteOverlay(built, dir.Abs() + "/sheet", error)) return;
        {
            fResEnterGuard guard;
            overlay = fRes::FindOrCreateOverlay(fString("sheet"), nullptr);
            if (!overlay) return;
            overlay->AddWant(-1.0f);
            // The overlay becomes member 0 of the scope; the destructor clears that member before
            // releasing it.
            g_benchScope->SetMember(0, overlay);
        }
        registry = new NameRegistry();
        // ok is true only once everything above succeeded and the name registered.
        ok = registry->Register("spinner", kNameRegistrySprite);
    }
    // Teardown undoes the constructor in reverse: registry, overlay, scope, hook, sprite type,
    // file system.
    ~LoadedSheet() {
        delete registry;
        if (overlay) {
            fResEnterGuard guard;
            g_benchScope->SetMember(0, nullptr);
            overlay->ReleaseWant();
            overlay->Release();
        }
        if (g_benchScope) {
            fResEnterGuard guard;
            g_benchScope->Release();
            g_benchScope = nullptr;
        }
        SetGameResourceScopeHook(nullptr);
        Sprite::UnregisterType();
        fFileSystem::Release();
    }

    bool ok = false;

private:
    testsupport::TempDir dir;
    fResOverlayScope* overlay = nullptr;
    NameRegistry* registry = nullptr;
};

// (7i + 13 * axis) % 21 - 10, times 0.1: 7i % 21 is 0, 7 or 14, so x velocities are -1.0, -0.3 or
// 0.4 and y velocities 0.3, 1.0 or -0.4. No object has a zero velocity on either axis.
float Velocity(int i, int axis) { return (float)((i * 7 + axis * 13) % 21 - 10) * 0.1f; }

void SpriteAdvanceManager(benchmark::State& state) {
    LoadedSheet sheet;
    if (!sheet.ok) {
        state.SkipWithError("the sprite sheet did not load");
        return;
    }
    {
        LuaGameObjectManager m;
        for (int i = 0; i < kObjects; ++i) {
            auto* o = static_cast<LuaGameObject2D*>(m.Create(kGameObject2D, 0, false, false));
            o->SetSpriteByName("spinner");
            o->PlayAnimation(true);
            o->SetVelocity(Velocity(i, 0), Velocity(i, 1));
            // Start times 0..0.79 in 0.01 steps, inside the 0.8 s loop, so objects show different
            // frames.
            o->animTime = (float)(i % 80) * 0.01f;
        }
        m.AdvanceAll(kDt, kDt);  // settles the grid's first registrations
        const uint64_t before = g_spriteBenchAllocs;
        for (auto _ : state) m.AdvanceAll(kDt, kDt);
        // Only the allocations made during the timed frames, since before is read after the
        // settling frame.
        state.counters["allocations"] = (double)(g_spriteBenchAllocs - before);
        m.DestroyAll();
    }
}
BENCHMARK(SpriteAdvanceManager)->Name("SpriteAdvance/manager")->Unit(benchmark::kMicrosecond);

// The plain peer: the same per-frame arithmetic on records in one vector,
// over the same sprite data: the linear step, the looping animation step
// with its loop points and the step's frame, the fade end test, the marking
// test and the lifetime.
struct PlainSprite {
    Vector4 position, nextPosition, velocity, acceleration;
    float time, rate, fadeRate, lifetime;
    uint32_t colour;
    uint8_t playing, marked;
    const SpriteFrame* frame;
};

void SpriteAdvancePlain(benchmark::State& state) {
    LoadedSheet sheet;
    if (!sheet.ok) {
        state.SkipWithError("the sprite sheet did not load");
        return;
    }
    // The sprite data held at registry entry 1, read directly by the plain loop.
    const Sprite* data = static_cast<const Sprite*>(NameRegistry::GetCurrent()->GetEntry(1)->GetData());
    std::vector<PlainSprite> records(kObjects);
    for (int i = 0; i < kObjects; ++i) {
        PlainSprite& r = records[i];
        // Zeroes every field first, including position, acceleration and frame.
        r = PlainSprite{};
        r.velocity = Vector4(Velocity(i, 0), Velocity(i, 1), 0.0f, 0.0f);
        r.time = (float)(i % 80) * 0.01f;
        r.rate = 1.0f;
        r.lifetime = -1.0f;
        r.colour = 0xFFFFFFFFu;
        r.playing = 1;
    }
    // About 1 / 255, turning a colour byte into a 0..1 alpha.
    const float byte = 0.003921569f;
    const uint64_t before = g_spriteBenchAllocs;
    for (auto _ : state) {
        for (PlainSprite& r : records) {
            // Acceleration is zero in every record, so the velocity stays constant.
            if (r.acceleration.x != 0.0f || r.acceleration.y != 0.0f) r.velocity = r.velocity + r.acceleration * kDt;
            r.nextPosition = r.position + r.velocity * kDt;
            r.position = r.nextPosition;
            if (r.playing) {
                const SpriteDirection* d = data->GetAnimationDirection(0, 0.0f);
                r.time += r.rate * kDt;
                // Wraps past loopEnd by the overshoot: with loopEnd 0.8 and loopStart 0, a time of
                // 0.81 becomes 0.01.
                if (r.rate > 0.0f && r.time > d->loopEnd) r.time = d->loopStart + (r.time - d->loopEnd);
                const SpriteStep* step = d->GetStep(r.time);
                r.frame = data->frames.Get() + step->frame;
            }
            const double alpha = (double)(r.colour >> 24) * (double)byte;
            // With the colour 0xFFFFFFFF, alpha is 255 / 255, above the upper threshold, so
            // fadeRate is set to zero every frame.
            if (alpha < (double)byte || alpha >= (double)0.99607843f) r.fadeRate = 0.0f;
            // Every record moves and plays, so marked is set to 1 every frame.
            if ((r.velocity.x != 0.0f || r.velocity.y != 0.0f || r.playing)) r.marked = 1;
            if (r.lifetime > 0.0f) r.lifetime -= kDt;
        }
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] = (double)(g_spriteBenchAllocs - before);
}
BENCHMARK(SpriteAdvancePlain)->Name("SpriteAdvance/plain")->Unit(benchmark::kMicrosecond);

}  // namespace

// Point queries among 5,000 still objects (a 100 x 50 lattice of unit
// hitboxes, 1.5 apart, block size 2, no pending marks), the same 1,000
// points for both:
//   SpritePointQuery/grid:  LuaGameObject2D::FindObjectAtPoint.
//   SpritePointQuery/scan:  ContainsPoint over the manager's whole 2D list.
namespace {

// 5,000 objects at 100 per row make 50 rows.
constexpr int kQueryObjects = 5000;
constexpr int kQueryPoints = 1000;

std::vector<Vector4> QueryPoints() {
    std::vector<Vector4> points;
    uint32_t r = 12345;
    for (int i = 0; i < kQueryPoints; ++i) {
        r = r * 1664525u + 1013904223u;
        // Takes 16 bits of the state and scales them to [0, 150); y likewise to [0, 75). The
        // lattice spans 0..148.5 by 0..73.5, so some points fall between hitboxes or past the
        // edge.
        const float x = (float)(r >> 8 & 0xFFFF) / 65536.0f * 150.0f;
        r = r * 1664525u + 1013904223u;
        const float y = (float)(r >> 8 & 0xFFFF) / 65536.0f * 75.0f;
        points.emplace_back(x, y, 0.0f, 0.0f);
    }
    return points;
}

void SpritePointQuery(benchmark::State& state, bool grid) {
    LoadedSheet sheet;
    if (!sheet.ok) {
        state.SkipWithError("the sprite sheet did not load");
        return;
    }
    LuaGameObjectManager m;
    m.grid->SetBlockSize(2.0f);
    for (int i = 0; i < kQueryObjects; ++i) {
        auto* o = static_cast<LuaGameObject2D*>(m.Create(kGameObject2D, 0, false, false));
        o->SetSpriteByName("spinner");
        o->SetPosition((float)(i % 100) * 1.5f, (float)(i / 100) * 1.5f);
    }
    const std::vector<Vector4> points = QueryPoints();
    // One untimed pass of the same grid queries runs before timing.
    for (const Vector4& p : points) benchmark::DoNotOptimize(LuaGameObject2D::FindObjectAtPoint(p, nullptr));
    int64_t found = 0;
    for (auto _ : state) {
        // Reset each pass, so the counter reports the hits of one pass over the 1,000 points.
        found = 0;
        for (const Vector4& p : points) {
            LuaGameObject2D* hit = nullptr;
            if (grid) {
                hit = LuaGameObject2D::FindObjectAtPoint(p, nullptr);
            } else {
                // Walks the manager's 2D list until a node that is not real and stops at the first
                // object containing the point.
                for (GameObjectListNode* n = m.objects2D.First(); n->IsReal(); n = n->next) {
                    auto* o = static_cast<LuaGameObject2D*>(n->object);
                    if (o->ContainsPoint(p, nullptr)) {
                        hit = o;
                        break;
                    }
                }
            }
            found += hit != nullptr;
        }
        benchmark::DoNotOptimize(found);
    }
    // The count from the last timed pass; every pass queries the same points.
    state.counters["found"] = (double)found;
    m.DestroyAll();
}
// BENCHMARK_CAPTURE passes the bool: true queries through the grid, false scans the list.
BENCHMARK_CAPTURE(SpritePointQuery, grid, true)->Name("SpritePointQuery/grid")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SpritePointQuery, scan, false)->Name("SpritePointQuery/scan")->Unit(benchmark::kMicrosecond);

}  // namespace
