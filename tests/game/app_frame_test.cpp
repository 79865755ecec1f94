// The application's start-up clear over the recording device: the first
// image is white, every frame ends white until the play mode has started
// the game, and the first frame after that releases the clear context.
#include <gtest/gtest.h>

#include <cstring>

#include "game/app/App.h"
#include "game/app/AppRenderNodes.h"
#include "game/app/AppSceneBackEnds.h"
#include "game/app/AppStartup.h"
#include "gui/particles/ParticleRenderBinding.h"
#include "lualib/ParticleEffectCache.h"
#include "lualib/world/VolumeBodies.h"
#include "game/post/PostEffectOverrides.h"
#include "render/support/RenderDeviceFixture.h"

namespace {

// Lets the test decide what HasGameStarted reports, which controls when the startup clear ends.
class StartableApp : public App {
public:
    bool started = false;

protected:
    bool HasGameStarted() const override { return started; }
};

class AppFrameDeviceTest : public render_test::RenderDeviceFixture {
protected:
    // The value of the back buffer's first pixel.
    uint32_t FirstPixel() {
        platform::gpu::LockedRect locked;
        f3dSurface* s = m_device->GetBackBufferSurface();
        EXPECT_TRUE(s->Lock(&locked, true));
        uint32_t v = 0;
        // Copies the first 4 bytes of the locked surface, which is the first pixel for a 32-bit
        // format.
        std::memcpy(&v, locked.bits, 4);
        s->Unlock();
        return v;
    }
    void SetFirstPixel(uint32_t v) {
        platform::gpu::LockedRect locked;
        f3dSurface* s = m_device->GetBackBufferSurface();
        ASSERT_TRUE(s->Lock(&locked, false));
        std::memcpy(locked.bits, &v, 4);
        s->Unlock();
    }
    // Keeps only the four frame calls from the recorded log, in order.
    static std::vector<std::string> FrameCalls() {
        std::vector<std::string> out;
        for (const std::string& c : Calls())
            if (c == "BeginScene" || c == "Clear" || c == "EndScene" || c == "Present") out.push_back(c);
        return out;
    }
};

TEST_F(AppFrameDeviceTest, FirstImageIsWhiteAndFramesStayWhiteUntilTheGameRuns) {
    CreateDevice();
    m_device->EndFrame();
    StartableApp app;
    app.device = m_device;
    // Clearing the log first means only the startup clear's calls are counted.
    platform::gpu::record::ClearCallLog();
    app.BeginStartupClear();
    // BeginStartupClear runs a whole frame at once: begin, clear, end and present, with no call
    // failing.
    EXPECT_EQ(FrameCalls(), (std::vector<std::string>{"BeginScene", "Clear", "EndScene", "Present"}));
    for (const char* call : {"BeginScene", "Clear", "EndScene", "Present"})
        EXPECT_EQ(platform::gpu::record::CountFailedCalls(call), 0u) << call;
    ASSERT_NE(app.startupClear, nullptr);
    EXPECT_EQ(m_device->GetBackBufferSurface()->GetRefCount(), 1u);  // the clear's hold is given back
    EXPECT_EQ(FirstPixel(), 0xFFFFFFFFu);

    // Before the game starts, each EndRender clears again ahead of EndScene, so the pixel written
    // during the frame turns white again. EndRender itself issues no Present.
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(app.BeginRender());
        SetFirstPixel(0x12345678u);
        platform::gpu::record::ClearCallLog();
        app.EndRender();
        EXPECT_EQ(FrameCalls(), (std::vector<std::string>{"Clear", "EndScene"})) << frame;
        EXPECT_EQ(FirstPixel(), 0xFFFFFFFFu) << frame;
    }
    ASSERT_NE(app.startupClear, nullptr);

    // Once started, the first EndRender drops startupClear and issues no clear, so later pixel
    // writes are no longer overwritten.
    app.started = true;
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(app.BeginRender());
        platform::gpu::record::ClearCallLog();
        app.EndRender();
        EXPECT_EQ(FrameCalls(), (std::vector<std::string>{"EndScene"})) << frame;
        SetFirstPixel(0x12345678u);
        EXPECT_EQ(app.startupClear, nullptr);
    }
    app.device = nullptr;
}

// Without a device the clear context still exists with a null device; EndRender then does no
// device work, and BeginRender fails.
TEST(AppFrameNoDeviceTest, StartupClearWithoutADeviceDoesNoDeviceWork) {
    App app;
    app.BeginStartupClear();
    ASSERT_NE(app.startupClear, nullptr);
    EXPECT_EQ(app.startupClear->device, nullptr);
    app.EndRender();  // clears nothing, no crash
    EXPECT_FALSE(app.BeginRender());
}

}  // namespace

