// The game's own frame on the software device: App's render step over the
// run folder's data set at 1280 x 720, render quality 5, as the frame loop
// runs it (frame begun, render step, frame ended, presented, queued draws
// finished), on 1 and 4 workers.
//
// GameFrame/empty/<workers>: the scene the game shows with today's module,
// which draws nothing into the main scene node: the sun lights start-up
// makes (with their shadow maps), the pipeline's clears, post effects and
// copies.
// GameFrame/scene/<workers>: the same pipeline with a test scene in the main
// scene node: 8 rippled grids of 512 depth-tested triangles each, through
// the data set's "Unlit" effect (the only material effect the run folder's
// archive holds).
// GameFrame/sample/<workers>: the run folder's sample game as the program
// starts it (its "Main" overlay, the subgame's overlay and its level), run
// frame by frame until the subgame runs, then its render step alone: the
// same pipeline with the module's GUI (sky, level, player, stars, text).
// GameFrameInterpreted/<scene>/<workers>: the same frames with the shader
// compiler off, the interpreter's reference (FE_SOFT_JIT=0 in the
// environment turns it off for every row).
//
// Counters: fps; startup_ms (sample rows), from the app's start to the frame
// in which the subgame first runs; first_frame_ms, compiled and
// linked_from_disk, the first frame's time and the shader functions compiled
// or linked from the disk cache for it (the process keeps its functions
// between rows, so only a program's first row compiles); sampler_share, the
// time the generic texture sampler took over the frame's time on all workers,
// and node_ms_<n>, the time of each pipeline node in the order the program
// runs them (n: the node's place), both from the timed frame's own steps run
// with the pipelines' command hook set, which finishes the queued draws after
// each command, outside the timed loop; node_frame_ms and node_sum_ms, such a
// frame's time and the sum of its node times, and plain_frame_ms, the time
// of plain frames run in turn with those (their medians), to set the node
// times against the timed frame. The node table is also printed once per row with each node's
// class and target size, and, on the software device, its draws,
// primitives, vertices shaded, pixels written and the time of the vertex
// stage and binning; node times are medians over 9 such frames. Each
// full-screen pass (a node whose draws are quads that together write at
// least its target's pixels) is also set against the fill rate of the
// fill benchmark's scene (a bilinear-textured, tinted, alpha-blended quad)
// over a target of the same size on as many workers: its pixels written
// per second over that quad's, the "of fill" column, with the pass's draws
// that repeated their last run's pixels and were not drawn again (none
// with FE_BENCH_DRAW_REPEATS=0).
#include <benchmark/benchmark.h>

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SampleRun.h"
#include "core/debug/fReport.h"
#include "core/file/fFileSystem.h"
#include "game/app/App.h"
#include "game/app/AppRender.h"
#include "game/app/AppRenderNodes.h"
#include "game/app/AppSceneBackEnds.h"
#include "game/app/ScreenCapture.h"
#include "game/light/LightTable.h"
#include "game/post/PostEffectOverrides.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/record/RecordDevice.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/shader/ShaderAssembler.h"
#include "platform/gpu/soft/ShaderJit.h"
#include "platform/gpu/soft/SoftDevice.h"
#include "platform/gpu/soft/TextureSampler.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentDepthQueue.h"
#include "render/fragment/fFragmentMaterialNode.h"
#include "render/fragment/fFragmentNode.h"
#include "render/fragment/fFragmentPassGroup.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderNodeBinding.h"
#include "render/fragment/fRenderPassStateSet.h"
#include "render/res/FragmentMaterial.h"
#include "render/support/BenchDevice.h"

