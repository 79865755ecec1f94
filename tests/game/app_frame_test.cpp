// The application's start-up clear over the recording device: the first
// image is white, every frame ends white until the play mode has started
// the game, and the first frame after that releases the clear context.
#include <gtest/gtest.h>

#include "game/app/App.h"
#include "render/support/RenderDeviceFixture.h"

namespace {

class StartableApp : public App {
public:
    bool started = false;

protected:
    bool HasGameStarted() const override { return started; }
};

class AppFrameDeviceTest : public render_test::RenderDeviceFixture {
protected:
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
    platform::gpu::record::ClearCallLog();
    app.BeginStartupClear();
    EXPECT_EQ(FrameCalls(), (std::vector<std::string>{"BeginScene", "Clear", "EndScene", "Present"}));
    for (const char* call : {"BeginScene", "Clear", "EndScene", "Present"})
        EXPECT_EQ(platform::gpu::record::CountFailedCalls(call), 0u) << call;
    ASSERT_NE(app.startupClear, nullptr);
    EXPECT_EQ(m_device->GetBackBufferSurface()->GetRefCount(), 1u);  // the clear's hold is given back

    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(app.BeginRender());
        platform::gpu::record::ClearCallLog();
        app.EndRender();
        EXPECT_EQ(FrameCalls(), (std::vector<std::string>{"Clear", "EndScene"})) << frame;
    }
    ASSERT_NE(app.startupClear, nullptr);

    app.started = true;
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(app.BeginRender());
        platform::gpu::record::ClearCallLog();
        app.EndRender();
        EXPECT_EQ(FrameCalls(), (std::vector<std::string>{"EndScene"})) << frame;
        EXPECT_EQ(app.startupClear, nullptr);
    }
    app.device = nullptr;
}

TEST(AppFrameNoDeviceTest, StartupClearWithoutADeviceDoesNoDeviceWork) {
    App app;
    app.BeginStartupClear();
    ASSERT_NE(app.startupClear, nullptr);
    EXPECT_EQ(app.startupClear->device, nullptr);
    app.EndRender();  // clears nothing, no crash
    EXPECT_FALSE(app.BeginRender());
}

}  // namespace
