// The application's start-up and shutdown order with a recording set of
// steps: every step runs in order even without a graphics device, and two
// start-up and shutdown cycles leave every counted module at 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "app/fApplication.h"
#include "core/kernel/fModuleRef.h"
#include "core/res/fRes.h"
#include "core/support/TempDir.h"
#include "game/app/App.h"
#include "game/app/AppStartup.h"

namespace {

// Records every step and forwards it, except the base's Init and Shutdown:
// without them there is no window and no device, as when the device fails
// to start.
class RecordingStartup : public AppStartup {
public:
    void RunInitStep(App& app, InitStep step) override {
        log.push_back(std::string("init ") + InitStepName(step));
        if (step != kInitBase) AppStartup::RunInitStep(app, step);
    }
    void RunShutdownStep(App& app, ShutdownStep step) override {
        log.push_back(std::string("shutdown ") + ShutdownStepName(step));
        if (step != kShutdownBase) AppStartup::RunShutdownStep(app, step);
    }
    std::vector<std::string> log;
};

class AppStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.name.empty());
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
        setenv("XDG_CONFIG_HOME", dir.Abs().c_str(), 1);
        ASSERT_EQ(chdir(dir.name.c_str()), 0);
        AppStartup::Install(&steps);
    }
    void TearDown() override {
        AppStartup::Install(nullptr);
        ASSERT_EQ(chdir(oldCwd), 0);
    }

    testsupport::TempDir dir;
    char oldCwd[4096] = {};
    RecordingStartup steps;
};

TEST_F(AppStartupTest, EveryStepRunsInOrderWithoutADeviceAndCountsReturnToZero) {
    const std::vector<std::string> init = {
        "init render quality", "init base init", "init screen orientation", "init persistent settings",
        "init start-up clear", "init audio", "init application paths", "init resources", "init input",
        "init device resource types", "init animation", "init hit-check", "init particles", "init text",
        "init script debug channel", "init game resource types", "init sprites, sounds and saves", "init HTTP",
        "init back buffers", "init game manager", "init language", "init deferred animation free",
        "init application heap", "init effects", "init trail pool", "init blob shadows", "init sun lights",
        "init hide cursor", "init validate heap", "init gaming platform", "init web-service request"};
    const std::vector<std::string> shutdown = {
        "shutdown capture references", "shutdown gaming platform", "shutdown validate heap", "shutdown overlays",
        "shutdown game manager", "shutdown blob shadows", "shutdown trail pool", "shutdown render objects",
        "shutdown back buffers", "shutdown HTTP", "shutdown saves and sounds", "shutdown GUI",
        "shutdown game resource types", "shutdown particles", "shutdown script debug channel and text",
        "shutdown device resource types", "shutdown input and resources", "shutdown application paths",
        "shutdown animation stage handlers", "shutdown base shutdown"};
    ASSERT_EQ(init.size(), size_t{AppStartup::kInitStepCount});
    ASSERT_EQ(shutdown.size(), size_t{AppStartup::kShutdownStepCount});

    for (int cycle = 0; cycle < 2; ++cycle) {
        steps.log.clear();
        {
            App app;
            app.Init();
            EXPECT_EQ(steps.log, init) << cycle;
            EXPECT_EQ(app.device, nullptr);
            ASSERT_NE(app.startupClear, nullptr);  // made, with nothing to clear
            EXPECT_EQ(app.backBuffers[0], nullptr);
            EXPECT_EQ(GetResModuleRef().count, 1);
            EXPECT_NE(fRes::GetLock(), nullptr);
            app.EndRender();  // no device: no clear, no crash

            steps.log.clear();
            app.Shutdown();
            EXPECT_EQ(steps.log, shutdown) << cycle;
            EXPECT_EQ(app.startupClear, nullptr);
        }
        for (fModuleRef* ref : {&GetResModuleRef(), &GetInputModuleRef(), &GetTextModuleRef(),
                                &GetScriptDebugChannelModuleRef(), &GetHttpModuleRef()})
            EXPECT_EQ(ref->count, 0) << cycle;
        EXPECT_EQ(fRes::GetLock(), nullptr);
    }
}

}  // namespace
