// Fill rate of the software graphics backend: a bilinear-textured,
// alpha-blended full-screen quad at 1280 x 720 through the whole device,
// against a plain compiled loop doing the same work per pixel (bilinear
// fetch, modulate, source-alpha blend).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/shader/ShaderAssembler.h"
#include "platform/gpu/soft/SoftDevice.h"

using namespace platform::gpu;

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720, kTex = 256;

uint32_t Texel(uint32_t x, uint32_t y) { return 0x80000000u | ((x * 7) & 255) << 16 | ((y * 5) & 255) << 8 | ((x ^ y) & 255); }

void SoftFill(benchmark::State& state) {
    record::SetRecording(false);
    soft::SoftDevice::SetWorkerCount(static_cast<uint32_t>(state.range(0)));
    Driver* driver = CreateDriver("soft");
    PresentParameters p;
    p.backBufferWidth = kWidth;
    p.backBufferHeight = kHeight;
    p.backBufferFormat = kFmtA8R8G8B8;
    p.windowed = true;
    Device* device = nullptr;
    driver->CreateDevice(0, nullptr, 0, &p, &device);
    const char* vsText = "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1";
    const char* psText = "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0";
    std::vector<uint32_t> vsTokens, psTokens;
    shader::AssembleShader(vsText, std::strlen(vsText), &vsTokens);
    shader::AssembleShader(psText, std::strlen(psText), &psTokens);
    VertexShader* vs = nullptr;
    PixelShader* ps = nullptr;
    device->CreateVertexShader(vsTokens.data(), vsTokens.size() * 4, &vs);
    device->CreatePixelShader(psTokens.data(), psTokens.size() * 4, &ps);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    Texture* tex = nullptr;
    device->CreateTexture(kTex, kTex, 1, 0, kFmtA8R8G8B8, kPoolManaged, &tex);
    LockedRect r;
    tex->LockRect(0, &r, nullptr, 0);
    for (uint32_t y = 0; y < kTex; ++y)
        for (uint32_t x = 0; x < kTex; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r.bits) + y * r.pitch)[x] = Texel(x, y);
    tex->UnlockRect(0);
    device->SetTexture(0, tex);
    device->SetSamplerState(0, kSampMinFilter, kFilterLinear);
    device->SetSamplerState(0, kSampMagFilter, kFilterLinear);
    const VertexElement elements[] = {{0, 0, kDeclFloat4, 0, shader::kUsagePosition, 0},
                                      {0, 16, kDeclFloat2, 0, shader::kUsageTexCoord, 0}, kVertexElementEnd};
    VertexDeclaration* decl = nullptr;
    device->CreateVertexDeclaration(elements, &decl);
    device->SetVertexDeclaration(decl);
    const float v[] = {-1, 1, 0.5f, 1, 0, 0, 1, 1, 0.5f, 1, 1, 0, -1, -1, 0.5f, 1, 0, 1, 1, -1, 0.5f, 1, 1, 1};
    VertexBuffer* vb = nullptr;
    device->CreateVertexBuffer(sizeof(v), 0, kPoolManaged, &vb);
    void* bits = nullptr;
    vb->Lock(0, 0, &bits, 0);
    std::memcpy(bits, v, sizeof(v));
    vb->Unlock();
    device->SetStreamSource(0, vb, 0, 24);
    device->SetRenderState(kRsCullMode, kCullNone);
    device->SetRenderState(kRsAlphaBlendEnable, 1);
    device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
    device->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
    const float tint[4] = {1, 0.9f, 0.8f, 1};
    device->SetPixelShaderConstantF(0, tint, 1);
    Surface* backBuffer = nullptr;
    device->GetBackBuffer(&backBuffer);
    device->BeginScene();
    // CPU time of every thread of the process, to tell the cost of the
    // workers from the time the machine's other load takes.
    timespec cpuStart{}, cpuEnd{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
    for (auto _ : state) {
        device->DrawPrimitive(kPrimTriangleStrip, 0, 2);
        // Reading the target waits for the queued pixels, so every
        // iteration counts a finished frame.
        LockedRect frame;
        backBuffer->LockRect(&frame, nullptr, kLockReadOnly);
        backBuffer->UnlockRect();
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
    device->EndScene();
    backBuffer->Release();
    const double cpu = static_cast<double>(cpuEnd.tv_sec - cpuStart.tv_sec) + (cpuEnd.tv_nsec - cpuStart.tv_nsec) * 1e-9;
    state.counters["all_threads_cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
    state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight,
                                                    benchmark::Counter::kIsRate);
    for (Object* o : std::initializer_list<Object*>{vb, decl, tex, vs, ps}) o->Release();
    device->Release();
    delete driver;
    soft::SoftDevice::SetWorkerCount(0);
    record::SetRecording(true);
}
BENCHMARK(SoftFill)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pixels by a single-threaded loop: float bilinear fetch of the
// same texture, modulate, source-alpha blend into 8-bit pixels.
void CompiledLoop(benchmark::State& state) {
    std::vector<uint32_t> tex(kTex * kTex), target(kWidth * kHeight, 0xFF102030u);
    for (uint32_t y = 0; y < kTex; ++y)
        for (uint32_t x = 0; x < kTex; ++x) tex[y * kTex + x] = Texel(x, y);
    const float tint[4] = {0.8f, 0.9f, 1.0f, 1.0f};  // b, g, r, a
    for (auto _ : state) {
        for (uint32_t py = 0; py < kHeight; ++py) {
            const float fy = (py + 0.5f) / kHeight * kTex - 0.5f;
            const int y0 = static_cast<int>(std::floor(fy));
            const float ay = fy - y0;
            for (uint32_t px = 0; px < kWidth; ++px) {
                const float fx = (px + 0.5f) / kWidth * kTex - 0.5f;
                const int x0 = static_cast<int>(std::floor(fx));
                const float ax = fx - x0;
                const uint32_t* t = tex.data();
                const uint32_t c00 = t[(y0 & 255) * kTex + (x0 & 255)], c10 = t[(y0 & 255) * kTex + ((x0 + 1) & 255)];
                const uint32_t c01 = t[((y0 + 1) & 255) * kTex + (x0 & 255)], c11 = t[((y0 + 1) & 255) * kTex + ((x0 + 1) & 255)];
                float src[4];
                for (int k = 0; k < 4; ++k) {
                    const float a = (c00 >> (8 * k) & 255) / 255.0f, b = (c10 >> (8 * k) & 255) / 255.0f;
                    const float c = (c01 >> (8 * k) & 255) / 255.0f, d = (c11 >> (8 * k) & 255) / 255.0f;
                    const float top = a + (b - a) * ax, bottom = c + (d - c) * ax;
                    src[k] = (top + (bottom - top) * ay) * tint[k];
                }
                uint32_t& dst = target[py * kWidth + px];
                uint32_t out = 0;
                for (int k = 0; k < 4; ++k) {
                    const float d = (dst >> (8 * k) & 255) / 255.0f;
                    float o = src[k] * src[3] + d * (1.0f - src[3]);
                    o = o < 0 ? 0 : o > 1 ? 1 : o;
                    out |= static_cast<uint32_t>(std::lround(o * 255.0f)) << (8 * k);
                }
                dst = out;
            }
        }
        benchmark::DoNotOptimize(target.data());
    }
    state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(CompiledLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
