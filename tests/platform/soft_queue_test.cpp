// Draws of the software device run in the background; these check that
// everything the CPU or a later draw reads sees them finished, and that
// later changes never reach a queued draw.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/shader/ShaderAssembler.h"
#include "platform/gpu/soft/SoftDevice.h"
#include "platform/gpu/soft/TileBins.h"
#include "platform/gpu/soft/TileQueue.h"

using namespace platform::gpu;

namespace {

constexpr uint32_t kWidth = 200, kHeight = 136;  // several tiles, the last ones partial

class SoftQueueTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        record::ResetForTest();
        soft::SoftDevice::SetWorkerCount(GetParam());
        m_driver = CreateDriver("soft");
        ASSERT_NE(m_driver, nullptr);
        PresentParameters p;
        p.backBufferWidth = kWidth;
        p.backBufferHeight = kHeight;
        p.backBufferFormat = kFmtA8R8G8B8;
        p.windowed = true;
        ASSERT_EQ(m_driver->CreateDevice(0, nullptr, 0, &p, &m_device), kOk);
        m_soft = static_cast<soft::SoftDevice*>(m_device);
        ASSERT_EQ(m_soft->GetWorkerCount(), 0u);  // made with the first draw
        Shader(&m_vs, "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1");
        Shader(&m_texturedPs, "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0");
        Shader(&m_flatPs, "ps_2_0\nmov oC0, c0");
        const VertexElement elements[] = {{0, 0, kDeclFloat4, 0, shader::kUsagePosition, 0},
                                          {0, 16, kDeclFloat2, 0, shader::kUsageTexCoord, 0}, kVertexElementEnd};
        ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &m_decl), kOk);
        ASSERT_EQ(m_device->CreateVertexBuffer(24 * 4 * 64, 0, kPoolManaged, &m_vb), kOk);
        m_device->SetVertexShader(m_vs);
        m_device->SetVertexDeclaration(m_decl);
        m_device->SetStreamSource(0, m_vb, 0, 24);
        m_device->SetRenderState(kRsCullMode, kCullNone);
        m_device->SetSamplerState(0, kSampMinFilter, kFilterPoint);
        m_device->SetSamplerState(0, kSampMagFilter, kFilterPoint);
        ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0), kOk);
        ASSERT_EQ(m_device->BeginScene(), kOk);
    }
    void TearDown() override {
        for (Object* o : std::initializer_list<Object*>{m_vb, m_decl, m_flatPs, m_texturedPs, m_vs})
            if (o) o->Release();
        if (m_device) m_device->Release();
        delete m_driver;
        soft::SoftDevice::SetWorkerCount(0);
        record::ResetForTest();
    }

    template <class T>
    void Shader(T** out, const char* text) {
        std::vector<uint32_t> tokens;
        ASSERT_TRUE(shader::AssembleShader(text, std::strlen(text), &tokens).ok);
        if constexpr (std::is_same_v<T, VertexShader>)
            ASSERT_EQ(m_device->CreateVertexShader(tokens.data(), tokens.size() * 4, out), kOk);
        else
            ASSERT_EQ(m_device->CreatePixelShader(tokens.data(), tokens.size() * 4, out), kOk);
    }
    // An 8 x 8 texture of one colour.
    Texture* SolidTexture(uint32_t colour) {
        Texture* tex = nullptr;
        EXPECT_EQ(m_device->CreateTexture(8, 8, 1, 0, kFmtA8R8G8B8, kPoolManaged, &tex), kOk);
        Fill(tex, colour);
        return tex;
    }
    static void Fill(Texture* tex, uint32_t colour) {
        LockedRect r;
        ASSERT_EQ(tex->LockRect(0, &r, nullptr, 0), kOk);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r.bits) + y * r.pitch)[x] = colour;
        tex->UnlockRect(0);
    }
    // A 64 x 64 texture to render into, its surface and the back buffer,
    // each released by the caller.
    void RenderTexture(Texture** target, Surface** surface, Surface** bb) {
        ASSERT_EQ(m_device->CreateTexture(64, 64, 1, kUsageRenderTarget, kFmtA8R8G8B8, kPoolDefault, target), kOk);
        ASSERT_EQ((*target)->GetSurfaceLevel(0, surface), kOk);
        ASSERT_EQ(m_device->GetBackBuffer(bb), kOk);
    }
    // Draws the pixel rectangle [x0, x1) x [y0, y1) of a w x h target as a
    // strip from vertex 4 * n of the buffer.
    void Rect(uint32_t n, float x0, float y0, float x1, float y1, float w = kWidth, float h = kHeight) {
        auto X = [&](float x) { return x / (w / 2) - 1; };
        auto Y = [&](float y) { return 1 - y / (h / 2); };
        const float v[] = {X(x0), Y(y0), 0.5f, 1, 0, 0, X(x1), Y(y0), 0.5f, 1, 1, 0,
                           X(x0), Y(y1), 0.5f, 1, 0, 1, X(x1), Y(y1), 0.5f, 1, 1, 1};
        void* bits = nullptr;
        ASSERT_EQ(m_vb->Lock(n * sizeof(v), sizeof(v), &bits, 0), kOk);
        std::memcpy(bits, v, sizeof(v));
        m_vb->Unlock();
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, n * 4, 2), kOk);
    }
    void Flat(uint32_t colour) {
        const float c[4] = {(colour >> 16 & 255) / 255.0f, (colour >> 8 & 255) / 255.0f, (colour & 255) / 255.0f,
                            (colour >> 24) / 255.0f};
        m_device->SetPixelShader(m_flatPs);
        m_device->SetPixelShaderConstantF(0, c, 1);
    }
    uint32_t Pixel(Surface* s, uint32_t x, uint32_t y) {
        LockedRect r;
        EXPECT_EQ(s->LockRect(&r, nullptr, kLockReadOnly), kOk);
        const uint32_t p = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(r.bits) + y * r.pitch)[x];
        s->UnlockRect();
        return p;
    }
    uint32_t BackPixel(uint32_t x, uint32_t y) {
        Surface* bb = nullptr;
        EXPECT_EQ(m_device->GetBackBuffer(&bb), kOk);
        const uint32_t p = Pixel(bb, x, y);
        bb->Release();
        return p;
    }

    Driver* m_driver = nullptr;
    Device* m_device = nullptr;
    soft::SoftDevice* m_soft = nullptr;
    VertexShader* m_vs = nullptr;
    PixelShader* m_texturedPs = nullptr;
    PixelShader* m_flatPs = nullptr;
    VertexDeclaration* m_decl = nullptr;
    VertexBuffer* m_vb = nullptr;
};

}  // namespace

