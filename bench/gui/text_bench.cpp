// GUI text over the recording backend with its logs off.
//
// DrawSymbol: a frame of 200 DrawSymbol calls of 80-character texts (eight
// different ones, each with two inline icons and a highlighted stretch,
// broken into two lines of its box; boxes in a grid), flushed, against
// Measure, which lays the same texts out without drawing. The counter
// net_bytes_per_frame is the heap bytes a frame after the first leaves
// allocated (the literal texts are widened into a buffer DrawSymbol keeps,
// so a frame allocates nothing);
// draws_per_frame the draw calls the batching makes. Each benchmark repeats
// 5 times; compare the medians.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/mem/Ptr32.h"
#include "core/mem/fMemory.h"
#include "core/res/fResOverlayData.h"
#include "core/str/fWString.h"
#include "gui/render/GUIIconTables.h"
#include "gui/render/GUIQuad.h"
#include "gui/render/GUIRenderer.h"
#include "gui/system/GUIFontSet.h"
#include "gui/text/GUIText.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/res/Texture.h"
#include "render/support/BenchDevice.h"

namespace {

namespace record = platform::gpu::record;

constexpr int kCalls = 200;
constexpr int kTexts = 8;

// An authored font of advance-1 glyphs for the space, the hyphen, '.' and
// 'a'..'z', in the resource heap (where font references reach).
struct Font {
    uint8_t* data = nullptr;
    uint32_t size = 0;

    bool Make(const TextureHeader* texture) {
        constexpr uint16_t first = 32, last = 127;
        constexpr uint32_t mapCount = last - first + 1, glyphs = 29, mapAt = 36;
        constexpr uint32_t glyphsAt = (mapAt + 2 * mapCount + 3) / 4 * 4;
        size = glyphsAt + 32 * glyphs;
        PushHeap(fResOverlayData::GetResourceHeap());
        data = static_cast<uint8_t*>(MemAllocAligned(16, size, 0));
        auto* header = static_cast<TextureHeader*>(MemAllocAligned(16, sizeof(TextureHeader), 0));
        PopHeap();
        if (!data || !header) return false;
        *header = *texture;
        std::memset(data, 0, size);
        std::memcpy(data + 24, &first, 2);
        std::memcpy(data + 26, &last, 2);
        const uint16_t none = 0xFFFF;
        std::memcpy(data + 22, &none, 2);
        std::memset(data + mapAt, 0xFF, 2 * mapCount);
        const auto ref = [&](uint32_t slot, void* target) {
            Ptr32<void> p{};
            p.TrySet(target);
            std::memcpy(data + slot, &p, 4);
        };
        ref(0, header);
        ref(28, data + mapAt);
        ref(32, data + glyphsAt);
        const char* codes = " -.abcdefghijklmnopqrstuvwxyz";
        for (uint16_t i = 0; i < glyphs; ++i) {
            std::memcpy(data + mapAt + 2 * (uint8_t(codes[i]) - first), &i, 2);
            const float g[7] = {0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.9f, 0.1f};
            std::memcpy(data + glyphsAt + 32 * i, g, sizeof g);
            data[glyphsAt + 32 * i + 30] = 0xFF;  // no accent
        }
        return true;
    }
};

struct Scene {
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = nullptr;
    f3dxEffectPool* pool = nullptr;
    f3dTexture* textures[2] = {};
    TextureHeader headers[2] = {};
    Font font;
    GUIFontSet fonts;
    GUIRenderer* renderer = nullptr;
    std::vector<std::string> symbols;    // literal symbols ("`" + text)
    std::vector<std::u16string> texts;   // the same texts in UTF-16
    bool fileSystem = false;

