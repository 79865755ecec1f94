// Glyph cache rebuild: 5000 glyphs of mixed heights (five fonts of 1000)
// placed and drawn into the 1216 x 1216 cache texture, with the stable
// height sort (StableSort) against the adjacent-swap passes it replaces
// (AdjacentSwaps), in the same run. The counter identical is 1 when both
// orders leave the texture byte for byte the same.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/mem/fMemory.h"
#include "core/res/fResOverlayData.h"
#include "render/f3d/f3dTexture.h"
#include "render/font/frFont.h"
#include "render/font/frFontData.h"
#include "render/support/BenchDevice.h"

namespace {

// kFonts fonts of kGlyphsPerFont glyphs give the 5000 glyphs placed on each rebuild.
constexpr uint32_t kFonts = 5, kGlyphsPerFont = 1000;

// Copies n raw bytes of v into b at offset at; b must already be at least at + n long, since
// &b[at] is not bounds-checked.
void Put(std::vector<uint8_t>& b, size_t at, const void* v, size_t n) { std::memcpy(&b[at], v, n); }

// A font block of glyphs 4-13 wide and 3-20 high (a fixed pseudo-random
// sequence), each row one span.
std::vector<uint8_t> MakeFont(uint32_t seed) {
    // The zero-filled block holds the glyph count at offset 0 and one 48-byte record per glyph
    // from offset 556; record bytes the loop never sets stay zero.
    std::vector<uint8_t> b(556 + 48 * kGlyphsPerFont, 0);
    const uint32_t n = kGlyphsPerFont;
    Put(b, 0, &n, 4);
    std::vector<uint8_t> images;
    for (uint32_t i = 0; i < n; ++i) {
        // A linear congruential step makes the sequence fixed per seed: for seed 1 the first value
        // is 1015568748, giving w = 4 + 3967065 % 10 = 9 and h = 3 + 15496 % 18 = 19.
        seed = seed * 1664525u + 1013904223u;
        const uint8_t w = uint8_t(4 + (seed >> 8) % 10), h = uint8_t(3 + (seed >> 16) % 18);
        const size_t before = images.size();
        for (uint32_t r = 0; r < h; ++r)
            images.insert(images.end(), {1, uint8_t(r % w), uint8_t(w - r % w), uint8_t(seed >> 24 | 1)});
        // The glyph's image length is 4 * h bytes, at most 80 for h = 20, so it fits 16 bits.
        const uint16_t size = uint16_t(images.size() - before);
        const size_t at = 556 + 48 * i;
        b[at + 5] = h;
        Put(b, at + 6, &size, 2);
        b[at + 8] = w;
        b[at + 9] = h;
    }
    // Images follow all the records, from offset 556 + 48 * 1000 = 48556, in glyph order.
    b.insert(b.end(), images.begin(), images.end());
    return b;
}

struct Cache {
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = nullptr;
    std::vector<frFontHeader*> fonts;

    Cache() {
        device = benchsupport::CreateBenchDevice(&direct3D);
        if (!device) return;
        frFont::RegisterModule(device, nullptr, 1216, 512, 1);
        // Headers and font data below are allocated while the resource heap is pushed; PopHeap
        // after the loop restores the previous heap.
        PushHeap(fResOverlayData::GetResourceHeap());
        for (uint32_t f = 0; f < kFonts; ++f) {
            const std::vector<uint8_t> block = MakeFont(f * 7919 + 1);
            auto* h = static_cast<frFontHeader*>(MemAllocAligned(16, sizeof(frFontHeader), 0));
            void* data = MemAllocAligned(16, uint32_t(block.size()), 0);
            // The header is zeroed, so only a, b, dataSize and data, set below, hold non-zero
            // values.
            std::memset(h, 0, sizeof *h);
            std::memcpy(data, block.data(), block.size());
            h->a = h->b = 1.0f;
            h->dataSize = uint32_t(block.size());
            h->data.TrySet(static_cast<frFontData*>(data));
            fonts.push_back(h);
        }
        PopHeap();
        // Each add rebuilds; the benchmarks rebuild the whole list.
        for (frFontHeader* h : fonts) frFont::AddFont(h);
    }
    ~Cache() {
        for (frFontHeader* h : fonts) {
            // Each font leaves the module before its data and header are freed.
            frFont::RemoveFont(h->data.Get());
            MemFree(h->data.Get());
            MemFree(h);
        }
        frFont::UnregisterModule();
        frFont::ReleaseFontList();
        if (device) device->Release();
        if (direct3D) direct3D->Release();
    }

    // Copies the cache texture row by row into a packed 1216 * 1216 * 4 = 5914624-byte buffer,
    // because the locked pitch may be wider than a row; returns empty when there is no texture or
    // the lock fails.
    std::vector<uint8_t> Texels() const {
        std::vector<uint8_t> out(size_t(1216) * 1216 * 4);
        f3dTexture* t = frFont::GetCacheTexture();
        int32_t pitch = 0;
        const uint8_t* bits = t ? static_cast<const uint8_t*>(t->Lock(0, 0, &pitch, true)) : nullptr;
        if (!bits) return {};
        for (uint32_t y = 0; y < 1216; ++y) std::memcpy(&out[size_t(y) * 1216 * 4], bits + size_t(y) * pitch, 1216 * 4);
        t->Unlock(0, 0);
        return out;
    }
};

void Rebuild(benchmark::State& state, bool adjacentSwaps) {
    Cache cache;
    if (!cache.device) {
        state.SkipWithError("no render device");
        return;
    }
    // The order not being timed builds first, as the reference image.
    frFont::SetBubbleSortForTesting(!adjacentSwaps);
    frFont::RebuildCache();
    const std::vector<uint8_t> other = cache.Texels();
    // Then the timed order rebuilds from the same fonts, and its texels are compared with the
    // reference.
    frFont::SetBubbleSortForTesting(adjacentSwaps);
    frFont::RebuildCache();
    // Two empty snapshots would compare equal, so an empty reference counts as a mismatch.
    state.counters["identical"] = other == cache.Texels() && !other.empty() ? 1 : 0;
    for (auto _ : state) frFont::RebuildCache();
    // The switch is left off whichever order was timed.
    frFont::SetBubbleSortForTesting(false);
}

void BM_FontCacheRebuild_StableSort(benchmark::State& state) { Rebuild(state, false); }
void BM_FontCacheRebuild_AdjacentSwaps(benchmark::State& state) { Rebuild(state, true); }

}  // namespace

BENCHMARK(BM_FontCacheRebuild_StableSort)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_FontCacheRebuild_AdjacentSwaps)->Unit(benchmark::kMillisecond)->Repetitions(3);