// A texture locked and rewritten between two draws: the first draw keeps
// the texels it was made with, even if it has not run yet; a texture
// released right after its draw is read before it goes; constants and
// states set after a draw do not reach it.
TEST_P(SoftQueueTest, LaterChangesNeverReachQueuedDraws) {
    Texture* tex = SolidTexture(0xFF112233u);
    m_device->SetPixelShader(m_texturedPs);
    m_device->SetTexture(0, tex);
    Rect(0, 0, 0, 100, 60);
    Fill(tex, 0xFF445566u);
    Rect(1, 100, 0, 200, 60);
    Texture* gone = SolidTexture(0xFF778899u);
    m_device->SetTexture(0, gone);
    Rect(2, 0, 60, 100, 136);
    m_device->SetTexture(0, nullptr);
    gone->Release();
    Flat(0xFFA0B0C0u);
    Rect(3, 100, 60, 200, 136);
    Flat(0xFF000000u);  // set after the draw: not seen by it
    m_device->SetRenderState(kRsColorWriteEnable, 0);
    EXPECT_EQ(m_soft->TakePixelsWritten(), uint64_t{kWidth} * kHeight);
    EXPECT_EQ(BackPixel(0, 0), 0xFF112233u);
    EXPECT_EQ(BackPixel(99, 59), 0xFF112233u);
    EXPECT_EQ(BackPixel(100, 0), 0xFF445566u);
    EXPECT_EQ(BackPixel(199, 59), 0xFF445566u);
    EXPECT_EQ(BackPixel(0, 135), 0xFF778899u);
    EXPECT_EQ(BackPixel(199, 135), 0xFFA0B0C0u);
    tex->Release();
}

// Rendering into a texture and then sampling it: the sampling draw sees
// the whole texture drawn, and a draw into the texture after that does
// not reach the earlier sampling. Clears and copies see queued draws.
TEST_P(SoftQueueTest, TargetsSampledLaterAndCopiesSeeFinishedDraws) {
    Texture* target = nullptr;
    Surface *targetSurface = nullptr, *bb = nullptr;
    ASSERT_NO_FATAL_FAILURE(RenderTexture(&target, &targetSurface, &bb));
    for (int round = 0; round < 3; ++round) {
        const uint32_t colour = 0xFF102040u + static_cast<uint32_t>(round) * 0x00101010u;
        m_device->SetRenderTarget(0, targetSurface);
        m_device->SetViewport({0, 0, 64, 64, 0.0f, 1.0f});
        Flat(colour);
        Rect(static_cast<uint32_t>(4 * round), 0, 0, 64, 64, 64, 64);
        m_device->SetRenderTarget(0, bb);
        m_device->SetViewport({0, 0, kWidth, kHeight, 0.0f, 1.0f});
        m_device->SetPixelShader(m_texturedPs);
        m_device->SetTexture(0, target);
        const float x0 = static_cast<float>(round) * 60;
        Rect(static_cast<uint32_t>(4 * round + 1), x0, 0, x0 + 60, 136);
        m_device->SetTexture(0, nullptr);
    }
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(BackPixel(static_cast<uint32_t>(round) * 60, 0), 0xFF102040u + static_cast<uint32_t>(round) * 0x00101010u);
        EXPECT_EQ(BackPixel(static_cast<uint32_t>(round) * 60 + 59, 135), 0xFF102040u + static_cast<uint32_t>(round) * 0x00101010u);
    }
    // A copy of the back buffer into the texture after more queued draws.
    Flat(0xFF0000FFu);
    Rect(20, 0, 0, 200, 136);
    ASSERT_EQ(m_device->StretchRect(bb, nullptr, targetSurface, nullptr, kFilterPoint), kOk);
    EXPECT_EQ(Pixel(targetSurface, 63, 63), 0xFF0000FFu);
    Flat(0xFF00FF00u);
    Rect(21, 0, 0, 200, 136);
    ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFFFF0000u, 1.0f, 0), kOk);
    EXPECT_EQ(BackPixel(150, 100), 0xFFFF0000u);
    bb->Release();
    targetSurface->Release();
    target->Release();
}