namespace {

namespace soft = platform::gpu::soft;

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr int32_t kQuality = 5;

// A rippled grid of side x side quads (two triangles each) in front of the
// main camera, drawn from the device's immediate stream in one call.
class GridItem : public fRenderNodeBinding {
public:
    GridItem(fGeometryNode* node, f3dVertexStreamFormat* format_, float x0, float y0, float z0, float size)
        : fRenderNodeBinding(node), format(format_) {
        constexpr int kSide = 16;
        const float step = size / kSide;
        auto corner = [&](int i, int j, float* out) {
            out[0] = x0 + step * static_cast<float>(i);
            out[1] = y0 + step * static_cast<float>(j);
            out[2] = z0 + 0.3f * std::sin(0.7f * static_cast<float>(i)) * std::cos(0.9f * static_cast<float>(j));
        };
        for (int j = 0; j < kSide; ++j)
            for (int i = 0; i < kSide; ++i) {
                const int quad[6][2] = {{i, j}, {i + 1, j}, {i, j + 1}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
                for (const auto& c : quad) {
                    float p[3];
                    corner(c[0], c[1], p);
                    positions.insert(positions.end(), p, p + 3);
                }
            }
        sphere[0] = x0 + size / 2, sphere[1] = y0 + size / 2, sphere[2] = z0;
        sphere[3] = size;
    }
    void BeginDraw(f3dDevice*) override {}
    void Draw(f3dDevice* device) override {
        const uint32_t vertices = static_cast<uint32_t>(positions.size() / 3);
        void* v = device->LockStreamVertices(0, format, vertices);
        if (!v) return;
        std::memcpy(v, positions.data(), positions.size() * sizeof(float));
        device->UnlockStream(0);
        device->Draw(kf3dPrimitiveTriangleList, vertices / 3, 0);
    }
    f3dVertexStreamFormat* format;
    std::vector<float> positions;
};

// Submits the test scene's items into the main view with the scenery.
class SceneWorld : public AppSceneBackEnds {
public:
    void RenderScenery(fRenderView* view) override {
        for (auto& item : items) fRenderLayerBase::AddLayerPair(view, item.get(), ~0u);
    }
    std::vector<std::unique_ptr<GridItem>> items;
};

std::string NodeName(const fFragmentNode* node) {
    if (!node) return "(no node)";
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(*node).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : typeid(*node).name();
    std::free(name);
    return out;
}

// The App's effect set-up over the run folder on a software device of the
// benchmark's size.
struct GameFrameRig {
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = nullptr;
    f3dxEffectPool* pool = nullptr;
    App* app = nullptr;
    platform::gpu::record::RecordDevice* native = nullptr;
    SceneWorld world;
    fFragmentPassState* state = nullptr;
    fRenderMaterial* material = nullptr;
    f3dVertexStreamFormat* format = nullptr;
    bool worldInstalled = false;
    bool borrowed = false;  // the sample's App owns the device and the app

    bool Make(bool scene) {
        if (chdir(FE_RUN_DIR) != 0 || !fFileSystem::Init()) return false;
        setenv("FE_GPU_DRIVER", "soft", 1);
        device = benchsupport::CreateBenchDevice(&direct3D, kWidth, kHeight);
        unsetenv("FE_GPU_DRIVER");
        if (!device) return false;
        native = dynamic_cast<platform::gpu::record::RecordDevice*>(device->GetNative());
        pool = f3dxEffectPool::Create(device, 65536);
        if (!pool || !native) return false;
        app = new App();
        app->device = device;
        app->effectSet = pool;
        app->aspectRatio = static_cast<float>(kWidth) / static_cast<float>(kHeight);
        app->SetupEffects(kQuality);
        if (!app->renderLayer || !app->render) return false;
        app->CreateSunLights();  // as start-up does: the sun and its shadow maps
        App::ApplyDepthOfField(DOFOverride(false));
        AppRenderNodes::Get().SetCameras(app->mainCamera);
        return !scene || MakeScene();
    }

