// Frame time of the software graphics backend at 1280 x 720 through the
// whole device, in three scenes: a bilinear-textured, tinted, alpha-blended
// full-screen quad; a 5-tap horizontal blur (five bilinear fetches and
// their weighted sum) of a full-screen image, typical of the post effects;
// and 10,000 small triangles skinned by four bone weights and lit in the
// vertex shader, typical of a character.
// Peers in the same run: a plain compiled loop doing the quad's work per
// pixel, and, where Mesa's EGL is installed, the very same scenes drawn by
// Mesa's llvmpipe (a surfaceless context, LP_NUM_THREADS set to the worker
// count, glFinish per frame). The software device runs with its shader
// compiler (the default) and, as SoftFillInterpreted, without it; its rows
// are labelled with the vector level it runs at (FE_SOFT_ISA caps it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/shader/ShaderAssembler.h"
#include "platform/gpu/soft/ShaderJit.h"
#include "platform/gpu/soft/SoftDevice.h"
#include "platform/gpu/soft/SoftIsa.h"

#if FE_BENCH_LLVMPIPE
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#endif

using namespace platform::gpu;

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720, kTex = 256;

enum Scene : int { kSceneQuad, kSceneBlur, kSceneSkinned };

// The skinned scene: a grid of 100 x 50 cells, two triangles each, of
// vertices with position, normal, four bone weights and four bone indices
// (floats), eight bones of three rows each.
constexpr uint32_t kGridX = 100, kGridY = 50, kBones = 8;
constexpr uint32_t kSkinnedFloats = 15;

// Builds a 101 x 51 grid of vertices, 5,151 in all, so every index fits in 16 bits; 100 x 50 cells
// of two triangles give 10,000 triangles and 30,000 indices. Each vertex has 15 floats, and the
// four weights 0.4, 0.3, 0.2 and 0.1 sum to 1. All three vectors are appended to, so the caller
// passes them empty.
void SkinnedMesh(std::vector<float>* vertices, std::vector<uint16_t>* indices, std::vector<float>* bones) {
    for (uint32_t y = 0; y <= kGridY; ++y)
        for (uint32_t x = 0; x <= kGridX; ++x) {
            // Spreads the grid over clip space: x = 0 gives px = -1 and x = 100 gives 1; y = 0
            // gives py = 1 and y = 50 gives -1, so row 0 is the top.
            const float px = -1.0f + 2.0f * x / kGridX, py = 1.0f - 2.0f * y / kGridY;
            // The first bone index cycles through the eight bones along each diagonal; for x = 3,
            // y = 6 it is (3 + 6) % 8 = 1. The other three indices use other mixes of x and y, so
            // neighbouring vertices blend different bones.
            const float b = static_cast<float>((x + y) % kBones);
            const float v[kSkinnedFloats] = {px, py, 0.5f, 1, 0.3f, 0.4f, 0.866f, 0.4f, 0.3f, 0.2f, 0.1f,
                                             b, static_cast<float>((x * 3 + 1) % kBones), static_cast<float>((y + 2) % kBones),
                                             static_cast<float>((x + 5) % kBones)};
            // Layout per vertex: position (4 floats, at byte 0), normal (3, at 16), weights (4, at
            // 28), indices (4, at 44), 60 bytes in all. Both vertex declarations below rely on
            // these offsets.
            vertices->insert(vertices->end(), v, v + kSkinnedFloats);
        }
    for (uint32_t y = 0; y < kGridY; ++y)
        for (uint32_t x = 0; x < kGridX; ++x) {
            // i is the cell's top-left vertex and r the one directly below it; for y = 1, x = 2, i
            // = 103 and r = 204.
            const uint16_t i = static_cast<uint16_t>(y * (kGridX + 1) + x), r = static_cast<uint16_t>(i + kGridX + 1);
            // Two triangles per cell, (i, i + 1, r) and (i + 1, r + 1, r); culling is off in both
            // back ends, so their winding does not matter.
            indices->insert(indices->end(), {i, static_cast<uint16_t>(i + 1), r, static_cast<uint16_t>(i + 1),
                                             static_cast<uint16_t>(r + 1), r});
        }
    // Each bone a slight rotation about z and a shift, as rows of a 4 x 3 matrix.
    for (uint32_t b = 0; b < kBones; ++b) {
        // The angle and the shift grow with the bone number: bone 7 turns by 0.07 radians and
        // shifts by 0.014.
        const float a = 0.01f * static_cast<float>(b), c = std::cos(a), s = std::sin(a), t = 0.002f * static_cast<float>(b);
        // Dotting the first row with a position whose w is 1 gives x' = c*x - s*y + t; the second
        // gives y' = s*x + c*y - t; the third passes z through.
        const float rows[12] = {c, -s, 0, t, s, c, 0, -t, 0, 0, 1, 0};
        bones->insert(bones->end(), rows, rows + 12);
    }
}