// With workers a colour clear is queued on its tiles: clear rectangles
// across a tile edge between two draws, and a texture cleared and then
// sampled, come out as if everything ran in order.
TEST_P(SoftQueueTest, ClearsKeepTheirPlaceAmongDraws) {
    Flat(0xFF112233u);
    Rect(0, 0, 0, 200, 136);
    const platform::gpu::Rect rects[] = {{100, 10, 150, 60}, {120, 100, 200, 136}};
    ASSERT_EQ(m_device->Clear(2, rects, kClearTarget, 0xFF445566u, 1.0f, 0), kOk);
    Flat(0xFF778899u);
    Rect(1, 140, 0, 200, 30);
    Texture* target = nullptr;
    Surface *targetSurface = nullptr, *bb = nullptr;
    ASSERT_NO_FATAL_FAILURE(RenderTexture(&target, &targetSurface, &bb));
    m_device->SetRenderTarget(0, targetSurface);
    m_device->SetViewport({0, 0, 64, 64, 0.0f, 1.0f});
    ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFFAABBCCu, 1.0f, 0), kOk);
    m_device->SetRenderTarget(0, bb);
    m_device->SetViewport({0, 0, kWidth, kHeight, 0.0f, 1.0f});
    m_device->SetPixelShader(m_texturedPs);
    m_device->SetTexture(0, target);
    Rect(2, 0, 70, 60, 130);
    m_device->SetTexture(0, nullptr);
    const struct {
        uint32_t x, y, want;
    } rows[] = {{99, 10, 0xFF112233u},  {100, 10, 0xFF445566u},  {127, 59, 0xFF445566u}, {128, 59, 0xFF445566u},
                {150, 59, 0xFF112233u}, {145, 20, 0xFF778899u},  {145, 40, 0xFF445566u}, {119, 135, 0xFF112233u},
                {120, 100, 0xFF445566u}, {199, 135, 0xFF445566u}, {30, 100, 0xFFAABBCCu}, {59, 129, 0xFFAABBCCu}};
    for (const auto& row : rows) EXPECT_EQ(BackPixel(row.x, row.y), row.want) << row.x << ", " << row.y;
    bb->Release();
    targetSurface->Release();
    target->Release();
}

