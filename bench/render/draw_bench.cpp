// Draw submission over the recording backend with its logs off.
//
// StateCache: 100k draws cycling four blend states and eight textures
// through the device's slots and flushes, against SendEveryState, which
// sets every render state, sampler state, texture, shader, stream and the
// declaration on the platform device before each draw. The counter
// calls_per_draw is the backend calls each draw costs.
//
// SpriteQuads: 100k sprite quads a frame written through the vertex ring
// and drawn on the quad path, against Memcpy of the same vertex bytes into
// a preallocated buffer. The counters report ring growth and heap blocks
// bytes the kit heap (which also serves operator new) holds more after the
// first frame (both must stay 0).
//
// Each benchmark repeats 5 times; compare the medians.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/mem/fMemory.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/record/RecordDevice.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/shader/ShaderAssembler.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"

namespace {

namespace gpu = platform::gpu;
namespace record = platform::gpu::record;

// Draws in one timed iteration of StateCache and SendEveryState.
constexpr int kDraws = 100000;
// Quads a frame, in batches of kQuadsPerBatch: 100 batches of 1000 quads, each batch 4000 vertices
// or 4000 * 24 = 96000 bytes.
constexpr uint32_t kQuads = 100000;
constexpr uint32_t kQuadsPerBatch = 1000;
// Three floats (12 bytes), a four-byte colour and two floats (8 bytes), matching the three
// elements of the stream format the Scene makes.
constexpr uint32_t kSpriteStride = 24;  // position, colour, texture coordinates

// Wraps assembled shader tokens in a chunk: kf3dShaderChunkHeaderSize header bytes, zero except
// where written, then the tokens.
std::vector<uint8_t> Chunk(const char* text, uint16_t kind, uint32_t hash) {
    std::vector<uint32_t> tokens;
    gpu::shader::AssembleShader(text, std::strlen(text), &tokens);
    const uint32_t size = kf3dShaderChunkHeaderSize + static_cast<uint32_t>(tokens.size() * 4);
    std::vector<uint8_t> chunk(size, 0);
    // Bytes 0-15 hold two fixed words, the chunk's total size and the caller's hash; the two
    // shaders use hashes 1 and 2.
    const uint32_t words[] = {0x68610008u, 0x66336473u, size, hash};
    std::memcpy(chunk.data(), words, sizeof(words));
    // The shader kind goes at bytes 18-19.
    std::memcpy(&chunk[18], &kind, 2);
    // Bytes 32-35 hold the token offset counted from byte 32, so the header size minus 32 points
    // at the first token.
    const uint32_t offset = kf3dShaderChunkHeaderSize - 32;
    std::memcpy(&chunk[32], &offset, 4);
    std::memcpy(&chunk[kf3dShaderChunkHeaderSize], tokens.data(), tokens.size() * 4);
    return chunk;
}

// One device with the objects both benchmarks use.
struct Scene {
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = nullptr;
    f3dVertexShader* vs = nullptr;
    f3dPixelShader* ps = nullptr;
    f3dVertexStreamFormat* format = nullptr;
    f3dVertexBuffer* buffer = nullptr;
    f3dBlendState* blends[4] = {};
    f3dBlendDesc blendDescs[4];
    f3dTexture* textures[8] = {};
    f3dSamplerState* sampler = nullptr;
    f3dTextureBinding* bindings[8] = {};