// Each bone takes three constant registers, so the indices are scaled by 3 (c4.x) and offset by
// 10, where the bones are loaded; bone 7 reads c31 to c33. The four matrices are blended by the
// weights for both the position and the normal, and the blended normal is normalized, dotted with
// c5, clamped at zero by c4.y and scaled by the colour in c6.
const char* const kSkinnedVs =
    "vs_2_0\ndcl_position v0\ndcl_normal v1\ndcl_blendweight v2\ndcl_blendindices v3\n"
    "def c4, 3, 0, 0, 1\ndef c5, 0.267, 0.535, 0.802, 0\ndef c6, 0.9, 0.7, 0.5, 1\n"
    "mul r0, v3, c4.x\nmova a0, r0\n"
    "m4x3 r1.xyz, v0, c[a0.x + 10]\nmul r1.xyz, r1, v2.x\nm4x3 r2.xyz, v0, c[a0.y + 10]\nmad r1.xyz, r2, v2.y, r1\n"
    "m4x3 r2.xyz, v0, c[a0.z + 10]\nmad r1.xyz, r2, v2.z, r1\nm4x3 r2.xyz, v0, c[a0.w + 10]\nmad r1.xyz, r2, v2.w, r1\n"
    "mov r1.w, c4.w\nm4x4 oPos, r1, c0\n"
    "m3x3 r3.xyz, v1, c[a0.x + 10]\nmul r3.xyz, r3, v2.x\nm3x3 r4.xyz, v1, c[a0.y + 10]\nmad r3.xyz, r4, v2.y, r3\n"
    "m3x3 r4.xyz, v1, c[a0.z + 10]\nmad r3.xyz, r4, v2.z, r3\nm3x3 r4.xyz, v1, c[a0.w + 10]\nmad r3.xyz, r4, v2.w, r3\n"
    "nrm r5.xyz, r3\ndp3 r6.x, r5, c5\nmax r6.x, r6.x, c4.y\nmul oD0, c6, r6.x";
// Writes the colour interpolated from the vertex shader's oD0 unchanged.
const char* const kSkinnedPs = "ps_2_0\ndcl v0\nmov oC0, v0";

// Every texel has alpha 0x80; for example Texel(1, 2) = 0x80000000 | 7 << 16 | 10 << 8 | 3 =
// 0x80070A03.
uint32_t Texel(uint32_t x, uint32_t y) { return 0x80000000u | ((x * 7) & 255) << 16 | ((y * 5) & 255) << 8 | ((x ^ y) & 255); }

// The scenes' textures, as 0xAARRGGBB words.
void SceneTexture(Scene scene, uint32_t* w, uint32_t* h, std::vector<uint32_t>* texels) {
    *w = scene == kSceneQuad ? kTex : kWidth;
    *h = scene == kSceneQuad ? kTex : kHeight;
    // The quad scene samples a 256 x 256 texture stretched over the screen; the blur and skinned
    // scenes get a 1280 x 720 one. The blur's texels are made opaque by the OR below.
    texels->resize(*w * *h);
    for (uint32_t y = 0; y < *h; ++y)
        for (uint32_t x = 0; x < *w; ++x) (*texels)[y * *w + x] = Texel(x, y) | (scene == kSceneBlur ? 0xFF000000u : 0u);
}

// Blur offsets (one and two texels across) and weights.
constexpr float kBlurStep = 1.0f / kWidth;
// The centre weight plus twice each side weight is 0.375 + 0.5 + 0.125 = 1, so the blur keeps the
// image's overall brightness. kBlurStep is one texel because the blurred texture is kWidth wide.
constexpr float kBlurWeights[3] = {0.375f, 0.25f, 0.0625f};
// Red, green, blue, alpha; the quad's pixel shader multiplies the sample by it as c0.
const float kTint[4] = {1, 0.9f, 0.8f, 1};