// Many blended draws over the same tiles, released with the device while
// they may still be queued.
TEST_P(SoftQueueTest, BlendedDrawsKeepTheirOrderPerPixel) {
    m_device->SetRenderState(kRsAlphaBlendEnable, 1);
    m_device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
    m_device->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
    // Each draw replaces half of what is there: the last ones dominate,
    // and any change of order would show in the low bits.
    for (uint32_t n = 0; n < 40; ++n) {
        Flat(0x80000000u | (n * 0x060402u));
        Rect(n, static_cast<float>(n), static_cast<float>(n % 7), 200, 136);
    }
    uint32_t expected = 0xFF000000u;  // computed as the merge does, channel by channel
    for (uint32_t n = 0; n < 40; ++n) {
        const uint32_t src = n * 0x060402u;
        uint32_t out = 0;
        for (int k = 0; k < 4; ++k) {
            const float s = k == 3 ? 128 / 255.0f : static_cast<float>(src >> (8 * k) & 255) / 255.0f;
            const float d = static_cast<float>(expected >> (8 * k) & 255) / 255.0f;
            const float a = 128 / 255.0f;
            float o = s * a + d * (1.0f - a);
            o = o < 0 ? 0 : o > 1 ? 1 : o;
            out |= static_cast<uint32_t>(o * 255.0f + 0.5f) << (8 * k);
        }
        expected = out;
    }
    EXPECT_EQ(BackPixel(199, 135), expected);
    for (uint32_t n = 0; n < 40; ++n) {
        Flat(0x80FFFFFFu);
        Rect(n, 0, 0, 200, 136);
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, SoftQueueTest, ::testing::Values(1u, 2u, 4u));

namespace {

// A tile job that records its tiles' runs.
class CountingJob : public soft::TileQueue::Job {
public:
    void RunTile(uint32_t, uint32_t tile) override {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++runs[tile];
    }
    std::atomic<uint32_t> runs[8] = {};
};

// Many small triangles drawn over one another with blending (any change of
// order shows), some reaching past the edges, after a clear of the whole
// target, in draws of up to perDraw triangles; returns the pixels.
std::vector<uint32_t> DrawOverlappingTriangles(uint32_t workers, uint32_t perDraw) {
    constexpr uint32_t kW = 512, kH = 400, kTriangles = 5000;
    record::ResetForTest();
    soft::SoftDevice::SetWorkerCount(workers);
    Driver* driver = CreateDriver("soft");
    std::vector<uint32_t> pixels;
    PresentParameters p;
    p.backBufferWidth = kW;
    p.backBufferHeight = kH;
    p.backBufferFormat = kFmtA8R8G8B8;
    p.windowed = true;
    Device* device = nullptr;
    if (!driver || driver->CreateDevice(0, nullptr, 0, &p, &device) != kOk) {
        ADD_FAILURE() << "no device";
        delete driver;
        return pixels;
    }
    auto shader = [&](const char* text, bool vertex, void** out) {
        std::vector<uint32_t> tokens;
        EXPECT_TRUE(shader::AssembleShader(text, std::strlen(text), &tokens).ok);
        if (vertex) EXPECT_EQ(device->CreateVertexShader(tokens.data(), tokens.size() * 4, reinterpret_cast<VertexShader**>(out)), kOk);
        else EXPECT_EQ(device->CreatePixelShader(tokens.data(), tokens.size() * 4, reinterpret_cast<PixelShader**>(out)), kOk);
    };
    VertexShader* vs = nullptr;
    PixelShader* ps = nullptr;
    shader("vs_2_0\ndcl_position v0\ndcl_color v1\ndef c0, 0.7, 0.3, 0.5, 0\nmov oPos, v0\n"
           "mul r0, v1, v1\nmad oD0, r0, c0.x, v1.wzyx",
           true, reinterpret_cast<void**>(&vs));
    shader("ps_2_0\ndcl v0\nmov oC0, v0", false, reinterpret_cast<void**>(&ps));
    const VertexElement elements[] = {{0, 0, kDeclFloat4, 0, shader::kUsagePosition, 0},
                                      {0, 16, kDeclFloat4, 0, shader::kUsageColor, 0}, kVertexElementEnd};
    VertexDeclaration* decl = nullptr;
    EXPECT_EQ(device->CreateVertexDeclaration(elements, &decl), kOk);
    std::vector<float> v;
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (uint32_t t = 0; t < kTriangles; ++t) {
        const float cx = next() * 2.4f - 1.2f, cy = next() * 2.4f - 1.2f;
        for (int k = 0; k < 3; ++k)
            v.insert(v.end(), {cx + next() * 0.2f - 0.1f, cy + next() * 0.2f - 0.1f, next(), 1, next(), next(), next(), 0.25f + next() * 0.5f});
    }
    VertexBuffer* vb = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(static_cast<uint32_t>(v.size() * 4), 0, kPoolManaged, &vb), kOk);
    void* bits = nullptr;
    EXPECT_EQ(vb->Lock(0, 0, &bits, 0), kOk);
    std::memcpy(bits, v.data(), v.size() * 4);
    vb->Unlock();
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetVertexDeclaration(decl);
    device->SetStreamSource(0, vb, 0, 32);
    device->SetRenderState(kRsCullMode, kCullNone);
    device->SetRenderState(kRsAlphaBlendEnable, 1);
    device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
    device->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
    EXPECT_EQ(device->BeginScene(), kOk);
    EXPECT_EQ(device->Clear(0, nullptr, kClearTarget, 0xFF204060u, 1.0f, 0), kOk);
    for (uint32_t first = 0; first < kTriangles; first += perDraw)
        EXPECT_EQ(device->DrawPrimitive(kPrimTriangleList, first * 3, std::min(perDraw, kTriangles - first)), kOk);
    EXPECT_EQ(device->EndScene(), kOk);
    Surface* bb = nullptr;
    EXPECT_EQ(device->GetBackBuffer(&bb), kOk);
    LockedRect r;
    EXPECT_EQ(bb->LockRect(&r, nullptr, kLockReadOnly), kOk);
    for (uint32_t y = 0; y < kH; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(r.bits) + y * r.pitch);
        pixels.insert(pixels.end(), row, row + kW);
    }
    bb->UnlockRect();
    bb->Release();
    for (Object* o : std::initializer_list<Object*>{vb, decl, ps, vs}) o->Release();
    device->Release();
    delete driver;
    soft::SoftDevice::SetWorkerCount(0);
    record::ResetForTest();
    return pixels;
}

}  // namespace

// The calls of a ForEach each run once, on the workers, while queued tile
// entries keep running beside them; Finish still waits for every entry.
TEST(SoftTileQueue, ForEachRunsEveryCallOnceBesideQueuedTiles) {
    for (uint32_t workers : {1u, 3u, 4u}) {
        soft::TileQueue queue(workers);
        auto job = std::make_shared<CountingJob>();
        queue.Submit(job, {0, 1, 2, 3, 4, 5, 6, 7});
        queue.Submit(job, {0, 3}, {250, 300, 128});
        std::atomic<bool> badWorker{false};
        // Counts that the workers' shares divide unevenly, or leave empty.
        for (uint32_t count : {1001u, 2u}) {
            std::vector<std::atomic<uint32_t>> calls(count);
            queue.ForEach(count, [&](uint32_t worker, uint32_t i) {
                if (worker >= queue.GetWorkerCount()) badWorker = true;
                ++calls[i];
            });
            for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(calls[i].load(), 1u) << count << " calls, " << i;
        }
        EXPECT_FALSE(badWorker.load());
        queue.ForEach(0, [&](uint32_t, uint32_t) { badWorker = true; });
        EXPECT_FALSE(badWorker.load());
        queue.Finish();
        for (uint32_t tile = 0; tile < 8; ++tile) EXPECT_EQ(job->runs[tile].load(), tile == 0 || tile == 3 ? 2u : 1u);
    }
}