    bool MakeScene() {
        fFragmentRenderLayer* layer = app->renderLayer;
        f3dxEffect* unlit = layer->GetEffect("Unlit");
        if (!unlit) return false;
        auto* group = static_cast<fFragmentPassGroup*>(layer->groups[0]);
        state = new fFragmentPassState(group->passes[fFragmentPassGroupSet::kOpaquePass], unlit, 0, nullptr, nullptr);
        const float colour[4] = {0.4f, 0.7f, 0.3f, 1.0f};
        state->drawEffect->SetValue(state->drawEffect->FindParameter(nullptr, "c_colour", false), colour);
        material = new fRenderMaterial(group);
        const f3dVertexElementDesc position[1] = {{f3dFormat_R32G32B32f_In32, "position", 0}};
        format = device->GetStreamFormats().Create(position, 1, 0, -1);
        if (!format) return false;
        // Eight overlapping grids, back to front and front to back, so
        // that the depth test both passes and fails.
        for (int n = 0; n < 8; ++n) {
            const float z = -6.0f - 0.5f * static_cast<float>(n % 4) - (n >= 4 ? 0.25f : 0.0f);
            auto item = std::make_unique<GridItem>(app->render->materialNode, format, -4.0f + 0.6f * n, -3.0f + 0.3f * n, z, 5.0f);
            auto* set = new fRenderPassStateSet();
            set->Set(group->index, state);
            item->SetSource(set);
            set->Release();
            if (!item->SetMaterial(group, material)) return false;
            world.items.push_back(std::move(item));
        }
        AppSceneBackEnds::Install(&world);
        worldInstalled = true;
        return true;
    }

    ~GameFrameRig() {
        if (borrowed) return;
        if (worldInstalled) AppSceneBackEnds::Install(nullptr);
        world.items.clear();
        if (material) material->Release();
        if (state) state->Release();
        if (format) format->Release();
        if (app) {
            app->ReleaseEffects(true);
            delete app;
        }
        if (pool) pool->Release();
        if (device) device->Release();
        if (direct3D) direct3D->Release();
        fFileSystem::Release();
    }

    void Frame() {
        if (!device->BeginFrame()) return;
        app->Render();
        device->EndFrame();
        device->Present();
        native->FinishDraws();
    }