// Samples texture stage 0 at the interpolated coordinate and multiplies by the tint in c0.
const char* const kQuadPs = "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0";
// Five fetches: the centre, then plus and minus c1 (one texel) and c2 (two texels) along x. The
// pairs are summed and weighted by c3.x, c3.y and c3.z.
const char* const kBlurPs =
    "ps_2_0\ndcl t0.xy\ndcl_2d s0\n"
    "texld r0, t0, s0\nadd r1.xy, t0, c1\ntexld r1, r1, s0\nsub r2.xy, t0, c1\ntexld r2, r2, s0\n"
    "add r3.xy, t0, c2\ntexld r3, r3, s0\nsub r4.xy, t0, c2\ntexld r4, r4, s0\n"
    "mul r0, r0, c3.x\nadd r1, r1, r2\nmad r0, r1, c3.y, r0\nadd r3, r3, r4\nmad r0, r3, c3.z, r0\nmov oC0, r0";

// Every scene counts a full 1280 x 720 frame per iteration, so pixels/s compares back ends scene
// by scene.
void ReportRate(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
    state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight,
                                                    benchmark::Counter::kIsRate);
}

// A software device made ready to draw one of the scenes; Frame draws a
// whole frame and waits for its pixels. The device's worker count is the
// one set when the rig is made.
class SoftSceneRig {
public:
    // Builds the whole pipeline state once and leaves a scene open (BeginScene at the end), so
    // Frame only draws; the destructor closes the scene.
    explicit SoftSceneRig(Scene scene) : scene(scene) {
        driver = CreateDriver("soft");
        PresentParameters p;
        p.backBufferWidth = kWidth;
        p.backBufferHeight = kHeight;
        p.backBufferFormat = kFmtA8R8G8B8;
        p.windowed = true;
        driver->CreateDevice(0, nullptr, 0, &p, &device);
        // The quad and blur vertices are already in clip space, so this shader copies position and
        // texture coordinate straight through.
        const char* vsText = scene == kSceneSkinned ? kSkinnedVs : "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1";
        const char* psText = scene == kSceneQuad ? kQuadPs : scene == kSceneBlur ? kBlurPs : kSkinnedPs;
        std::vector<uint32_t> vsTokens, psTokens;
        shader::AssembleShader(vsText, std::strlen(vsText), &vsTokens);
        shader::AssembleShader(psText, std::strlen(psText), &psTokens);
        // Shader sizes are given in bytes: four per assembled token.
        device->CreateVertexShader(vsTokens.data(), vsTokens.size() * 4, &vs);
        device->CreatePixelShader(psTokens.data(), psTokens.size() * 4, &ps);
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        uint32_t tw, th;
        std::vector<uint32_t> texels;
        SceneTexture(scene, &tw, &th, &texels);
        device->CreateTexture(tw, th, 1, 0, kFmtA8R8G8B8, kPoolManaged, &tex);
        LockedRect r;
        tex->LockRect(0, &r, nullptr, 0);
        // The locked rows are pitch bytes apart, which can exceed the 4 * tw bytes of a row, so
        // the texels are copied row by row.
        for (uint32_t y = 0; y < th; ++y) std::memcpy(static_cast<uint8_t*>(r.bits) + y * r.pitch, &texels[y * tw], tw * 4);
        tex->UnlockRect(0);
        device->SetTexture(0, tex);
        device->SetSamplerState(0, kSampMinFilter, kFilterLinear);
        device->SetSamplerState(0, kSampMagFilter, kFilterLinear);
        // Clamping keeps the blur's taps at the left and right edges from wrapping to the other
        // side; the quad keeps the device's default addressing.
        if (scene == kSceneBlur) {
            device->SetSamplerState(0, kSampAddressU, kAddressClamp);
            device->SetSamplerState(0, kSampAddressV, kAddressClamp);
        }
        // Quad vertex: float4 position at byte 0 and float2 texture coordinate at byte 16, a
        // stride of 24.
        const VertexElement quadElements[] = {{0, 0, kDeclFloat4, 0, shader::kUsagePosition, 0},
                                              {0, 16, kDeclFloat2, 0, shader::kUsageTexCoord, 0}, kVertexElementEnd};
        // Offsets 0, 16, 28 and 44 match the 15-float vertex that SkinnedMesh writes.
        const VertexElement skinnedElements[] = {{0, 0, kDeclFloat4, 0, shader::kUsagePosition, 0},
                                                 {0, 16, kDeclFloat3, 0, shader::kUsageNormal, 0},
                                                 {0, 28, kDeclFloat4, 0, shader::kUsageBlendWeight, 0},
                                                 {0, 44, kDeclFloat4, 0, shader::kUsageBlendIndices, 0}, kVertexElementEnd};
        device->CreateVertexDeclaration(scene == kSceneSkinned ? skinnedElements : quadElements, &decl);
        device->SetVertexDeclaration(decl);
        // Four vertices of x, y, z, w, u, v in strip order: top-left, top-right, bottom-left,
        // bottom-right. v grows downwards, so texture row 0 is at the top of the screen.
        std::vector<float> v = {-1, 1, 0.5f, 1, 0, 0, 1, 1, 0.5f, 1, 1, 0, -1, -1, 0.5f, 1, 0, 1, 1, -1, 0.5f, 1, 1, 1};
        std::vector<uint16_t> indices;
        std::vector<float> bones;
        if (scene == kSceneSkinned) {
            v.clear();
            SkinnedMesh(&v, &indices, &bones);
            // 30,000 indices of two bytes each, 60,000 bytes.
            device->CreateIndexBuffer(static_cast<uint32_t>(indices.size() * 2), 0, kFmtIndex16, kPoolManaged, &ib);
            void* ibits = nullptr;
            ib->Lock(0, 0, &ibits, 0);
            std::memcpy(ibits, indices.data(), indices.size() * 2);
            ib->Unlock();
            device->SetIndices(ib);
            // The identity, so the skinned positions are used directly as clip coordinates.
            const float viewProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            device->SetVertexShaderConstantF(0, viewProjection, 4);
            // 24 registers, c10 to c33, three per bone, matching the c[a0 + 10] addressing in
            // kSkinnedVs.
            device->SetVertexShaderConstantF(10, bones.data(), kBones * 3);
        }
        device->CreateVertexBuffer(static_cast<uint32_t>(v.size() * 4), 0, kPoolManaged, &vb);
        void* bits = nullptr;
        vb->Lock(0, 0, &bits, 0);
        std::memcpy(bits, v.data(), v.size() * 4);
        vb->Unlock();
        // 60 bytes per skinned vertex, 24 per quad vertex.
        device->SetStreamSource(0, vb, 0, scene == kSceneSkinned ? kSkinnedFloats * 4 : 24);
        device->SetRenderState(kRsCullMode, kCullNone);
        if (scene == kSceneQuad) {
            // With every texel's alpha at 0x80 and the tint's alpha at 1, each frame blends about
            // half of the sample over the previous frame's pixels.
            device->SetRenderState(kRsAlphaBlendEnable, 1);
            device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
            device->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
            device->SetPixelShaderConstantF(0, kTint, 1);
        } else if (scene == kSceneBlur) {
            // c1 = (one texel, 0, 0, 0), c2 = (two texels, 0, 0, 0), c3 = the three weights, as
            // kBlurPs reads them.
            const float c[12] = {kBlurStep, 0, 0, 0, 2 * kBlurStep, 0, 0, 0, kBlurWeights[0], kBlurWeights[1], kBlurWeights[2], 0};
            device->SetPixelShaderConstantF(1, c, 3);
        }
        // Kept until the destructor so that Frame can lock it to wait for each frame.
        device->GetBackBuffer(&backBuffer);
        device->BeginScene();
        // 5,151 for the skinned grid; only the skinned draw reads it.
        vertexCount = static_cast<uint32_t>(v.size() / kSkinnedFloats);
    }
    // Closes the scene opened by the constructor, then releases the resources, the device and last
    // the driver that made it. ib is set only for the skinned scene.
    ~SoftSceneRig() {
        device->EndScene();
        backBuffer->Release();
        for (Object* o : std::initializer_list<Object*>{vb, decl, tex, vs, ps}) o->Release();
        if (ib) ib->Release();
        device->Release();
        delete driver;
    }
    // The rig owns raw pointers that the destructor releases, so a copy would release them twice.
    SoftSceneRig(const SoftSceneRig&) = delete;
    SoftSceneRig& operator=(const SoftSceneRig&) = delete;