// A job that notes, when each of its tiles runs, how many entries of the
// job before the barrier had finished by then, on any tile.
class OrderJob : public soft::TileQueue::Job {
public:
    OrderJob(std::atomic<uint32_t>* done_, std::atomic<uint32_t>* seenLeast_, bool slow_)
        : done(done_), seenLeast(seenLeast_), slow(slow_) {}
    void RunTile(uint32_t, uint32_t) override {
        if (slow) std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (seenLeast) {
            uint32_t seen = done->load(), least = seenLeast->load();
            while (seen < least && !seenLeast->compare_exchange_weak(least, seen)) {}
        }
        if (!seenLeast) ++*done;
    }
    std::atomic<uint32_t>* done;
    std::atomic<uint32_t>* seenLeast;
    bool slow;
};

// Entries submitted after a barrier start only when every entry before it
// has run, on other tiles too; barriers with nothing queued, twice in a
// row or at the end cost nothing and lose no entry; Finish waits for held
// entries as well.
TEST(SoftTileQueue, BarriersHoldLaterEntriesUntilEarlierOnesHaveRun) {
    for (uint32_t workers : {1u, 2u, 4u}) {
        soft::TileQueue queue(workers);
        queue.Barrier();
        for (int round = 0; round < 20; ++round) {
            std::atomic<uint32_t> done{0}, seenLeast{~0u};
            // Slow entries on tiles 0-5, then, behind the barrier, entries
            // on tiles 2-7 that must see all six done.
            queue.Submit(std::make_shared<OrderJob>(&done, nullptr, true), {0, 1, 2, 3, 4, 5});
            queue.Barrier();
            queue.Barrier();
            auto later = std::make_shared<OrderJob>(&done, &seenLeast, false);
            queue.Submit(later, {2, 3, 4, 5, 6, 7});
            queue.Submit(later, {7});
            queue.Barrier();
            queue.Finish();
            EXPECT_TRUE(queue.Idle());
            ASSERT_EQ(done.load(), 6u) << workers << " workers";
            ASSERT_EQ(seenLeast.load(), 6u) << workers << " workers, round " << round;
        }
        // Held entries still run when the queue fills past its bound.
        auto job = std::make_shared<CountingJob>();
        for (int i = 0; i < 300; ++i) {
            queue.Submit(job, {0, 1, 2, 3, 4, 5, 6, 7});
            if (i % 7 == 0) queue.Barrier();
        }
        queue.Finish();
        for (uint32_t tile = 0; tile < 8; ++tile) EXPECT_EQ(job->runs[tile].load(), 300u);
    }
}