    // Each benchmark builds its own Scene, so the recording backend is reset and a fresh 320 x 240
    // windowed device is made each time.
    Scene() {
        record::ResetForTest();
        direct3D = f3dDirect3D::Create();
        f3dDisplayParameters p;
        p.format = f3dFormat_B8G8R8A8un_In8;
        p.width = 320;
        p.height = 240;
        p.windowed = 1;
        device = direct3D->CreateDevice(0, nullptr, &p, nullptr, false);
        // The vertex shader declares position, colour and texture coordinate inputs, matching the
        // three stream elements below.
        const auto vsChunk = Chunk("vs_2_0\ndcl_position v0\ndcl_color v1\ndcl_texcoord0 v2\nmov oPos, v0\n",
                                   kf3dShaderVertex, 1);
        const auto psChunk = Chunk("ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n", kf3dShaderPixel, 2);
        vs = device->CreateVertexShader(vsChunk.data());
        ps = device->CreatePixelShader(psChunk.data());
        const f3dVertexElementDesc elements[] = {{f3dFormat_R32G32B32f_In32, "position", 0},
                                                 {f3dFormat_B8G8R8A8un_In32, "colour", 0},
                                                 {f3dFormat_R32G32f_In32, "texcoord", 0}};
        format = device->GetStreamFormats().Create(elements, 3, 0, -1);
        buffer = device->CreateVertexBuffer(format, 4, 0);
        // Four blend states that differ only in the source colour factor; SendEveryState sends the
        // same four factors as blendValues.
        const uint32_t sources[4] = {kf3dBlendOne, kf3dBlendSrcAlpha, kf3dBlendDestColour, kf3dBlendZero};
        for (uint32_t i = 0; i < 4; ++i) {
            blendDescs[i].blendEnable[0] = 1;
            blendDescs[i].srcColour = sources[i];
            blendDescs[i].destColour = kf3dBlendInvSrcAlpha;
            blends[i] = device->CreateBlendState(blendDescs[i]);
        }
        sampler = device->CreateSamplerState(f3dSamplerDesc{});
        for (uint32_t i = 0; i < 8; ++i) {
            textures[i] = device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 4, 4, 1, 0);
            // Forces creation now, before SendEveryState reads the platform texture through
            // GetNative.
            textures[i]->EnsureCreated();
            // Every texture is paired with the one shared sampler.
            bindings[i] = device->CreateTextureBinding(textures[i], sampler);
        }
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        device->SetStreamSource(0, buffer, 0);
        // Recording goes off only after setup, so every call in the benchmarks runs with it off.
        record::SetRecording(false);
    }
    // Recording is turned back on, and the device slots are cleared before the objects they refer
    // to are released; bindings go before their textures, and the device before direct3D.
    ~Scene() {
        record::SetRecording(true);
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        device->SetBlendState(nullptr);
        device->SetStreamSource(0, nullptr, 0);
        for (uint32_t i = 0; i < 8; ++i) {
            device->ReleaseTextureBinding(bindings[i]);
            textures[i]->Release();
        }
        for (f3dBlendState* b : blends) b->Release();
        sampler->Release();
        buffer->Release();
        format->Release();
        vs->Release();
        ps->Release();
        device->Release();
        direct3D->Release();
        record::ResetForTest();
    }
};

void StateCache(benchmark::State& state) {
    Scene scene;
    f3dDevice* device = scene.device;
    // The first flush and draw run before timing, so the vertex declaration exists and the slots
    // start from a set state.
    device->BeginFrame();
    if (!device->FlushState()) state.SkipWithError("no vertex declaration for the shader and stream");
    device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    uint64_t calls = 0;
    for (auto _ : state) {
        const uint64_t before = record::GetCallCount();
        // Consecutive draws always differ in i & 3 and in i & 7, so every draw changes both the
        // blend state and the texture binding; the pair repeats every 8 draws.
        for (int i = 0; i < kDraws; ++i) {
            device->SetBlendState(scene.blends[i & 3]);
            device->SetTextureBinding(0, scene.bindings[i & 7]);
            device->Draw(kf3dPrimitiveTriangleList, 1, 0);
        }
        // Backend calls made by this iteration alone, summed over all iterations.
        calls += record::GetCallCount() - before;
    }
    device->EndFrame();
    // The summed calls divided by iterations times 100000 draws.
    state.counters["calls_per_draw"] = double(calls) / (double(state.iterations()) * kDraws);
}
BENCHMARK(StateCache)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Every state of the draw sent to the platform device, as a renderer
// without a state cache would.
void SendEveryState(benchmark::State& state) {
    Scene scene;
    f3dDevice* device = scene.device;
    device->BeginFrame();
    device->Draw(kf3dPrimitiveTriangleList, 1, 0);  // creates the shaders and the declaration
    gpu::Device* native = device->GetNative();
    // The cast takes the native device to be the recording backend's RecordDevice; the current
    // declaration and stream 0 buffer are read back from it after the draw above.
    auto* rd = static_cast<record::RecordDevice*>(native);
    gpu::VertexDeclaration* declaration = rd->GetStreams().declaration;
    gpu::VertexBuffer* stream = rd->GetStreams().streams[0].buffer;
    gpu::VertexShader* vs = scene.vs->GetNative();
    gpu::PixelShader* ps = scene.ps->GetNative();
    // The four source factors of Scene's blend states in the platform's constants, cycled with i &
    // 3 as in StateCache.
    const uint32_t blendValues[4] = {gpu::kBlendOne, gpu::kBlendSrcAlpha, gpu::kBlendDestColor, gpu::kBlendZero};
    uint64_t calls = 0;
    for (auto _ : state) {
        const uint64_t before = record::GetCallCount();
        for (int i = 0; i < kDraws; ++i) {
            // Each draw makes 29 calls: 16 render states, 7 sampler states, the texture, both
            // shaders, the declaration, the stream and the draw.
            native->SetRenderState(gpu::kRsAlphaTestEnable, 0);
            native->SetRenderState(gpu::kRsAlphaBlendEnable, 1);
            native->SetRenderState(gpu::kRsSrcBlend, blendValues[i & 3]);
            native->SetRenderState(gpu::kRsDestBlend, gpu::kBlendInvSrcAlpha);
            native->SetRenderState(gpu::kRsBlendOp, gpu::kBlendOpAdd);
            native->SetRenderState(gpu::kRsSeparateAlphaBlendEnable, 1);
            native->SetRenderState(gpu::kRsSrcBlendAlpha, gpu::kBlendOne);
            native->SetRenderState(gpu::kRsDestBlendAlpha, gpu::kBlendZero);
            native->SetRenderState(gpu::kRsBlendOpAlpha, gpu::kBlendOpAdd);
            native->SetRenderState(gpu::kRsColorWriteEnable, 0xF);
            native->SetRenderState(gpu::kRsZEnable, 0);
            native->SetRenderState(gpu::kRsStencilEnable, 0);
            native->SetRenderState(gpu::kRsCullMode, gpu::kCullNone);
            native->SetRenderState(gpu::kRsFillMode, gpu::kFillSolid);
            native->SetRenderState(gpu::kRsDepthBias, 0);
            native->SetRenderState(gpu::kRsSlopeScaleDepthBias, 0);
            native->SetSamplerState(0, gpu::kSampMinFilter, gpu::kFilterLinear);
            native->SetSamplerState(0, gpu::kSampMagFilter, gpu::kFilterLinear);
            native->SetSamplerState(0, gpu::kSampMipFilter, gpu::kFilterPoint);
            native->SetSamplerState(0, gpu::kSampMaxMipLevel, 0);
            native->SetSamplerState(0, gpu::kSampAddressU, gpu::kAddressWrap);
            native->SetSamplerState(0, gpu::kSampAddressV, gpu::kAddressWrap);
            native->SetSamplerState(0, gpu::kSampAddressW, gpu::kAddressWrap);
            // The texture cycles with i & 7, as in StateCache.
            native->SetTexture(0, static_cast<gpu::BaseTexture*>(scene.textures[i & 7]->GetNative()));
            native->SetVertexShader(vs);
            native->SetPixelShader(ps);
            native->SetVertexDeclaration(declaration);
            // Stride 24, the sprite vertex size, matching the stream format.
            native->SetStreamSource(0, stream, 0, kSpriteStride);
            native->DrawPrimitive(gpu::kPrimTriangleList, 0, 1);
        }
        calls += record::GetCallCount() - before;
    }
    device->EndFrame();
    state.counters["calls_per_draw"] = double(calls) / (double(state.iterations()) * kDraws);
}
BENCHMARK(SendEveryState)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// 100000 quads x 4 vertices x 24 bytes = 9600000 bytes of filler, where byte i is i * 31 truncated
// to eight bits.
std::vector<uint8_t> SpriteVertices() {
    std::vector<uint8_t> bytes(size_t(kQuads) * 4 * kSpriteStride);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31u);
    return bytes;
}