    // One timed frame (Frame(), the same steps) with the pipelines' hook
    // set: after every command the queued draws are finished and the time
    // since the last command goes to the command's node; per node its time
    // in ms, in the order the nodes first run. What comes before the
    // layer's pipelines (the render step's preparation, the depth queue)
    // and after them (the frame's end, presenting) goes to the null node.
    struct NodeTime {
        const fFragmentNode* node;
        double ms;
        // From the software device: draws, primitives, vertices shaded,
        // pixels written and the vertex stage's and binning's time.
        uint64_t draws = 0, primitives = 0, vertices = 0, pixels = 0, repeated = 0;
        double vertexMs = 0.0;
    };
    using Clock = std::chrono::steady_clock;
    struct NodeTimer {
        GameFrameRig* rig;
        soft::SoftDevice* soft;
        std::vector<NodeTime> times;
        Clock::time_point t;
        void Add(const fFragmentNode* node) {
            rig->native->FinishDraws();
            const Clock::time_point now = Clock::now();
            soft::SoftDevice::DrawStats stats;
            uint64_t pixels = 0, repeated = 0;
            if (soft) stats = soft->TakeDrawStats(), pixels = soft->TakePixelsWritten(), repeated = soft->TakeDrawsRepeated();
            NodeTime* at = nullptr;
            for (NodeTime& n : times)
                if (n.node == node) at = &n;
            if (!at) at = &times.emplace_back(NodeTime{node, 0.0});
            at->ms += std::chrono::duration<double, std::milli>(now - t).count();
            at->draws += stats.draws, at->primitives += stats.primitives, at->vertices += stats.vertices;
            at->pixels += pixels, at->repeated += repeated, at->vertexMs += static_cast<double>(stats.vertexNanoseconds) * 1e-6;
            t = now;
        }
        static void Hook(void* user, const fFragmentNode* node) { static_cast<NodeTimer*>(user)->Add(node); }
    };
    std::vector<NodeTime> TimeNodes(double* frameMs) {
        NodeTimer timer{this, dynamic_cast<soft::SoftDevice*>(native), {}, {}};
        if (timer.soft) timer.soft->SetDrawTiming(true), timer.soft->TakeDrawStats(), timer.soft->TakePixelsWritten(),
                timer.soft->TakeDrawsRepeated();
        const Clock::time_point start = Clock::now();
        timer.t = start;
        fFragmentPipeline::SetOpHook(&NodeTimer::Hook, &timer);
        Frame();
        fFragmentPipeline::SetOpHook(nullptr, nullptr);
        timer.Add(nullptr);
        if (timer.soft) timer.soft->SetDrawTiming(false);
        *frameMs = std::chrono::duration<double, std::milli>(timer.t - start).count();
        return std::move(timer.times);
    }
};

// Pixels a second of the fill benchmark's quad scene (a 256 x 256 texture,
// bilinear, tinted by a constant, alpha-blended over the target, one
// two-triangle strip over all of it) on a software device of width x
// height with the worker count set now and every pass drawn: the median of
// a few frames, each waited for. 0 when the device cannot be made.
// workers is the worker count set for the row (kept as the key of the
// rates already measured).
double QuadFillRate(uint32_t width, uint32_t height, uint32_t workers) {
    namespace gpu = platform::gpu;
    static std::vector<std::pair<std::array<uint32_t, 3>, double>> known;
    const std::array<uint32_t, 3> key = {width, height, workers};
    for (const auto& k : known)
        if (k.first == key) return k.second;
    double rate = 0.0;
    soft::SoftDevice::SetDrawRepeats(false);
    gpu::Driver* driver = gpu::CreateDriver("soft");
    gpu::Device* device = nullptr;
    gpu::PresentParameters p;
    p.backBufferWidth = width, p.backBufferHeight = height;
    p.backBufferFormat = gpu::kFmtA8R8G8B8;
    p.windowed = true;
    if (driver && driver->CreateDevice(0, nullptr, 0, &p, &device) == gpu::kOk && device) {
        const char* vsText = "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1";
        const char* psText = "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0";
        std::vector<uint32_t> vsTokens, psTokens;
        gpu::shader::AssembleShader(vsText, std::strlen(vsText), &vsTokens);
        gpu::shader::AssembleShader(psText, std::strlen(psText), &psTokens);
        gpu::VertexShader* vs = nullptr;
        gpu::PixelShader* ps = nullptr;
        gpu::Texture* tex = nullptr;
        gpu::VertexDeclaration* decl = nullptr;
        gpu::VertexBuffer* vb = nullptr;
        gpu::Surface* back = nullptr;
        device->CreateVertexShader(vsTokens.data(), vsTokens.size() * 4, &vs);
        device->CreatePixelShader(psTokens.data(), psTokens.size() * 4, &ps);
        constexpr uint32_t kTex = 256;
        device->CreateTexture(kTex, kTex, 1, 0, gpu::kFmtA8R8G8B8, gpu::kPoolManaged, &tex);
        const gpu::VertexElement elements[] = {{0, 0, gpu::kDeclFloat4, 0, gpu::shader::kUsagePosition, 0},
                                               {0, 16, gpu::kDeclFloat2, 0, gpu::shader::kUsageTexCoord, 0},
                                               gpu::kVertexElementEnd};
        device->CreateVertexDeclaration(elements, &decl);
        const float v[] = {-1, 1, 0.5f, 1, 0, 0, 1, 1, 0.5f, 1, 1, 0, -1, -1, 0.5f, 1, 0, 1, 1, -1, 0.5f, 1, 1, 1};
        device->CreateVertexBuffer(sizeof v, 0, gpu::kPoolManaged, &vb);
        device->GetBackBuffer(&back);
        if (vs && ps && tex && decl && vb && back) {
            gpu::LockedRect r;
            tex->LockRect(0, &r, nullptr, 0);
            for (uint32_t y = 0; y < kTex; ++y)
                for (uint32_t x = 0; x < kTex; ++x) {
                    const uint32_t texel = 0x80000000u | ((x * 7) & 255) << 16 | ((y * 5) & 255) << 8 | ((x ^ y) & 255);
                    std::memcpy(static_cast<uint8_t*>(r.bits) + y * r.pitch + x * 4, &texel, 4);
                }
            tex->UnlockRect(0);
            void* bits = nullptr;
            vb->Lock(0, 0, &bits, 0);
            std::memcpy(bits, v, sizeof v);
            vb->Unlock();
            device->SetVertexShader(vs);
            device->SetPixelShader(ps);
            device->SetTexture(0, tex);
            device->SetSamplerState(0, gpu::kSampMinFilter, gpu::kFilterLinear);
            device->SetSamplerState(0, gpu::kSampMagFilter, gpu::kFilterLinear);
            device->SetVertexDeclaration(decl);
            device->SetStreamSource(0, vb, 0, 24);
            device->SetRenderState(gpu::kRsCullMode, gpu::kCullNone);
            device->SetRenderState(gpu::kRsAlphaBlendEnable, 1);
            device->SetRenderState(gpu::kRsSrcBlend, gpu::kBlendSrcAlpha);
            device->SetRenderState(gpu::kRsDestBlend, gpu::kBlendInvSrcAlpha);
            const float tint[4] = {1, 0.9f, 0.8f, 1};
            device->SetPixelShaderConstantF(0, tint, 1);
            device->BeginScene();
            auto frame = [&] {
                device->DrawPrimitive(gpu::kPrimTriangleStrip, 0, 2);
                gpu::LockedRect locked;  // waits for the queued pixels
                back->LockRect(&locked, nullptr, gpu::kLockReadOnly);
                back->UnlockRect();
            };
            for (int i = 0; i < 3; ++i) frame();  // shaders compiled, memory touched
            std::vector<double> seconds;
            for (int i = 0; i < 15; ++i) {
                const auto a = std::chrono::steady_clock::now();
                frame();
                seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
            }
            device->EndScene();
            std::nth_element(seconds.begin(), seconds.begin() + 7, seconds.end());
            if (seconds[7] > 0) rate = static_cast<double>(width) * height / seconds[7];
        }
        for (gpu::Object* o : std::initializer_list<gpu::Object*>{back, vb, decl, tex, vs, ps})
            if (o) o->Release();
        device->Release();
    }
    delete driver;
    const char* repeats = std::getenv("FE_BENCH_DRAW_REPEATS");
    soft::SoftDevice::SetDrawRepeats(!(repeats && repeats[0] == '0'));
    known.push_back({key, rate});
    return rate;
}

// The timed frames of a rig that is made, and the counters.
void Measure(benchmark::State& state, GameFrameRig& rig, const std::string& label, uint32_t workers) {
    // The first frames compile the shaders (or link them from the
    // disk cache) and make the targets: the first one's time, and
    // the functions compiled and linked for it, are counters too.
    const soft::ShaderJitStats before = soft::GetShaderJitStats();
    const auto first = std::chrono::steady_clock::now();
    rig.Frame();
    state.counters["first_frame_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count();
    const soft::ShaderJitStats after = soft::GetShaderJitStats();
    state.counters["compiled"] = static_cast<double>(after.compiled - before.compiled);
    state.counters["linked_from_disk"] = static_cast<double>(after.loaded - before.loaded);
    for (int i = 0; i < 2; ++i) rig.Frame();
    timespec cpuStart{}, cpuEnd{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
    const auto loopStart = std::chrono::steady_clock::now();
    for (auto _ : state) rig.Frame();
    const double timedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loopStart).count() /
                           static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
    const double cpu =
        static_cast<double>(cpuEnd.tv_sec - cpuStart.tv_sec) + (cpuEnd.tv_nsec - cpuStart.tv_nsec) * 1e-9;
    state.counters["all_threads_cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);

    // Outside the timed loop: one frame node by node, with the
    // generic sampler's time taken.
    soft::SetSamplerTiming(true);
    soft::TakeSamplerNanoseconds();
    double frameMs = 0.0;
    std::vector<GameFrameRig::NodeTime> times = rig.TimeNodes(&frameMs);
    const double samplerMs = static_cast<double>(soft::TakeSamplerNanoseconds()) * 1e-6;
    soft::SetSamplerTiming(false);
    // More frames node by node, without the sampler's timing: each node's
    // time and the vertex stage's are the medians over them (one frame on
    // a busy machine says little). Each follows a plain frame, timed too:
    // the two medians, taken under the same load, show what finishing the
    // draws after every command costs.
    std::vector<double> frames;  // each node-by-node frame's time
    std::vector<double> plain;   // each plain frame's time
    double nodeSum = 0.0, plainMs = 0.0;
    {
        constexpr int kNodeFrames = 9;
        std::vector<std::vector<double>> ms(times.size()), vertexMs(times.size());
        frames.push_back(frameMs);
        for (size_t n = 0; n < times.size(); ++n) ms[n].push_back(times[n].ms), vertexMs[n].push_back(times[n].vertexMs);
        for (int f = 1; f < kNodeFrames; ++f) {
            const auto a = std::chrono::steady_clock::now();
            rig.Frame();
            plain.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
            double unused = 0.0;
            const std::vector<GameFrameRig::NodeTime> again = rig.TimeNodes(&unused);
            frames.push_back(unused);
            for (size_t n = 0; n < times.size() && n < again.size(); ++n)
                if (again[n].node == times[n].node) ms[n].push_back(again[n].ms), vertexMs[n].push_back(again[n].vertexMs);
        }
        auto median = [](std::vector<double>& v) {
            std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        for (size_t n = 0; n < times.size(); ++n) times[n].ms = median(ms[n]), times[n].vertexMs = median(vertexMs[n]);
        for (const GameFrameRig::NodeTime& t : times) nodeSum += t.ms;
        frameMs = median(frames);
        plainMs = median(plain);
    }
    state.counters["plain_frame_ms"] = plainMs;
    state.counters["node_frame_ms"] = frameMs;
    state.counters["node_sum_ms"] = nodeSum;
    state.counters["sampler_share"] = frameMs > 0 ? samplerMs / (frameMs * workers) : 0.0;
    static std::vector<std::string> printed;
    const size_t printedBefore = printed.size();
    if (std::find(printed.begin(), printed.end(), label) == printed.end()) {
        printed.push_back(label);
        std::printf("%s: timed frames %.2f ms (mean); then alternating: plain frame %.2f ms, node by node %.2f ms, "
                    "node times' sum %.2f ms (medians of %zu); generic sampler %.2f ms over %u worker(s)\n",
                    label.c_str(), timedMs, plainMs, frameMs, nodeSum, frames.size(), samplerMs, workers);
        for (size_t n = 0; n < times.size(); ++n) {
            const fFragmentNode* node = times[n].node;
            const f3dSurface* target = node ? node->colourSurface : nullptr;
            const uint32_t w = target ? target->GetWidth() : 0, h = target ? target->GetHeight() : 0;
            const double mpix = times[n].ms > 0 && w ? w * h / (times[n].ms * 1e3) : 0.0;
            const GameFrameRig::NodeTime& t = times[n];
            std::printf("  %2zu %-28s %4u x %-4u %8.3f ms %7.1f Mpixel/s  draws %4llu prims %7llu verts %7llu "
                        "pixels %8llu  vertex+bins %6.3f ms\n",
                        n, node ? NodeName(node).c_str() : "(frame set-up and end)", w, h, t.ms, mpix,
                        static_cast<unsigned long long>(t.draws), static_cast<unsigned long long>(t.primitives),
                        static_cast<unsigned long long>(t.vertices), static_cast<unsigned long long>(t.pixels),
                        t.vertexMs);
        }
    }
    // The full-screen passes against the quad's fill rate over the same
    // target size and workers, measured after the timed frames.
    std::vector<std::string> passes;
    for (size_t n = 0; n < times.size(); ++n) {
        const GameFrameRig::NodeTime& t = times[n];
        const f3dSurface* target = t.node ? t.node->colourSurface : nullptr;
        const uint64_t w = target ? target->GetWidth() : 0, h = target ? target->GetHeight() : 0;
        if (!t.draws || t.primitives > 2 * t.draws || !w || t.pixels < w * h || t.ms <= 0) continue;
        const double rate = static_cast<double>(t.pixels) / (t.ms * 1e-3);
        const double fill = QuadFillRate(static_cast<uint32_t>(w), static_cast<uint32_t>(h), workers);
        const double share = fill > 0 ? rate / fill : 0.0;
        state.counters["fill_share_" + std::to_string(n)] = share;
        char line[200];
        std::snprintf(line, sizeof line,
                      "  %2zu %-28s %4u x %-4u %8.1f Mpixel/s written, quad %8.1f Mpixel/s, of fill %5.2f  "
                      "(%llu of %llu draws repeated)\n",
                      n, NodeName(t.node).c_str(), static_cast<unsigned>(w), static_cast<unsigned>(h), rate * 1e-6,
                      fill * 1e-6, share, static_cast<unsigned long long>(t.repeated),
                      static_cast<unsigned long long>(t.draws));
        passes.push_back(line);
    }
    if (!passes.empty() && printed.size() == printedBefore + 1) {
        std::printf("%s: full-screen passes against the textured quad's fill rate on %u worker(s)\n", label.c_str(), workers);
        for (const std::string& line : passes) std::printf("%s", line.c_str());
    }
    for (size_t n = 0; n < times.size(); ++n)
        state.counters["node_ms_" + std::to_string(n)] = times[n].ms;
}

// The sample game started in the run folder (its saves and settings in a
// folder of its own), measured once its subgame runs.
void SampleFrame(benchmark::State& state, const std::string& label, uint32_t workers) {
    samplerun::SampleSetting setting;
    if (!setting.Enter(FE_RUN_DIR)) {
        state.SkipWithError(setting.error);
        return;
    }
    samplerun::SampleApp app;
    const auto begun = std::chrono::steady_clock::now();
    app.Init();
    if (app.running && !app.startupFailed) app.MainLoop();
    f3dSurface* back = app.device ? app.device->GetBackBufferSurface() : nullptr;
    if (!app.started) {
        state.SkipWithError("the sample's subgame never ran");
    } else if (!back || back->GetWidth() != kWidth || back->GetHeight() != kHeight) {
        state.SkipWithError("the sample's back buffer is not 1280 x 720 (the run folder's config.xml)");
    } else {
        GameFrameRig rig;
        rig.borrowed = true;
        rig.app = &app;
        rig.device = app.device;
        rig.native = dynamic_cast<platform::gpu::record::RecordDevice*>(app.device->GetNative());
        if (!rig.native)
            state.SkipWithError("the sample runs on no recording device");
        else
            Measure(state, rig, label, workers);
        state.counters["startup_ms"] = std::chrono::duration<double, std::milli>(app.runningAt - begun).count();
    }
    app.Shutdown();
}

void GameFrame(benchmark::State& state, const std::string& label, const std::string& scene, uint32_t workers,
               bool compiled) {
    platform::gpu::record::SetRecording(false);
    soft::SetShaderJitEnabled(compiled);
    soft::SoftDevice::SetWorkerCount(workers);
    // FE_BENCH_DRAW_REPEATS=0: every pass drawn, for the figures without
    // the device's repeated-pass skipping.
    const char* repeats = std::getenv("FE_BENCH_DRAW_REPEATS");
    soft::SoftDevice::SetDrawRepeats(!(repeats && repeats[0] == '0'));
    if (scene == "sample") {
        SampleFrame(state, label, workers);
    } else {
        GameFrameRig rig;
        if (!rig.Make(scene == "scene"))
            state.SkipWithError("the game's render set-up could not be made");
        else
            Measure(state, rig, label, workers);
    }
    soft::SoftDevice::SetWorkerCount(0);
    soft::SoftDevice::SetDrawRepeats(true);
    soft::SetShaderJitEnabled(true);
    platform::gpu::record::SetRecording(true);
}

// 10 repetitions of the compiled frame (the median is the figure); the
// interpreted reference is slow and runs a few frames once.
const bool registered = [] {
    for (const std::string scene : {"empty", "scene"})
        for (const uint32_t workers : {1u, 4u}) {
            const std::string tail = scene + "/" + std::to_string(workers);
            benchmark::RegisterBenchmark(("GameFrame/" + tail).c_str(),
                                         [=](benchmark::State& s) { GameFrame(s, "GameFrame/" + tail, scene, workers, true); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(20)
                ->Repetitions(10)
                ->ReportAggregatesOnly(true);
            benchmark::RegisterBenchmark(("GameFrameInterpreted/" + tail).c_str(),
                                         [=](benchmark::State& s) { GameFrame(s, "GameFrameInterpreted/" + tail, scene, workers, false); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(2);
        }
    // The sample game starts once a row (no repetitions): its compiled
    // frame only, over more frames.
    for (const uint32_t workers : {1u, 4u}) {
        const std::string label = "GameFrame/sample/" + std::to_string(workers);
        benchmark::RegisterBenchmark(label.c_str(), [=](benchmark::State& s) { GameFrame(s, label, "sample", workers, true); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(100);
    }
    return true;
}();

}  // namespace
