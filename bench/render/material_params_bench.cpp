// Binding a material parameter block: 1M binds of a 12-entry block of mixed
// types (a 4x4 raw value, vectors of 4, 3 and 2 floats, a texture, floats,
// an integer, booleans) against a hand-written loop of the same stores into
// the same effect. Each benchmark repeats 5 times; compare the medians.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "effect/EffectWriter.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentMaterialParams.h"
#include "render/support/BenchDevice.h"

namespace {

// 1 << 20 is 1,048,576 binds in each timed iteration, so the time of one bind is the iteration
// time divided by this.
constexpr int kBinds = 1 << 20;

// One block entry: its parameter name, its value type code and how many value bytes it has in the
// block.
struct Entry {
    const char* name;
    uint16_t type;
    uint32_t bytes;
};
// Grouped by type, as blocks are.
const Entry kEntries[12] = {{"m", 0, 64},  {"v4a", 1, 16}, {"v4b", 1, 16}, {"v3a", 2, 12},
                            {"v3b", 2, 12}, {"v2", 3, 8},   {"tex", 4, 4},  {"fa", 5, 4},
                            {"fb", 5, 4},   {"i", 6, 4},    {"ba", 8, 1},   {"bb", 8, 1}};

// Built once through Get. Any failed step returns early and leaves handles null, which both
// benchmarks check before running.
struct Setup {
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = nullptr;
    f3dxEffectPool* pool = nullptr;
    f3dxEffect* effect = nullptr;
    f3dTexture* texture = nullptr;
    fFragmentMaterialParams* params = nullptr;
    const f3dxParameter** handles = nullptr;