    void Frame() {
        if (scene == kSceneSkinned) {
            // The skinned frame starts from the same clear colour each time; the quad and blur
            // strips cover the whole target themselves.
            device->Clear(0, nullptr, kClearTarget, 0xFF102030u, 1.0f, 0);
            // Vertices 0 to vertexCount - 1, 10,000 triangles from index 0.
            device->DrawIndexedPrimitive(kPrimTriangleList, 0, 0, vertexCount, 0, kGridX * kGridY * 2);
        } else {
            device->DrawPrimitive(kPrimTriangleStrip, 0, 2);
        }
        // Reading the target waits for the queued pixels, so every
        // iteration counts a finished frame.
        LockedRect locked;
        backBuffer->LockRect(&locked, nullptr, kLockReadOnly);
        backBuffer->UnlockRect();
    }

private:
    // Chosen once in the constructor; Frame branches on it.
    Scene scene;
    Driver* driver = nullptr;
    Device* device = nullptr;
    VertexShader* vs = nullptr;
    PixelShader* ps = nullptr;
    Texture* tex = nullptr;
    VertexDeclaration* decl = nullptr;
    IndexBuffer* ib = nullptr;
    VertexBuffer* vb = nullptr;
    Surface* backBuffer = nullptr;
    uint32_t vertexCount = 0;
};