// A submission held until an earlier one has run waits for that one (and
// those before it) only, not for later ones still running; one that
// follows given submissions waits for those alone; one that names what it
// writes passes held ones that write none of it and stays behind those
// that write the same, or that name nothing; WaitUntil returns once the
// submissions before its mark have run.
namespace {

// Blocks the worker thread that runs it until opened.
struct GateJob : soft::TileQueue::Job {
    std::atomic<bool> started{false}, open{false};
    void RunTile(uint32_t, uint32_t) override {
        started = true;
        while (!open) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
};

}  // namespace

TEST(SoftTileQueue, HeldSubmissionsWaitOnlyForWhatTheyFollow) {
    // Notes when it ran (a count shared by the jobs) and whether the gate
    // and the slow job were through by then.
    struct NoteJob : soft::TileQueue::Job {
        std::atomic<uint32_t>* clock;
        const std::atomic<bool>* gateOpen;
        std::atomic<uint32_t> at{0};
        std::atomic<bool> ran{false}, gateWasOpen{false};
        NoteJob(std::atomic<uint32_t>* c, const std::atomic<bool>* g) : clock(c), gateOpen(g) {}
        void RunTile(uint32_t, uint32_t) override {
            gateWasOpen = gateOpen->load();
            at = ++*clock;
            ran = true;
        }
    };
    struct SlowJob : soft::TileQueue::Job {
        std::atomic<bool> done{false};
        void RunTile(uint32_t, uint32_t) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            done = true;
        }
    };
    const auto waitFor = [](const std::atomic<bool>& flag) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!flag && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(50));
        return flag.load();
    };
    int a = 0, b = 0;
    const std::vector<const void*> writesA{&a}, writesB{&b};
    for (uint32_t workers : {3u, 4u}) {
        SCOPED_TRACE(workers);
        soft::TileQueue queue(workers);
        std::atomic<uint32_t> clock{0};
        auto slow = std::make_shared<SlowJob>();
        const uint64_t first = queue.Submit(slow, {0});
        const uint64_t mark = queue.NextSubmission();
        EXPECT_EQ(mark, first + 1);
        auto gate = std::make_shared<GateJob>();
        const uint64_t gated = queue.Submit(gate, {10});
        EXPECT_EQ(gated, mark);
        ASSERT_TRUE(waitFor(gate->started));
        // After the slow job only: runs while the gate holds.
        auto afterSlow = std::make_shared<NoteJob>(&clock, &gate->open);
        queue.Submit(afterSlow, {1}, {}, first, &writesB);
        // After the gate: held; on its tile, what writes other memory passes
        // it, what writes the same or names nothing stays behind it.
        auto held = std::make_shared<NoteJob>(&clock, &gate->open);
        queue.Submit(held, {2}, {}, gated, &writesA);
        auto passes = std::make_shared<NoteJob>(&clock, &gate->open);
        queue.Submit(passes, {2}, {}, 0, &writesB);
        // Following given submissions: one submitted after the gate is
        // waited for alone, the gate before it is not; one that follows the
        // gate among others is held by it.
        auto quick = std::make_shared<NoteJob>(&clock, &gate->open);
        const std::vector<uint64_t> followQuick{queue.Submit(quick, {3}, {}, 0, &writesB)}, followGate{first, gated};
        auto afterQuick = std::make_shared<NoteJob>(&clock, &gate->open);
        queue.Submit(afterQuick, {4}, {}, 0, &writesB, &followQuick);
        auto afterGate = std::make_shared<NoteJob>(&clock, &gate->open);
        queue.Submit(afterGate, {5}, {}, 0, &writesB, &followGate);
        auto sameMemory = std::make_shared<NoteJob>(&clock, &gate->open);
        queue.Submit(sameMemory, {2}, {}, 0, &writesA);
        auto unnamed = std::make_shared<NoteJob>(&clock, &gate->open);
        queue.Submit(unnamed, {2});
        queue.WaitUntil(mark);
        EXPECT_TRUE(slow->done.load());
        EXPECT_TRUE(waitFor(afterSlow->ran));
        EXPECT_TRUE(waitFor(passes->ran));
        EXPECT_TRUE(waitFor(afterQuick->ran));
        EXPECT_LT(quick->at.load(), afterQuick->at.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(afterGate->ran.load());
        EXPECT_FALSE(held->ran.load());
        EXPECT_FALSE(sameMemory->ran.load());
        EXPECT_FALSE(unnamed->ran.load());
        EXPECT_FALSE(queue.Idle());
        gate->open = true;
        queue.Finish();
        EXPECT_TRUE(queue.Idle());
        EXPECT_EQ(queue.FirstUnfinished(), queue.NextSubmission());
        EXPECT_FALSE(afterSlow->gateWasOpen.load());
        EXPECT_FALSE(passes->gateWasOpen.load());
        EXPECT_TRUE(held->gateWasOpen.load());
        EXPECT_TRUE(afterGate->gateWasOpen.load());
        EXPECT_LT(held->at.load(), sameMemory->at.load());
        EXPECT_LT(held->at.load(), unnamed->at.load());
    }
    // Without worker threads every submission has run when Submit returns.
    soft::TileQueue alone(1);
    auto slow = std::make_shared<SlowJob>();
    const uint64_t n = alone.Submit(slow, {0});
    EXPECT_TRUE(slow->done.load());
    EXPECT_EQ(alone.FirstUnfinished(), n + 1);
    alone.WaitUntil(n + 1);
    EXPECT_EQ(alone.Submit(slow, {}), 0u);
}

// Waiting for a refresh, the presenting thread runs the ready entries the
// busy workers leave (rather than sleeping beside them) and returns at the
// deadline, not before; without worker threads it returns at once.
TEST(SoftTileQueue, HelpingUntilADeadlineRunsReadyEntriesAndKeepsTheDeadline) {
    struct ThreadJob : soft::TileQueue::Job {
        std::atomic<bool> ran{false};
        std::thread::id by;
        void RunTile(uint32_t, uint32_t) override {
            by = std::this_thread::get_id();
            ran = true;
        }
    };
    soft::TileQueue queue(2);  // one worker thread beside the caller
    auto gate = std::make_shared<GateJob>();
    queue.Submit(gate, {10});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gate->started && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(50));
    ASSERT_TRUE(gate->started.load());
    std::vector<std::shared_ptr<ThreadJob>> jobs;
    for (uint32_t tile : {1u, 2u, 3u}) {
        jobs.push_back(std::make_shared<ThreadJob>());
        queue.Submit(jobs.back(), {tile});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    queue.HelpUntil(deadline);
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
    for (const auto& job : jobs) {
        EXPECT_TRUE(job->ran.load());
        EXPECT_EQ(job->by, std::this_thread::get_id());
    }
    gate->open = true;
    queue.Finish();
    EXPECT_TRUE(queue.Idle());

    soft::TileQueue alone(1);
    const auto start = std::chrono::steady_clock::now();
    alone.HelpUntil(start + std::chrono::seconds(5));
    EXPECT_LT(std::chrono::steady_clock::now(), start + std::chrono::seconds(1));
}