void SpriteQuads(benchmark::State& state) {
    Scene scene;
    f3dDevice* device = scene.device;
    const std::vector<uint8_t> source = SpriteVertices();
    const size_t batchBytes = size_t(kQuadsPerBatch) * 4 * kSpriteStride;
    uint32_t slot = 0;
    // The thread is registered only when GetThreadSlot returns 0xFFFFFFFF; a thread that already
    // has a slot is left as it is.
    if (GetThreadSlot() == 0xFFFFFFFFu) {
        uint32_t id = 0;
        RegisterThread(&id, &slot, 0);
    }
    uint32_t quadsDrawn = 0;
    // One frame: 100 batches, each locking 4000 vertices in the stream, copying 96000 bytes into
    // them and drawing 1000 quads.
    auto frame = [&] {
        device->BeginFrame();
        quadsDrawn = 0;
        for (uint32_t q = 0; q < kQuads; q += kQuadsPerBatch) {
            void* out = device->LockStreamVertices(0, scene.format, 4 * kQuadsPerBatch);
            // A failed lock ends the frame early; quadsDrawn then falls short of 100000, which the
            // quads counter shows.
            if (!out) break;
            quadsDrawn += kQuadsPerBatch;
            std::memcpy(out, source.data() + size_t(q) * 4 * kSpriteStride, batchBytes);
            device->UnlockStream(0);
            device->Draw(kf3dPrimitiveQuadList, kQuadsPerBatch, 0);
        }
        device->EndFrame();
    };
    frame();  // the first frame makes the rings and the quad index buffer
    // Ring capacity and heap tracking are both taken after the first frame, so only growth during
    // the timed frames is counted.
    const uint32_t capacity = device->GetVertexRingCapacity();
    const uint32_t track = MemTrackBegin();
    for (auto _ : state) frame();
    // Bytes the heap holds more at the end than at MemTrackBegin.
    state.counters["heap_bytes"] = MemTrackEnd(track);
    state.counters["quads"] = quadsDrawn;
    state.counters["ring_growth"] = double(device->GetVertexRingCapacity() - capacity);
    // Each frame counts the full 9600000 source bytes, so the throughput compares directly with
    // Memcpy.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(SpriteQuads)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void Memcpy(benchmark::State& state) {
    const std::vector<uint8_t> source = SpriteVertices();
    // Allocated once, outside the timed loop.
    std::vector<uint8_t> destination(source.size());
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        // Together these keep the copy from being dropped as unused.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
