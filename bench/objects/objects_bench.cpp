// Game-object handle lookups and collision-grid re-registration.
//   HandleFind/manager vs HandleFind/unordered_map: Find over 10,000 live
//   handles, in a shuffled order, against a standard map holding the same.
//   GridMove/incremental vs GridMove/rebuild: 1,000 four-cell objects
//   moving a tenth of a block per frame, re-registered by the grid's merge
//   against removing every link and registering again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gui/res/Sprite.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/grid/SpriteCollisionGrid.h"
#include "objects/obj2d/LuaGameObject2D.h"

namespace {

constexpr uint32_t kLive = 10000;

// The handles in a fixed shuffled order: look-ups come in no particular order.
void Shuffle(std::vector<uint32_t>* handles) {
    std::mt19937 random(1234);
    std::shuffle(handles->begin(), handles->end(), random);
}

void HandleFindManager(benchmark::State& state) {
    LuaGameObjectManager m;
    std::vector<uint32_t> handles;
    for (uint32_t i = 0; i < kLive; ++i) handles.push_back(m.Create(kGameObject3D, 0, false, false)->handle);
    Shuffle(&handles);
    for (auto _ : state)
        for (uint32_t h : handles) benchmark::DoNotOptimize(m.Find(h));
    m.DestroyAll();
}
BENCHMARK(HandleFindManager)->Name("HandleFind/manager");

void HandleFindStd(benchmark::State& state) {
    LuaGameObjectManager m;
    std::unordered_map<uint32_t, LuaGameObject*> map;
    std::vector<uint32_t> handles;
    for (uint32_t i = 0; i < kLive; ++i) {
        LuaGameObject* o = m.Create(kGameObject3D, 0, false, false);
        map[o->handle] = o;
        handles.push_back(o->handle);
    }
    Shuffle(&handles);
    for (auto _ : state)
        for (uint32_t h : handles) benchmark::DoNotOptimize(map.find(h)->second);
    m.DestroyAll();
}
BENCHMARK(HandleFindStd)->Name("HandleFind/unordered_map");

// Objects of radius 0.5 at block size 1: each spans two by two cells in
// every frame (a circle as wide as a block always crosses one cell border
// on each axis).
void GridMove(benchmark::State& state) {
    const bool rebuild = state.range(0) != 0;
    SpriteFrame frame{};
    frame.x1 = 10;
    frame.y1 = 10;
    frame.pivotX = 5;
    frame.pivotY = 5;
    frame.width = 1.0f;
    frame.height = 1.0f;
    LuaGameObjectManager m;
    SpriteCollisionGrid* grid = m.grid;
    grid->SetBlockSize(1.0f);
    std::vector<LuaGameObject2D*> objects;
    for (uint32_t i = 0; i < 1000; ++i) {
        auto* o = static_cast<LuaGameObject2D*>(m.Create(kGameObject2D, 0, false, false));
        o->frame = &frame;
        o->scale = Vector4(0.5f * std::sqrt(2.0f), 0.5f * std::sqrt(2.0f), 0, 0);
        o->position = Vector4(float(i % 40) * 3.0f + 0.5f, float(i / 40) * 3.0f + 0.5f, 0, 0);
        grid->UpdateParticipant(o->participant);
        objects.push_back(o);
    }
    float step = 0.1f;
    uint32_t frameNo = 0;
    for (auto _ : state) {
        if (++frameNo % 20 == 0) step = -step;  // back and forth
        for (LuaGameObject2D* o : objects) {
            o->position.x += step;
            if (rebuild) SpriteCollisionGrid::RemoveLinks(o->participant);
            grid->UpdateParticipant(o->participant);
        }
        grid->EndFrame();
    }
    m.DestroyAll();
}
BENCHMARK(GridMove)->Name("GridMove/rebuild")->Arg(1);
BENCHMARK(GridMove)->Name("GridMove/incremental")->Arg(0);

}  // namespace