    bool Make() {
        if (chdir(FE_RUN_DIR) != 0) return false;
        fileSystem = fFileSystem::Init();
        setenv("FE_GPU_DRIVER", "record", 1);
        device = benchsupport::CreateBenchDevice(&direct3D);
        if (!device || !device->BeginFrame()) return false;
        record::SetRecording(false);
        pool = f3dxEffectPool::Create(device, 65536);
        for (int t = 0; t < 2; ++t) {
            textures[t] = device->CreateTexture(f3dFormat_B8G8R8A8un_In8, 4, 4, 1, 0);
            if (!textures[t]) return false;
            headers[t].width = headers[t].height = 4;
            headers[t].texture = device->GetObjectTable().GetHandle(textures[t], kf3dObjectTexture);
        }
        if (!font.Make(&headers[0])) return false;
        for (GUIFontSet::Entry& e : fonts.entries) {
            e.font = font.data;
            e.fontSize = font.size;
        }
        GUIIconTable[0] = GUIQuad::FromTexture(&headers[1]);
        GUIIconTable[3] = GUIQuad::FromTexture(&headers[1]);
        renderer = new GUIRenderer(device, pool, &fonts, &headers[0], &headers[0]);
        GUIRenderer::SetSystemRenderer(renderer);
        for (int k = 0; k < kTexts; ++k) {
            std::string t = "press [[cross]] to go on. [[highlight]]the tide is " + std::string(1, char('a' + k)) +
                            "[[/highlight]] then [[triangle]] back.";
            while (t.size() < 80 + 26 + 14 + 20) t += " x";
            symbols.push_back("`" + t);
            texts.emplace_back(t.begin(), t.end());
        }
        return pool != nullptr;
    }
    ~Scene() {
        GUIRenderer::SetSystemRenderer(nullptr);
        delete renderer;
        GUIIconTable[0] = GUIIconTable[3] = GUIQuad();
        for (f3dTexture* t : textures)
            if (t) t->Release();
        if (pool) pool->Release();
        if (device) device->Release();
        if (direct3D) direct3D->Release();
        if (fileSystem) fFileSystem::Release();
    }
};

// Text boxes in a grid of 10 x 20 cells, each text in two lines.
const Vector4 kSize(0.0015f, 0.004f, 0.0f, 0.0f);
constexpr float kBoxWidth = 0.095f;

void DrawOne(Scene& scene, int k) {
    const float x = 0.1f * float(k % 10), y = 0.05f * float(k / 10);
    GUIText::DrawSymbol(nullptr, scene.symbols[size_t(k % kTexts)].c_str(), true, 8, Vector4(x, y, 0, 0),
                        Vector4(x + kBoxWidth, y + 0.045f, 0, 0), k % 3, 0, kBoxWidth, 1.0f, &kSize, nullptr,
                        0xFFFFFFFFu, nullptr);
}

void BM_DrawSymbol(benchmark::State& state) {
    Scene scene;
    if (!scene.Make()) return state.SkipWithError("no device or effect");
    uint64_t frames = 0;
    uint32_t track = 0;
    for (auto _ : state) {
        if (frames == 1) track = MemTrackBegin();
        scene.renderer->DrawBegin();
        for (int k = 0; k < kCalls; ++k) DrawOne(scene, k);
        scene.renderer->Flush();
        scene.renderer->DrawEnd();
        ++frames;
    }
    const uint32_t bytes = frames > 1 ? MemTrackEnd(track) : 0;
    // Draws of one frame, counted once outside the timing.
    record::SetRecording(true);
    record::ClearDrawLog();
    scene.renderer->DrawBegin();
    for (int k = 0; k < kCalls; ++k) DrawOne(scene, k);
    scene.renderer->Flush();
    scene.renderer->DrawEnd();
    state.counters["draws_per_frame"] = double(record::GetDrawLog().size());
    record::SetRecording(false);
    state.counters["net_bytes_per_frame"] = frames > 1 ? double(bytes) / double(frames - 1) : 0.0;
    state.SetItemsProcessed(int64_t(frames) * kCalls);
}

void BM_Measure(benchmark::State& state) {
    Scene scene;
    if (!scene.Make()) return state.SkipWithError("no device");
    float sink = 0.0f;
    for (auto _ : state) {
        for (int k = 0; k < kCalls; ++k)
            sink += GUIText::Measure(&scene.fonts, scene.texts[size_t(k % kTexts)].c_str(), 0, kBoxWidth, &kSize,
                                     false, nullptr)
                        .y;
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}

}  // namespace

BENCHMARK(BM_DrawSymbol)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Measure)->Repetitions(5)->ReportAggregatesOnly(true);