// Sets the device's global switches before the rig is made, because the worker count is taken when
// the device is created. Afterwards it restores each switch to the value these lines set back,
// once the rig has been destroyed.
void SoftScene(benchmark::State& state, bool compiled) {
    // range(0) is the worker count and range(1) the scene, as registered below.
    const Scene scene = static_cast<Scene>(state.range(1));
    // Switched off for the timed run and back on at the end of this function.
    record::SetRecording(false);
    soft::SetShaderJitEnabled(compiled);
    soft::SoftDevice::SetWorkerCount(static_cast<uint32_t>(state.range(0)));
    // Every frame draws the same quad: with repeated passes skipped, the
    // blended quad's target soon stops changing and the frame becomes a
    // copy of the kept pixels, not the fill rate measured here.
    soft::SoftDevice::SetDrawRepeats(false);
    {
        SoftSceneRig rig(scene);
        // CPU time of every thread of the process, to tell the cost of the
        // workers from the time the machine's other load takes.
        timespec cpuStart{}, cpuEnd{};
        rig.Frame();  // shaders compiled before timing
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
        for (auto _ : state) rig.Frame();
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
        // The seconds and nanoseconds differences are added as signed values, so a nanosecond
        // borrow works out; from 2.10 s to 3.05 s gives 1 + (-0.05) = 0.95 s.
        const double cpu = static_cast<double>(cpuEnd.tv_sec - cpuStart.tv_sec) + (cpuEnd.tv_nsec - cpuStart.tv_nsec) * 1e-9;
        // Process CPU time per frame in milliseconds; four workers busy through a 10 ms frame show
        // about 40 here.
        state.counters["all_threads_cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
        ReportRate(state);
        // The rows carry the vector level actually in use, as reported by the device.
        state.SetLabel(soft::SoftIsaName(soft::SoftIsaActive()));
        if (compiled) {
            // Compile statistics exist only when the shader compiler is enabled.
            const soft::ShaderJitStats stats = soft::GetShaderJitStats();
            state.counters["compile_ms_median"] = stats.medianCompileMs;
            state.counters["cached_functions"] = static_cast<double>(stats.cached);
        }
    }
    // Restores the values used outside this benchmark.
    soft::SoftDevice::SetWorkerCount(0);
    soft::SoftDevice::SetDrawRepeats(true);
    soft::SetShaderJitEnabled(true);
    record::SetRecording(true);
}

// The default: shaders run through the compiler.
void SoftFill(benchmark::State& state) { SoftScene(state, true); }
void SoftFillInterpreted(benchmark::State& state) { SoftScene(state, false); }
// Args: workers, scene (0 the quad, 1 the blur, 2 the skinned triangles).
BENCHMARK(SoftFill)->ArgsProduct({{1, 4}, {kSceneQuad, kSceneBlur, kSceneSkinned}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// Only one worker is run without the compiler.
BENCHMARK(SoftFillInterpreted)->ArgsProduct({{1}, {kSceneQuad, kSceneBlur, kSceneSkinned}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// What the processors themselves allow the worker comparison: one-worker
// devices, one per benchmark thread, each drawing the scene on its own
// thread at the same time, so that the processors share caches, memory
// and clock rate as the workers of one device do. The time is per frame of
// each copy: with four threads, four times SoftFill/1's time over this one
// is the most four workers of one device could gain on this machine in
// this run.
std::mutex g_rigMutex;  // devices are made and released one at a time

// Runs on each of the four benchmark threads at once; each thread has its own rig and draws
// independently.
void SoftFillCopies(benchmark::State& state) {
    std::unique_ptr<SoftSceneRig> rig;
    {
        // Making the rigs one at a time keeps the devices from being created concurrently.
        std::lock_guard<std::mutex> lock(g_rigMutex);
        rig = std::make_unique<SoftSceneRig>(static_cast<Scene>(state.range(0)));
    }
    rig->Frame();  // shaders compiled before timing
    for (auto _ : state) rig->Frame();
    ReportRate(state);
    // One label is enough for the row, so only thread 0 sets it.
    if (state.thread_index() == 0) state.SetLabel(soft::SoftIsaName(soft::SoftIsaActive()));
    // The rig is released under the same lock it was made under.
    std::lock_guard<std::mutex> lock(g_rigMutex);
    rig.reset();
}
// Runs once before the threads start, so every rig is made with one worker.
void SoftFillCopiesSetup(const benchmark::State&) {
    record::SetRecording(false);
    soft::SoftDevice::SetWorkerCount(1);
    soft::SoftDevice::SetDrawRepeats(false);  // drawn every frame, as SoftFill
}
// Puts back the values that SoftScene also restores.
void SoftFillCopiesTeardown(const benchmark::State&) {
    soft::SoftDevice::SetWorkerCount(0);
    soft::SoftDevice::SetDrawRepeats(true);
    record::SetRecording(true);
}
// Arg: the scene.
BENCHMARK(SoftFillCopies)->Setup(SoftFillCopiesSetup)->Teardown(SoftFillCopiesTeardown)
    ->DenseRange(kSceneQuad, kSceneSkinned)->Threads(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The quad's pixels by a single-threaded loop: float bilinear fetch of the
// same texture, modulate, source-alpha blend into 8-bit pixels.
void CompiledLoop(benchmark::State& state) {
    // The target starts at the skinned scene's clear colour, 0xFF102030.
    std::vector<uint32_t> tex(kTex * kTex), target(kWidth * kHeight, 0xFF102030u);
    for (uint32_t y = 0; y < kTex; ++y)
        for (uint32_t x = 0; x < kTex; ++x) tex[y * kTex + x] = Texel(x, y);
    // Indexed by byte from the low end of an 0xAARRGGBB word (byte 0 is blue), so this is kTint in
    // reverse order.
    const float tint[4] = {0.8f, 0.9f, 1.0f, 1.0f};  // b, g, r, a
    for (auto _ : state) {
        for (uint32_t py = 0; py < kHeight; ++py) {
            // Maps the pixel centre into texel space with the half-texel offset. For py = 0, fy =
            // 0.5 / 720 * 256 - 0.5 = -0.322, so y0 = -1 and ay = 0.678.
            const float fy = (py + 0.5f) / kHeight * kTex - 0.5f;
            const int y0 = static_cast<int>(std::floor(fy));
            const float ay = fy - y0;
            for (uint32_t px = 0; px < kWidth; ++px) {
                const float fx = (px + 0.5f) / kWidth * kTex - 0.5f;
                const int x0 = static_cast<int>(std::floor(fx));
                const float ax = fx - x0;
                const uint32_t* t = tex.data();
                // The & 255 wraps the coordinates and relies on kTex being 256; y0 = -1 reads row
                // 255.
                const uint32_t c00 = t[(y0 & 255) * kTex + (x0 & 255)], c10 = t[(y0 & 255) * kTex + ((x0 + 1) & 255)];
                const uint32_t c01 = t[((y0 + 1) & 255) * kTex + (x0 & 255)], c11 = t[((y0 + 1) & 255) * kTex + ((x0 + 1) & 255)];
                float src[4];
                for (int k = 0; k < 4; ++k) {
                    const float a = (c00 >> (8 * k) & 255) / 255.0f, b = (c10 >> (8 * k) & 255) / 255.0f;
                    const float c = (c01 >> (8 * k) & 255) / 255.0f, d = (c11 >> (8 * k) & 255) / 255.0f;
                    // Linear in x along the top and bottom rows, then in y between them, for each
                    // byte.
                    const float top = a + (b - a) * ax, bottom = c + (d - c) * ax;
                    src[k] = (top + (bottom - top) * ay) * tint[k];
                }
                uint32_t& dst = target[py * kWidth + px];
                uint32_t out = 0;
                for (int k = 0; k < 4; ++k) {
                    const float d = (dst >> (8 * k) & 255) / 255.0f;
                    // Source over destination, weighted by the source alpha; the texels' alpha of
                    // 128/255 is about 0.502.
                    float o = src[k] * src[3] + d * (1.0f - src[3]);
                    // Clamped to 0 to 1 before scaling, so the byte never overflows into its
                    // neighbour.
                    o = o < 0 ? 0 : o > 1 ? 1 : o;
                    out |= static_cast<uint32_t>(std::lround(o * 255.0f)) << (8 * k);
                }
                dst = out;
            }
        }
        // Keeps the compiler from dropping the pixel writes as unused.
        benchmark::DoNotOptimize(target.data());
    }
    ReportRate(state);
}
BENCHMARK(CompiledLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

#if FE_BENCH_LLVMPIPE

// Returns 0 if the shader fails to compile.
GLuint CompileGl(GLenum type, const char* text) {
    const GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    return ok ? s : 0;
}

// The same scenes through Mesa's llvmpipe.
void LlvmpipeFill(benchmark::State& state) {
    const Scene scene = static_cast<Scene>(state.range(1));
    const std::string threads = std::to_string(state.range(0));
    // Set before the display is opened below; LP_NUM_THREADS takes the worker count from the first
    // argument.
    setenv("LP_NUM_THREADS", threads.c_str(), 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // The platform-display entry point is looked up at run time; without it there is no display
    // and the run is skipped.
    auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = getDisplay ? getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        state.SkipWithError("no surfaceless EGL display");
        return;
    }
    eglBindAPI(EGL_OPENGL_ES_API);
    // No surface type is requested because the frames are drawn into a renderbuffer, not a window.
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    eglChooseConfig(display, configAttribs, &config, 1, &count);
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // Falls back to EGL_NO_CONFIG_KHR when no config matched.
    EGLContext context = eglCreateContext(display, count ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        state.SkipWithError("no EGL context");
        eglTerminate(display);
        return;
    }
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // Another renderer would not be the peer being measured, so that run is skipped, not timed.
    if (!renderer || !std::strstr(renderer, "llvmpipe")) {
        state.SkipWithError("the EGL renderer is not llvmpipe");
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
        eglTerminate(display);
        return;
    }
    // An offscreen 1280 x 720 RGBA8 target attached to a framebuffer stands in for the back
    // buffer.
    GLuint target = 0, fbo = 0;
    glGenRenderbuffers(1, &target);
    glBindRenderbuffer(GL_RENDERBUFFER, target);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, kWidth, kHeight);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target);
    glViewport(0, 0, kWidth, kHeight);
    // About 16, 32 and 48 out of 255, close to the software scene's clear colour 0xFF102030.
    glClearColor(0.0625f, 0.125f, 0.1875f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    uint32_t tw, th;
    std::vector<uint32_t> texels;
    SceneTexture(scene, &tw, &th, &texels);
    // Reorders each 0xAARRGGBB word into R, G, B, A bytes; 0x80070A03 becomes 07, 0A, 03, 80.
    std::vector<uint8_t> rgba(texels.size() * 4);
    for (size_t i = 0; i < texels.size(); ++i) {
        rgba[i * 4 + 0] = static_cast<uint8_t>(texels[i] >> 16);
        rgba[i * 4 + 1] = static_cast<uint8_t>(texels[i] >> 8);
        rgba[i * 4 + 2] = static_cast<uint8_t>(texels[i]);
        rgba[i * 4 + 3] = static_cast<uint8_t>(texels[i] >> 24);
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(tw), static_cast<GLsizei>(th), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The quad repeats, as CompiledLoop's & 255 does; the other scenes clamp.
    const GLint wrap = scene == kSceneQuad ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);

    const char* vsText =
        "attribute vec4 pos;\nattribute vec2 uv;\nvarying vec2 t;\nvoid main() { gl_Position = pos; t = uv; }\n";
    const char* quadFs =
        "precision highp float;\nuniform sampler2D s;\nuniform vec4 tint;\nvarying vec2 t;\n"
        "void main() { gl_FragColor = texture2D(s, t) * tint; }\n";
    const char* blurFs =
        "precision highp float;\nuniform sampler2D s;\nuniform vec2 step1;\nuniform vec2 step2;\nuniform vec3 w;\n"
        "varying vec2 t;\nvoid main() {\n"
        "  vec4 c = texture2D(s, t) * w.x;\n"
        "  c += (texture2D(s, t + step1) + texture2D(s, t - step1)) * w.y;\n"
        "  c += (texture2D(s, t + step2) + texture2D(s, t - step2)) * w.z;\n"
        "  gl_FragColor = c;\n}\n";
    const char* skinnedVs =
        "attribute vec4 pos;\nattribute vec3 normal;\nattribute vec4 weights;\nattribute vec4 idx;\n"
        "uniform vec4 bones[24];\nuniform mat4 viewProjection;\nvarying vec4 colour;\n"
        "vec3 P(int b) { return vec3(dot(pos, bones[b]), dot(pos, bones[b + 1]), dot(pos, bones[b + 2])); }\n"
        "vec3 N(int b) { return vec3(dot(normal, bones[b].xyz), dot(normal, bones[b + 1].xyz), dot(normal, bones[b + 2].xyz)); }\n"
        "void main() {\n"
        "  ivec4 b = ivec4(idx * 3.0);\n"
        "  vec3 p = P(b.x) * weights.x + P(b.y) * weights.y + P(b.z) * weights.z + P(b.w) * weights.w;\n"
        "  vec3 n = N(b.x) * weights.x + N(b.y) * weights.y + N(b.z) * weights.z + N(b.w) * weights.w;\n"
        "  gl_Position = viewProjection * vec4(p, 1.0);\n"
        "  colour = vec4(0.9, 0.7, 0.5, 1.0) * max(dot(normalize(n), vec3(0.267, 0.535, 0.802)), 0.0);\n}\n";
    const char* skinnedFs = "precision mediump float;\nvarying vec4 colour;\nvoid main() { gl_FragColor = colour; }\n";
    const GLuint program = glCreateProgram();
    // The skinned scene gets its own vertex shader; the quad and blur share the pass-through one.
    glAttachShader(program, CompileGl(GL_VERTEX_SHADER, scene == kSceneSkinned ? skinnedVs : vsText));
    glAttachShader(program, CompileGl(GL_FRAGMENT_SHADER, scene == kSceneQuad ? quadFs : scene == kSceneBlur ? blurFs : skinnedFs));
    // Locations 0 to 3 match the attribute arrays enabled below; the quad program uses only the
    // first two.
    glBindAttribLocation(program, 0, "pos");
    glBindAttribLocation(program, 1, scene == kSceneSkinned ? "normal" : "uv");
    glBindAttribLocation(program, 2, "weights");
    glBindAttribLocation(program, 3, "idx");
    glLinkProgram(program);
    glUseProgram(program);
    // The sampler reads texture unit 0, where the texture is bound.
    glUniform1i(glGetUniformLocation(program, "s"), 0);
    if (scene == kSceneQuad) {
        glUniform4fv(glGetUniformLocation(program, "tint"), 1, kTint);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else if (scene == kSceneBlur) {
        glUniform2f(glGetUniformLocation(program, "step1"), kBlurStep, 0);
        glUniform2f(glGetUniformLocation(program, "step2"), 2 * kBlurStep, 0);
        glUniform3f(glGetUniformLocation(program, "w"), kBlurWeights[0], kBlurWeights[1], kBlurWeights[2]);
    }
    // The quad as a strip, texture coordinates with v growing downwards as
    // the software scene has them.
    std::vector<float> v = {-1, 1, 0.5f, 1, 0, 0, 1, 1, 0.5f, 1, 1, 0, -1, -1, 0.5f, 1, 0, 1, 1, -1, 0.5f, 1, 1, 1};
    std::vector<uint16_t> indices;
    std::vector<float> bones;
    GLuint buffers[2] = {};
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    if (scene == kSceneSkinned) {
        v.clear();
        SkinnedMesh(&v, &indices, &bones);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
        // 24 vec4s, three rows for each of the eight bones, as P and N index them.
        glUniform4fv(glGetUniformLocation(program, "bones"), kBones * 3, bones.data());
        const float viewProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glUniformMatrix4fv(glGetUniformLocation(program, "viewProjection"), 1, GL_FALSE, viewProjection);
        const GLsizei stride = kSkinnedFloats * 4;
        // The same sizes and byte offsets as the software device's skinned declaration.
        const int sizes[4] = {4, 3, 4, 4}, offsets[4] = {0, 16, 28, 44};
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * 4), v.data(), GL_STATIC_DRAW);
        for (GLuint a = 0; a < 4; ++a) {
            glEnableVertexAttribArray(a);
            glVertexAttribPointer(a, sizes[a], GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(static_cast<uintptr_t>(offsets[a])));
        }
    } else {
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * 4), v.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(16));
    }
    // Draws the same frame as SoftSceneRig::Frame: clear and indexed triangles for the skinned
    // scene, a two-triangle strip for the others.
    auto draw = [&] {
        if (scene == kSceneSkinned) {
            glClear(GL_COLOR_BUFFER_BIT);
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_SHORT, nullptr);
        } else {
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
    };
    // The first draw, finished outside timing, takes the shader compilation out of the measured
    // frames.
    draw();  // shaders compiled before timing
    glFinish();
    if (glGetError() != GL_NO_ERROR) state.SkipWithError("GL error while setting up");
    for (auto _ : state) {
        draw();
        // Waits for the frame to be finished, so each iteration times a complete frame, like the
        // back-buffer lock on the software side.
        glFinish();
    }
    ReportRate(state);
    // Deletes the GL objects while the context is still current, then releases the context and the
    // display.
    glDeleteBuffers(2, buffers);
    glDeleteProgram(program);
    glDeleteTextures(1, &tex);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &target);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglTerminate(display);
}
BENCHMARK(LlvmpipeFill)->ArgsProduct({{1, 4}, {kSceneQuad, kSceneBlur, kSceneSkinned}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

}  // namespace