// The busy count adds the time spent inside tile jobs and ForEach calls on
// every worker, the submitting thread included, only while busy timing is
// on; taking it clears it.
TEST(SoftTileQueue, BusyTimingCountsTheWorkersTimeInJobsOnlyWhileOn) {
    struct SleepingJob : soft::TileQueue::Job {
        void RunTile(uint32_t, uint32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
    };
    const auto work = [](soft::TileQueue& queue) {
        queue.Submit(std::make_shared<SleepingJob>(), {0, 1, 2, 3, 4, 5, 6, 7});  // 16 ms of jobs
        queue.Finish();
        queue.ForEach(4, [](uint32_t, uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    };
    for (uint32_t workers : {1u, 4u}) {
        soft::TileQueue queue(workers);
        soft::TileQueue::TakeBusyNanoseconds();
        work(queue);
        EXPECT_EQ(soft::TileQueue::TakeBusyNanoseconds(), 0u) << workers << " workers, timing off";
        soft::TileQueue::SetBusyTiming(true);
        work(queue);
        soft::TileQueue::SetBusyTiming(false);
        EXPECT_GE(soft::TileQueue::TakeBusyNanoseconds(), 24'000'000u) << workers << " workers, timing on";
        EXPECT_EQ(soft::TileQueue::TakeBusyNanoseconds(), 0u) << workers << " workers, taken";
    }
}

// Each worker's home tiles are one run in row order of the tiles a job
// writes, holding about an equal share of its pixels, also where the job
// writes only part of its surface (one shadow map of an atlas) or a
// rectangle that does not start on a tile's edge; a tile outside the
// extent still gets a worker.
TEST(SoftTileQueue, HomesShareOutTheExtentsPixels) {
    struct Case {
        soft::TileQueue::Extent extent;
        uint32_t workers;
    };
    const Case cases[] = {
        {{1280, 720, 128, 0, 0}, 4},       // a whole screen
        {{1024, 1024, 128, 0, 0}, 4},      // the atlas's four maps
        {{1024, 1024, 128, 1024, 0}, 4},
        {{1024, 1024, 128, 0, 1024}, 4},
        {{1024, 1024, 128, 1024, 1024}, 4},
        {{500, 300, 128, 100, 60}, 3},     // off the tile grid
        {{2048, 2048, 128, 0, 0}, 3},
        {{64, 64, 128, 0, 0}, 4},          // one tile
    };
    for (const Case& c : cases) {
        const soft::TileQueue::Extent& e = c.extent;
        SCOPED_TRACE(testing::Message() << e.width << " x " << e.height << " at " << e.left << ", " << e.top << ", "
                                        << c.workers << " workers");
        std::vector<uint64_t> pixels(c.workers);
        uint32_t last = 0;
        const int32_t x0 = static_cast<int32_t>(e.left / e.tileSize), y0 = static_cast<int32_t>(e.top / e.tileSize);
        const int32_t x1 = static_cast<int32_t>((e.left + e.width - 1) / e.tileSize);
        const int32_t y1 = static_cast<int32_t>((e.top + e.height - 1) / e.tileSize);
        for (int32_t ty = y0; ty <= y1; ++ty)
            for (int32_t tx = x0; tx <= x1; ++tx) {
                const uint32_t home = soft::TileQueue::HomeOf(soft::TileQueue::TileKey(tx, ty), e, c.workers);
                ASSERT_LT(home, c.workers);
                EXPECT_GE(home, last) << "tile " << tx << ", " << ty;  // one run per worker, in row order
                last = home;
                const int64_t w = std::min<int64_t>((tx + 1) * int64_t{e.tileSize}, e.left + e.width) -
                                  std::max<int64_t>(tx * int64_t{e.tileSize}, e.left);
                const int64_t h = std::min<int64_t>((ty + 1) * int64_t{e.tileSize}, e.top + e.height) -
                                  std::max<int64_t>(ty * int64_t{e.tileSize}, e.top);
                pixels[home] += static_cast<uint64_t>(w * h);
            }
        // Each share is within one tile of an equal one (a lone tile has all).
        const uint64_t total = uint64_t{e.width} * e.height, tile = uint64_t{e.tileSize} * e.tileSize;
        for (uint32_t w = 0; w < c.workers && total > tile; ++w)
            EXPECT_LE(pixels[w] > total / c.workers ? pixels[w] - total / c.workers : total / c.workers - pixels[w], tile)
                << "worker " << w;
        // Outside the extent.
        EXPECT_LT(soft::TileQueue::HomeOf(soft::TileQueue::TileKey(x1 + 3, y1 + 1), e, c.workers), c.workers);
    }
    EXPECT_EQ(soft::TileQueue::HomeOf(soft::TileQueue::TileKey(5, 5), {1280, 720, 128, 0, 0}, 1), 0u);
}

// The vertex stage, binning, set-up and large clears are shared out over
// the workers: the image stays the same bit for bit whatever their count,
// and the same as the image of small draws, whose steps are not cut up.
TEST(SoftQueueWorkers, LargeDrawsAndClearsDoNotDependOnTheWorkerCount) {
    const std::vector<uint32_t> one = DrawOverlappingTriangles(1, 500);
    ASSERT_EQ(one.size(), 512u * 400u);
    uint32_t cleared = 0;
    for (uint32_t p : one) cleared += p == 0xFF204060u;
    EXPECT_GT(cleared, 0u);
    EXPECT_LT(cleared, one.size() / 2);
    for (uint32_t workers : {1u, 3u, 4u}) EXPECT_TRUE(DrawOverlappingTriangles(workers, 5000) == one) << workers << " workers";
}

// Binned in any cut into runs, each tile lists exactly the primitives whose
// bounds reach it within the viewport and scissor, in submission order; a
// reused set of bins keeps nothing of the last draw.
TEST(SoftTileBins, TilesListTheirPrimitivesInOrderWhateverTheRuns) {
    soft::RasterState raster;
    raster.viewport = {3, 5, 600, 300, 0.0f, 1.0f};
    raster.scissor[0] = 130, raster.scissor[2] = 512;  // left and right (a tile edge); top and bottom as the viewport's
    const soft::TileGrid grid(raster);
    ASSERT_EQ(grid.left, 130);
    ASSERT_EQ(grid.bottom, 305);
    ASSERT_EQ(grid.tilesX, 3);  // columns 1 to 3
    ASSERT_EQ(grid.tilesY, 3);

    std::mt19937 random(7);
    auto coordinate = [&] { return static_cast<int32_t>(random() % 800) - 100; };
    std::vector<soft::PrimitiveBox> boxes(400);
    for (size_t i = 0; i < boxes.size(); ++i) {
        int32_t* b = boxes[i].box;
        b[0] = coordinate(), b[1] = coordinate();
        b[2] = b[0] + static_cast<int32_t>(random() % (i % 3 ? 40 : 400)), b[3] = b[1] + static_cast<int32_t>(random() % 200);
        if (i % 37 == 0) b[0] = b[1] = INT32_MIN, b[2] = b[3] = INT32_MAX;  // unbounded
        if (i % 41 == 0) std::swap(b[0], b[2]);                             // empty
    }
    // Each grid tile's primitives, found one by one.
    std::vector<std::vector<uint32_t>> expected(grid.Size());
    for (int32_t ty = 0; ty < grid.tilesY; ++ty)
        for (int32_t tx = 0; tx < grid.tilesX; ++tx) {
            const int32_t x0 = std::max(grid.left, (grid.tileX0 + tx) * soft::kTileSize),
                          x1 = std::min(grid.right, (grid.tileX0 + tx + 1) * soft::kTileSize) - 1;
            const int32_t y0 = std::max(grid.top, (grid.tileY0 + ty) * soft::kTileSize),
                          y1 = std::min(grid.bottom, (grid.tileY0 + ty + 1) * soft::kTileSize) - 1;
            for (uint32_t i = 0; i < boxes.size(); ++i) {
                const int32_t* b = boxes[i].box;
                if (b[0] <= x1 && b[2] >= x0 && b[1] <= y1 && b[3] >= y0)
                    expected[static_cast<size_t>(ty) * grid.tilesX + tx].push_back(i);
            }
        }
    std::vector<uint32_t> filled;
    for (uint32_t t = 0; t < expected.size(); ++t)
        if (!expected[t].empty()) filled.push_back(t);
    ASSERT_GE(filled.size(), 5u);

    soft::TileBins bins;
    for (uint32_t runs : {1u, 3u, 7u, 64u, 400u}) {
        bins.Begin(grid, runs);
        const size_t perRun = (boxes.size() + runs - 1) / runs;
        for (uint32_t run = runs; run-- > 0;)  // last first: runs do not depend on each other
            bins.BinRun(run, std::min(boxes.size(), run * perRun), std::min(boxes.size(), (run + 1) * perRun), boxes.data());
        std::vector<uint32_t> tiles;
        bins.FilledTiles(&tiles);
        EXPECT_EQ(tiles, filled) << runs << " runs";
        for (size_t t = 0; t < expected.size(); ++t) {
            std::vector<uint32_t> listed;
            bins.ForEachInTile(t, [&](uint32_t i) { listed.push_back(i); });
            EXPECT_EQ(listed, expected[t]) << runs << " runs, tile " << t;
        }
    }
    // Nothing reaches the grid: no tile is filled.
    std::vector<soft::PrimitiveBox> outside(5);
    for (soft::PrimitiveBox& b : outside) b.box[0] = 600, b.box[1] = 0, b.box[2] = 700, b.box[3] = 50;
    bins.Begin(grid, 2);
    bins.BinRun(0, 0, 3, outside.data());
    bins.BinRun(1, 3, 5, outside.data());
    std::vector<uint32_t> none;
    bins.FilledTiles(&none);
    EXPECT_TRUE(none.empty());
}

// A process started on some of the machine's processors (taskset, say) runs
// one worker per processor it may use, not one per processor of the machine.
TEST(SoftQueueWorkers, DefaultCountIsTheProcessorsTheProcessMayUse) {
    // The test's thread has the process's mask it started with (CTest may
    // start it under taskset); pinning the asking thread to one processor
    // afterwards, as the game does its main thread, leaves the count.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const uint32_t all = soft::TileQueue::HardwareWorkers();
    EXPECT_EQ(all, static_cast<uint32_t>(CPU_COUNT(&saved)));
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(soft::TileQueue::HardwareWorkers(), all);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}