namespace {

class RecordingNodes : public AppRenderNodes {
public:
    void SetNearBlur(bool on, float start, float end) override { log.push_back(Range("near", on, start, end)); }
    void SetFarBlur(bool on, float start, float end) override { log.push_back(Range("far", on, start, end)); }
    void SetCameras(const f3dxCamera& camera) override {
        log.push_back("cameras");
        cameraFov = camera.fieldOfView;
    }
    // Both the log and the expected rows use std::to_string, so the same floats give the same
    // text.
    static std::string Range(const char* which, bool on, float start, float end) {
        if (!on) return std::string(which) + " off";
        return std::string(which) + " " + std::to_string(start) + ".." + std::to_string(end);
    }
    std::vector<std::string> log;
    float cameraFov = 0.0f;
};

TEST(AppDepthOfFieldTest, BlurOnlyForOrderedRangesOfAnEnabledOverride) {
    RecordingNodes nodes;
    AppRenderNodes::Install(&nodes);
    const struct {
        bool enabled;
        float nearStart, nearEnd, farStart, farEnd;
        std::vector<std::string> expected;
    } rows[] = {
        {true, 24, 0.2f, 32, 800, {RecordingNodes::Range("near", true, 24, 0.2f), RecordingNodes::Range("far", true, 32, 800)}},
        {true, 5, 5, 10, 10, {"near off", "far off"}},   // equal ends: no blur
        {true, 1, 2, 20, 10, {"near off", "far off"}},   // wrong way round
        {false, 24, 0.2f, 32, 800, {"near off", "far off"}},
    };
    for (const auto& r : rows) {
        DOFOverride o(r.enabled);
        o.nearStart = r.nearStart;
        o.nearEnd = r.nearEnd;
        o.farStart = r.farStart;
        o.farEnd = r.farEnd;
        nodes.log.clear();
        App::ApplyDepthOfField(o);
        EXPECT_EQ(nodes.log, r.expected);
    }
    AppRenderNodes::Install(nullptr);
}

TEST_F(AppFrameDeviceTest, AFailedBeginRenderLeavesTheNodesAlone) {
    RecordingNodes nodes;
    AppRenderNodes::Install(&nodes);
    {
        App app;  // no device: the base's BeginRender fails
        // A BeginRender that fails makes no node calls at all.
        EXPECT_FALSE(app.BeginRender());
        EXPECT_TRUE(nodes.log.empty());
    }
    CreateDevice();
    m_device->EndFrame();
    {
        App app;
        app.device = m_device;
        app.mainCamera.fieldOfView = 0.5f;
        ASSERT_TRUE(app.BeginRender());
        // A successful BeginRender sets both blurs and then the cameras, passing mainCamera's
        // field of view.
        EXPECT_EQ(nodes.log, (std::vector<std::string>{"near off", "far off", "cameras"}));
        EXPECT_EQ(nodes.cameraFov, 0.5f);
        app.EndRender();
        app.device = nullptr;
    }
    AppRenderNodes::Install(nullptr);
}

TEST_F(AppFrameDeviceTest, ParticleStepsMakeTheRendererAndInstallTheWorldBackEnds) {
    CreateDevice();
    App app;
    app.device = m_device;
    // The particle step builds a 3000-element index buffer and installs the game's scene back
    // ends.
    AppStartup::Get().RunInitStep(app, AppStartup::kInitParticles);
    ASSERT_NE(GetParticleIndexBuffer(), nullptr);
    EXPECT_EQ(GetParticleIndexBuffer()->GetElementCount(), 3000u);
    EXPECT_EQ(&AppSceneBackEnds::Get(), &GameSceneBackEnds::Instance());
    {
        // The render step reaches the current volume bodies.
        VolumeBodies bodies(m_device);
        bodies.Add(Vector4(0.0f, 0.0f, 0.0f, 0.0f), Vector4(8.0f, 4.0f, 10.0f, 0.0f), "f", "", "t");
        AppSceneBackEnds::Get().RenderVolumeBodies(nullptr);
        AppSceneBackEnds::Get().RenderWaterBodies(nullptr);  // no water table: nothing
        AppSceneBackEnds::Get().RenderParticles(nullptr);    // no particle manager: nothing
        // A build count of 1 shows that RenderVolumeBodies reached the bodies object alive in this
        // scope.
        EXPECT_EQ(bodies.GetRecord(0).built, 1);
    }
    // A cached effect is stored so the shutdown step can be seen emptying the cache.
    ASSERT_TRUE(ParticleEffectCache::Store(3, 0, 0, 0, nullptr));
    AppStartup::Get().RunShutdownStep(app, AppStartup::kShutdownParticles);
    EXPECT_EQ(GetParticleIndexBuffer(), nullptr);
    EXPECT_EQ(ParticleEffectCache::GetCount(), 0u);  // the cached descriptions go too
    // After shutdown the game's back ends are no longer installed.
    EXPECT_NE(&AppSceneBackEnds::Get(), &GameSceneBackEnds::Instance());
    app.device = nullptr;
}

}  // namespace