    // The steps run in the order they depend on: names are initialised before any Intern, the
    // device comes before the pool, and the pool comes before the effect and the object table.
    Setup() {
        fName::Init();
        device = benchsupport::CreateBenchDevice(&direct3D);
        pool = device ? f3dxEffectPool::Create(device, 65536) : nullptr;
        if (!pool) return;
        namespace ew = effectwriter;
        ew::Description d;
        // The parameters are declared in the same order and with the same names as kEntries.
        // BM_HandWritten indexes the handles and the block values by the same position k.
        d.params = {ew::Leaf("m", 3, 4, 4),  ew::Leaf("v4a", 3, 1, 4), ew::Leaf("v4b", 3, 1, 4),
                    ew::Leaf("v3a", 3, 1, 3), ew::Leaf("v3b", 3, 1, 3), ew::Leaf("v2", 3, 1, 2),
                    ew::Texture("tex"),       ew::Leaf("fa", 3, 1, 1),  ew::Leaf("fb", 3, 1, 1),
                    ew::Leaf("i", 2, 1, 1),   ew::Leaf("ba", 1, 1, 1),  ew::Leaf("bb", 1, 1, 1)};
        const ew::Result r = ew::BuildEffect(d);
        effect = f3dxEffectFile::Load(pool, r.bytes.data(), static_cast<uint32_t>(r.bytes.size()), false, nullptr);
        texture = device->CreateTexture(f3dFormat_B8G8R8A8un_In8, 4, 4, 1, 0);
        if (!effect || !texture) return;
        f3dObjectTable& table = pool->GetObjectTable();
        const uint32_t handle = table.GetHandle(texture, kf3dObjectTexture);

        // Layout: a header, then 12 fixed-size entries, then the values packed in kEntries order.
        // The values add up to 64+16+16+12+12+8+4+4+4+4+1+1 = 146 bytes.
        uint32_t size = kFragmentParamsHeaderSize + 12 * kFragmentParamEntrySize;
        for (const Entry& e : kEntries) size += e.bytes;
        auto* block = static_cast<uint8_t*>(MemAlloc(size));
        std::memset(block, 0, size);
        uint32_t at = kFragmentParamsHeaderSize + 12 * kFragmentParamEntrySize;
        for (uint32_t i = 0; i < 12; ++i) {
            // The value offset is stored as a uint16_t, so every offset must stay below 65536.
            const fFragmentParamEntry entry{fName::Intern(kEntries[i].name).Handle(), kEntries[i].type, uint16_t(at)};
            std::memcpy(block + kFragmentParamsHeaderSize + i * kFragmentParamEntrySize, &entry, sizeof entry);
            // Each value byte is set to i+k+1, which is never zero, so both boolean bytes are
            // nonzero (11 and 12).
            for (uint32_t k = 0; k < kEntries[i].bytes; ++k) block[at + k] = uint8_t(i + k + 1);
            // The texture entry's bytes are replaced with the object-table handle, and a reference
            // is added on that handle.
            if (kEntries[i].type == kFragmentValueTexture) {
                std::memcpy(block + at, &handle, 4);
                table.AddRef(handle);
            }
            at += kEntries[i].bytes;
        }
        // Each byte counts the entries whose type code is at most that byte's index, and byte 8 is
        // the total. For example, byte 5 is 9 because entries 0–8 have types 0–5, and byte 7
        // repeats 10 because no entry has type 7.
        const uint8_t firsts[8] = {1, 3, 5, 6, 7, 9, 10, 10};
        std::memcpy(block, firsts, 8);
        block[8] = 12;
        params = new fFragmentMaterialParams(block, &table);
        // Resolves one effect parameter per entry. Both benchmarks use the result.
        handles = params->MakeHandles(effect);
    }
};

Setup& Get() {
    static Setup setup;
    return setup;
}

void BM_BindBlock(benchmark::State& state) {
    Setup& s = Get();
    if (!s.handles) return state.SkipWithError("no block");
    fFragmentMaterialParams* const params = s.params;
    f3dxEffect* const effect = s.effect;
    const f3dxParameter* const* const handles = s.handles;
    for (auto _ : state) {
        for (int i = 0; i < kBinds; ++i) {
            params->Bind(effect, handles);
            // Without these calls, the repeated identical stores could be merged or moved out of
            // the loop.
            benchmark::DoNotOptimize(effect);
            benchmark::ClobberMemory();
        }
    }
}

// The same stores written out by hand for this one block: destinations,
// sources and the state stamps the stores move resolved once, as Bind keeps
// them for a table it has seen. It compares the texture slot before
// exchanging it and moves the binding stamps when it changes.
void BM_HandWritten(benchmark::State& state) {
    Setup& s = Get();
    if (!s.handles) return state.SkipWithError("no block");
    // The destinations (the effect's word at each parameter's location) and the block values are
    // resolved before timing, so the loop holds only the stores.
    uint8_t* dst[12];
    const uint8_t* src[12];
    for (int k = 0; k < 12; ++k) {
        dst[k] = reinterpret_cast<uint8_t*>(s.effect->GetWord(s.handles[k]->location));
        src[k] = s.params->GetValue(uint32_t(k));
    }
    f3dObjectTable& table = s.pool->GetObjectTable();
    f3dxEffect* const effect = s.effect;
    const f3dxParameter* const* const h = s.handles;
    // The stamp flags of the plain stores (every entry but the texture).
    std::vector<uint16_t> stampFlags;
    // Entry 6, the texture, is left out. Its binding stamps move only when its slot changes.
    for (int k = 0; k < 12; ++k)
        if (k != 6 && (h[k]->flags & (kf3dxParamOwnState | kf3dxParamAllState))) stampFlags.push_back(h[k]->flags);
    for (auto _ : state) {
        for (int i = 0; i < kBinds; ++i) {
            std::memcpy(dst[0], src[0], 64);
            std::memcpy(dst[1], src[1], 16);
            std::memcpy(dst[2], src[2], 16);
            std::memcpy(dst[3], src[3], 12);
            std::memcpy(dst[4], src[4], 12);
            std::memcpy(dst[5], src[5], 8);
            uint32_t texture;
            std::memcpy(&texture, src[6], 4);
            auto* slot = reinterpret_cast<uint32_t*>(dst[6]);
            if (*slot != texture) {
                table.Store(slot, texture);
                effect->MoveBindingStamps(h[6]->flags);
            }
            std::memcpy(dst[7], src[7], 4);
            std::memcpy(dst[8], src[8], 4);
            std::memcpy(dst[9], src[9], 4);
            // A boolean is one byte in the block but is written as a four-byte 0 or 1.
            const uint32_t a = src[10][0] ? 1u : 0u, b = src[11][0] ? 1u : 0u;
            std::memcpy(dst[10], &a, 4);
            std::memcpy(dst[11], &b, 4);
            for (const uint16_t flags : stampFlags) effect->MoveStateStamps(flags);
            benchmark::DoNotOptimize(effect);
            benchmark::ClobberMemory();
        }
    }
}

BENCHMARK(BM_HandWritten)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BindBlock)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace
