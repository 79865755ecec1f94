// The application's start-up and shutdown order with a recording set of
// steps: every step runs in order even without a graphics device, and two
// start-up and shutdown cycles leave every counted module at 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include <string>
#include <vector>

#include "anim/module/frAnimModule.h"
#include "anim/module/frAnimStageSets.h"
#include "anim/track/frAnimDeferredFree.h"
#include "app/fApplication.h"
#include "app/fQuitSignal.h"
#include "audio/AudioDevice.h"
#include "audio/data/SoundData.h"
#include "audio/game/GameAudio.h"
#include "audio/game/MusicStream.h"
#include "audio/support/AudioDeviceReset.h"
#include "audio/data/SoundEffectDesc.h"
#include "core/job/fJobSystem.h"
#include "core/mem/Ptr32.h"
#include "core/mem/fHeap.h"
#include "core/name/fName.h"
#include "core/kernel/fModuleRef.h"
#include "core/res/fRes.h"
#include "core/support/TempDir.h"
#include "game/app/App.h"
#include "game/app/RenderQuality.h"
#include "game/app/AppStartup.h"
#include "game/app/WebService.h"
#include "game/manager/GameManager.h"
#include "game/app/GameServices.h"
#include "game/res/GameResources.h"
#include "game/save/GameSaveManager.h"
#include "gui/res/FontAuthored.h"
#include "gui/res/Sprite.h"
#include "gui/res/TextureRegion.h"
#include "gui/support/GuiOverlayFixture.h"
#include "gui/text/Text.h"
#include "support/GameOverlayFixture.h"
#include "support/MemorySaveStore.h"
#include "render/font/frFont.h"
#include "model/res/frModel.h"
#include "objects/physics/Hitcheck2D.h"
#include "objects/core/LuaGameObjectManager.h"
#include "render/landscape/frLandscape.h"
#include "render/res/Texture.h"
#include "script/LuaModule.h"
#include "services/options/Options.h"
#include "services/platform/GamingPlatform.h"

namespace {

// Records every step and forwards it, except the base's Init and Shutdown:
// without them there is no window and no device, as when the device fails
// to start.
class RecordingStartup : public AppStartup {
public:
    // Each step is logged by name and then handed to the real start-up, except the base step;
    // skipping that one is what leaves the App with no window and no device.
    void RunInitStep(App& app, InitStep step) override {
        log.push_back(std::string("init ") + InitStepName(step));
        // A second start-up of the sound device in one process is fatal.
        if (step == kInitAudio) {
            // The audio device is reset before every audio step, and the offline driver is told
            // whether creation should fail, so each cycle can choose a working or a failing sound
            // device.
            ResetAudioDeviceForTests();
            platform::audio::offline::Switches().failCreation = failAudio;
        }
        if (step != kInitBase) AppStartup::RunInitStep(app, step);
        // The signal is raised after the step has run, so the handlers installed by the quit test
        // see it while Init is still between that step and the next.
        if (step == quitAt) std::raise(SIGTERM);  // as if sent while the step ran
    }
    // Shutdown steps are logged the same way, and only the base shutdown is skipped, mirroring the
    // skipped base init.
    void RunShutdownStep(App& app, ShutdownStep step) override {
        log.push_back(std::string("shutdown ") + ShutdownStepName(step));
        if (step != kShutdownBase) AppStartup::RunShutdownStep(app, step);
    }
    std::vector<std::string> log;
    bool failAudio = false;  // the sound device fails to start
    // kInitStepCount is one past the last step, so by default no step raises the signal.
    uint32_t quitAt = kInitStepCount;  // the step during which a quit signal comes
};

class AppStartupTest : public ::testing::Test {
protected:
    // The config and data homes and the working folder all point at the scratch folder, and the
    // offline audio driver is chosen, so anything the App writes lands there and no real sound
    // device is opened.
    void SetUp() override {
        ASSERT_FALSE(dir.name.empty());
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
        setenv("XDG_CONFIG_HOME", dir.Abs().c_str(), 1);
        setenv("XDG_DATA_HOME", dir.Abs().c_str(), 1);
        setenv("FE_AUDIO_DRIVER", "offline", 1);
        ASSERT_EQ(chdir(dir.name.c_str()), 0);
        AppStartup::Install(&steps);
    }
    // Undoes SetUp in reverse order, resetting the audio device so the next test can start it
    // again.
    void TearDown() override {
        AppStartup::Install(nullptr);
        ResetAudioDeviceForTests();
        ASSERT_EQ(chdir(oldCwd), 0);
    }

    testsupport::TempDir dir;
    // getcwd fails when the path does not fit in this buffer, and the ASSERT in SetUp stops the
    // test then.
    char oldCwd[4096] = {};
    RecordingStartup steps;
};

TEST_F(AppStartupTest, EveryStepRunsInOrderWithoutADeviceAndCountsReturnToZero) {
    // Init runs 31 steps; the animation step is the 11th, the deferred animation free the 22nd and
    // the application heap the 23rd, counted from 1.
    const std::vector<std::string> init = {
        "init render quality", "init base init", "init screen orientation", "init persistent settings",
        "init start-up clear", "init audio", "init application paths", "init resources", "init input",
        "init device resource types", "init animation", "init hit-check", "init particles", "init text",
        "init script debug channel", "init game resource types", "init sprites, sounds and saves", "init HTTP",
        "init back buffers", "init game manager", "init language", "init deferred animation free",
        "init application heap", "init effects", "init trail pool", "init blob shadows", "init sun lights",
        "init hide cursor", "init validate heap", "init gaming platform", "init web-service request"};
    // Shutdown runs 20 steps; saves and sounds is the 11th, device resource types the 16th and
    // animation stage handlers the 19th.
    const std::vector<std::string> shutdown = {
        "shutdown capture references", "shutdown gaming platform", "shutdown validate heap", "shutdown overlays",
        "shutdown game manager", "shutdown blob shadows", "shutdown trail pool", "shutdown render objects",
        "shutdown back buffers", "shutdown HTTP", "shutdown saves and sounds", "shutdown GUI",
        "shutdown game resource types", "shutdown particles", "shutdown script debug channel and text",
        "shutdown device resource types", "shutdown input and resources", "shutdown application paths",
        "shutdown animation stage handlers", "shutdown base shutdown"};
    // The lists must match the step counts, so adding a step fails here first instead of producing
    // a confusing list comparison.
    ASSERT_EQ(init.size(), size_t{AppStartup::kInitStepCount});
    ASSERT_EQ(shutdown.size(), size_t{AppStartup::kShutdownStepCount});

    // Two full cycles in one process show that shutdown undoes enough for a second start-up to
    // behave the same way.
    for (int cycle = 0; cycle < 2; ++cycle) {
        steps.log.clear();
        {
            App app;
            // The second cycle's sound device fails: the game runs silent.
            steps.failAudio = cycle == 1;
            app.Init();
            EXPECT_EQ(steps.log, init) << cycle;
            // Audio counts as initialised in both cycles; only the failing cycle has audio off,
            // and only the working cycle has a device.
            EXPECT_TRUE(Audio_State().initialised);
            EXPECT_EQ(Audio_State().audioOff, cycle == 1);
            EXPECT_EQ(Audio_State().device != nullptr, cycle == 0);
            EXPECT_EQ(GameAudio::Get(), &app.gameManager->GetAudio());
            EXPECT_EQ(MusicStream::Get(), &app.gameManager->GetMusic());
            // With the base step skipped there is never a device, so each device-backed object
            // below is either absent or made empty.
            EXPECT_EQ(app.device, nullptr);
            ASSERT_NE(app.startupClear, nullptr);  // made, with nothing to clear
            EXPECT_EQ(app.backBuffers[0], nullptr);
            // Counted by the resource step, by the model, texture and
            // landscape kinds and the font module, which are registered even
            // without a device (model-set, texture and landscape loads then
            // fail, fonts have no cache texture), by
            // the 2D hit-check kind, the text, texture-region,
            // authored-font, sprite, sound and sound-effect kinds, by the
            // game manager's game resources and by the animation module's
            // four kinds.
            EXPECT_EQ(GetResModuleRef().count, 17);
            EXPECT_NE(Hitcheck2D::GetResType(), nullptr);
            EXPECT_NE(BVAudio::GetResType(), nullptr);
            EXPECT_NE(SoundEffectDesc::GetResType(), nullptr);
            EXPECT_NE(frModel::GetModelSetType(), nullptr);
            for (fResTypeInfo* kind : {Text::GetResType(), TextureRegion::GetResType(), FontAuthored::GetResType(),
                                       Sprite::GetResType()})
                EXPECT_NE(kind, nullptr);
            EXPECT_NE(Texture::GetResType(), nullptr);
            EXPECT_NE(frFont::GetResType(), nullptr);
            EXPECT_EQ(frFont::GetCacheTexture(), nullptr);
            EXPECT_NE(frLandscape::GetResType(), nullptr);
            EXPECT_NE(fRes::GetLock(), nullptr);
            ASSERT_NE(app.gameManager, nullptr);
            EXPECT_EQ(GameManager::Get(), app.gameManager);
            ASSERT_NE(LuaGameObjectManager::GetCurrent(), nullptr);  // made by the effect set-up
            EXPECT_EQ(GetRenderQualityLevel(), kSystemRenderQuality);
            EXPECT_NE(LuaModule::GetResType(), nullptr);  // the script debug channel's module kind
            // With no device this must neither clear nor crash.
            app.EndRender();  // no device: no clear, no crash
            ASSERT_NE(app.GetGamingPlatform(), nullptr);
            EXPECT_EQ(GamingPlatform::Get(), app.GetGamingPlatform());
            EXPECT_EQ(app.GetGamingPlatform()->GetListener(), &app);

            // The log is emptied so that only the shutdown steps are compared.
            steps.log.clear();
            app.Shutdown();
            EXPECT_EQ(steps.log, shutdown) << cycle;
            // Every type registered during Init is unregistered again, so each getter reads null.
            EXPECT_EQ(app.startupClear, nullptr);
            EXPECT_EQ(Texture::GetResType(), nullptr);
            EXPECT_EQ(frFont::GetResType(), nullptr);
            EXPECT_EQ(frLandscape::GetResType(), nullptr);
            EXPECT_EQ(frModel::GetModelSetType(), nullptr);
            EXPECT_EQ(app.gameManager, nullptr);
            EXPECT_EQ(GameManager::Get(), nullptr);
            EXPECT_EQ(app.GetGamingPlatform(), nullptr);
            EXPECT_EQ(GamingPlatform::Get(), nullptr);
            EXPECT_EQ(LuaGameObjectManager::GetCurrent(), nullptr);
            EXPECT_EQ(LuaModule::GetResType(), nullptr);
            EXPECT_EQ(BVAudio::GetResType(), nullptr);
            EXPECT_EQ(SoundEffectDesc::GetResType(), nullptr);
            for (fResTypeInfo* kind : {Text::GetResType(), TextureRegion::GetResType(), FontAuthored::GetResType(),
                                       Sprite::GetResType()})
                EXPECT_EQ(kind, nullptr);
        }
        // Checked after the App is destroyed: every counted module has dropped back to 0 in both
        // cycles.
        for (fModuleRef* ref : {&GetResModuleRef(), &GetInputModuleRef(), &GetTextModuleRef(),
                                &GetScriptDebugChannelModuleRef(), &GetHttpModuleRef()})
            EXPECT_EQ(ref->count, 0) << cycle;
        EXPECT_EQ(fRes::GetLock(), nullptr);
    }
}

// A quit signal during start-up ends it at the next step: no later step
// runs, and the shutdown takes down what was made and nothing else,
// leaving every counted module at 0.
TEST_F(AppStartupTest, QuitSignalEndsStartUpAtTheNextStep) {
    // The handlers catch the SIGTERM raised by RecordingStartup, so the signal sets the quit state
    // instead of ending the process.
    InstallQuitSignalHandlers();
    // The signal is tried during the base step, the input step, the game manager step and the
    // effects step.
    for (uint32_t quitAt : {uint32_t{AppStartup::kInitBase}, uint32_t{AppStartup::kInitInput},
                            uint32_t{AppStartup::kInitGameManager}, uint32_t{AppStartup::kInitEffects}}) {
        SCOPED_TRACE(AppStartup::InitStepName(quitAt));
        steps.log.clear();
        steps.quitAt = quitAt;
        {
            App app;
            app.Init();
            // The steps run in enum order, so steps 0 through quitAt ran and none after; with
            // quitAt at kInitBase the log holds render quality and base init, two entries.
            ASSERT_EQ(steps.log.size(), quitAt + 1);
            EXPECT_EQ(steps.log.back(), std::string("init ") + AppStartup::InitStepName(quitAt));
            steps.log.clear();
            app.Shutdown();
            // Only the shutdown steps of what was made.
            std::vector<std::string> expected;
            for (uint32_t i = 0; i < AppStartup::kShutdownStepCount; ++i) {
                const auto step = static_cast<AppStartup::ShutdownStep>(i);
                // A shutdown step is expected only when the init step it needs ran, that is when
                // its index is at most quitAt.
                if (AppStartup::ShutdownStepNeeds(step) <= quitAt)
                    expected.push_back(std::string("shutdown ") + AppStartup::ShutdownStepName(step));
            }
            EXPECT_EQ(steps.log, expected);
            // Base shutdown is always last.
            EXPECT_EQ(steps.log.back(), "shutdown base shutdown");
            EXPECT_EQ(app.gameManager, nullptr);
        }
        // Cleared so the pending quit does not stop the next iteration's Init at its first step.
        ClearQuitSignal();
        for (fModuleRef* ref : {&GetResModuleRef(), &GetInputModuleRef(), &GetTextModuleRef(),
                                &GetScriptDebugChannelModuleRef(), &GetHttpModuleRef()})
            EXPECT_EQ(ref->count, 0);
        EXPECT_EQ(fRes::GetLock(), nullptr);
    }
    // Restores the default so no later use of steps raises the signal.
    steps.quitAt = AppStartup::kInitStepCount;
}

// The animation steps: the immediate set at init step 11, the block
// scheduler and its 512 KiB heap in the arena at 22 and 23; the scheduler
// gone at shutdown step 11, the module at 16, the set at 19.
class AnimationSteps : public RecordingStartup {
public:
    // Each hook runs the recorded step first, then samples the animation state that step should
    // have left.
    void RunInitStep(App& app, InitStep step) override {
        RecordingStartup::RunInitStep(app, step);
        frAnimDeferredFree* scheduler = frAnimDeferredFree::Get();
        if (step == kInitAnimation) {
            initCount = frAnimModule::GetInitCount();
            handlers = frAnimModule::GetStageHandlers();
        }
        // After the deferred-free step the scheduler exists but has no heap yet; the heap is
        // attached only at the application heap step.
        if (step == kInitAnimDeferredFree) schedulerWithoutHeap = scheduler && !scheduler->GetHeap();
        if (step == kInitAppHeap) heap = scheduler ? scheduler->GetHeap() : nullptr;
    }
    void RunShutdownStep(App& app, ShutdownStep step) override {
        RecordingStartup::RunShutdownStep(app, step);
        // The scheduler must already be gone after the saves and sounds step.
        if (step == kShutdownSavesSounds) schedulerGone = frAnimDeferredFree::Get() == nullptr;
        if (step == kShutdownDeviceResourceTypes) initCountAt16 = frAnimModule::GetInitCount();
        // Sampled at shutdown step 18, so it proves the stage handlers were still set just before
        // step 19 removes them.
        if (step == kShutdownAppPaths) setBefore19 = app.animStageHandlers != nullptr;
    }
    // initCountAt16 starts at 1 so the test fails if shutdown step 16 is never seen; the flags
    // start false for the same reason.
    uint32_t initCount = 0, initCountAt16 = 1;
    frAnimStageHandlers* handlers = nullptr;
    bool schedulerWithoutHeap = false, schedulerGone = false, setBefore19 = false;
    fHeap* heap = nullptr;
};

// Installing anim replaces the fixture's recorder for this test; TearDown still uninstalls it.
TEST_F(AppStartupTest, AnimationStepsAndCountsOverTwoCycles) {
    AnimationSteps anim;
    AppStartup::Install(&anim);
    // The job-system reference count and the presence of the name table are taken before the
    // cycles, so each cycle must restore them exactly.
    const int32_t jobs = fJobSystem::GetReferenceCount();
    const bool names = fName::GetTable() != nullptr;
    for (int cycle = 0; cycle < 2; ++cycle) {
        App app;
        app.Init();
        EXPECT_EQ(anim.initCount, 1u);
        ASSERT_NE(app.animStageHandlers, nullptr);
        EXPECT_EQ(anim.handlers, app.animStageHandlers);
        EXPECT_EQ(frAnimModule::GetOwnedStageHandlers(), nullptr);
        EXPECT_TRUE(anim.schedulerWithoutHeap);
        ASSERT_NE(anim.heap, nullptr);
        EXPECT_EQ(anim.heap->GetRangeCount(), 1u);
        // 0x80000 bytes is the 512 KiB heap.
        EXPECT_GE(anim.heap->GetRange(0).end - anim.heap->GetRange(0).start, 0x80000u);
        auto* p = static_cast<uint8_t*>(anim.heap->Alloc(16, 64, 0));
        // A non-null Ptr32 means the heap's address fits a 32-bit slot.
        EXPECT_FALSE(Ptr32<uint8_t>::Make(p).IsNull());  // a slot can name it
        anim.heap->Free(p);
        app.Shutdown();
        EXPECT_TRUE(anim.schedulerGone);
        EXPECT_EQ(anim.initCountAt16, 0u);
        EXPECT_TRUE(anim.setBefore19);
        EXPECT_EQ(app.animStageHandlers, nullptr);
        EXPECT_EQ(frAnimModule::GetInitCount(), 0u);
        EXPECT_EQ(fJobSystem::GetReferenceCount(), jobs) << cycle;
        EXPECT_EQ(fName::GetTable() != nullptr, names) << cycle;
    }
}

// The end-of-frame wait with the null hooks is the animation module's: both
// Animate queues.
TEST(AppFrameAnimation, PostFrameWaitsForTheAnimateQueues) {
    // Records which queues PostFrame waits on instead of waiting.
    struct Waits : frAnimImmediateStageHandlers {
        void WaitAnimateQueue(uint32_t queue) override { waits.push_back(queue); }
        std::vector<uint32_t> waits;
    } set;
    App app;
    // Called before frAnim::Init, so there is no module to wait on.
    app.PostFrame();  // the module is down: nothing
    frAnim::Init(&set);
    app.PostFrame();
    // After Init the end-of-frame wait covers queue 1 and then queue 2.
    EXPECT_EQ(set.waits, (std::vector<uint32_t>{1, 2}));
    frAnim::Shutdown();
}

}  // namespace

namespace {

// Logs each call as text and hands back itself as the connection, so Post can check it gets the
// same handle that Connect returned.
class RecordingWebService : public WebService {
public:
    void* Connect(const char* host, uint16_t port, bool secure, uint32_t limit) override {
        log.push_back(std::string("connect ") + host + ":" + std::to_string(port) + (secure ? " secure " : " plain ") +
                      std::to_string(limit));
        return this;
    }
    void Post(void* connection, const char* path, const char* headers, float timeout) override {
        EXPECT_EQ(connection, this);
        log.push_back(std::string("post ") + path + (headers ? " headers" : " no headers") + " " +
                      std::to_string(timeout));
    }
    void Close(void*) override { log.push_back("close"); }
    std::vector<std::string> log;
};

// Only the HTTP and web-service request steps run, isolating the single request from the rest of
// start-up.
class OnlyWebRequest : public AppStartup {
public:
    void RunInitStep(App& app, InitStep step) override {
        if (step == kInitWebServiceRequest || step == kInitHttp) AppStartup::RunInitStep(app, step);
    }
    void RunShutdownStep(App& app, ShutdownStep step) override {
        if (step == kShutdownHttp) AppStartup::RunShutdownStep(app, step);
    }
};

TEST(AppWebRequestTest, OneRequestOnlyWithAHost) {
    OnlyWebRequest steps;
    RecordingWebService web;
    AppStartup::Install(&steps);
    WebService::Install(&web);
    const struct {
        const char* host;
        const char* uuid;
        std::vector<std::string> expected;
    } rows[] = {
        {"example.invalid", "",
         {"connect example.invalid:80 plain 1048576", "post 2.0/touch?uuid=&gameId=6 no headers 60.000000", "close"}},
        {"example.invalid", "ab12",
         {"connect example.invalid:80 plain 1048576", "post 2.0/touch?uuid=ab12&gameId=6 no headers 60.000000",
          "close"}},
        // An edited id cannot add parameters to the request.
        {"example.invalid", "x&gameId=7 y",
         {"connect example.invalid:80 plain 1048576", "post 2.0/touch?uuid=x%26gameId%3D7%20y&gameId=6 no headers "
                                                      "60.000000",
          "close"}},
        {"", "ab12", {}},
    };
    // Each row installs its own global Options, runs a full Init and Shutdown, and compares the
    // web log, then removes the Options again.
    for (const auto& r : rows) {
        Options options;
        options.WebServiceHost = fString(r.host);
        options.GameUUID = fString(r.uuid);
        Options::SetGlobal(&options);
        web.log.clear();
        {
            App app;
            app.Init();
            app.Shutdown();
        }
        EXPECT_EQ(web.log, r.expected) << r.host << " " << r.uuid;
        Options::SetGlobal(nullptr);
    }
    {
        web.log.clear();
        // With no global Options at all no request is made.
        App app;  // no options at all
        app.Init();
        app.Shutdown();
        EXPECT_TRUE(web.log.empty());
    }
    WebService::Install(nullptr);
    AppStartup::Install(nullptr);
}

}  // namespace

namespace {

gametest::MemoryFiles* g_files = nullptr;
fSaveContentService* MakeStore() { return new gametest::MemorySaveStore(g_files, false); }

using GameDescriptionTest = gametest::GameOverlayTest;

// The game's name texts come from Text resources of the game's scope, in
// either encoding, and name the game folder, the slot folder and the data file.
TEST_F(GameDescriptionTest, LoadGameDescriptionHandsTheNameTextsToTheSaveManager) {
    // A 16-byte file is already stored under the game and folder names the overlay supplies.
    gametest::MemoryFiles files;
    files.slots["Brisvell Mobile\\Brisvell"]["Progress"] = std::vector<uint8_t>(16, 1);
    g_files = &files;
    fSaveContent::SetBackendFactory(&MakeStore);
    // Text is registered so the overlay's Text symbols can load.
    Text::RegisterType();
    GameResources* res = GameResources::Create();
    ASSERT_NE(res, nullptr);
    SetRoot();
    GameServices::Install();
    ASSERT_TRUE(GameSaveManager::Create());
    // The first pass runs with no names loaded, so the record stays invalid; the second pass loads
    // the names, and the record becomes valid.
    for (bool loaded : {false, true}) {
        if (loaded) {
            // The bool passed to TextEntryBytes picks each name's encoding, so both encodings are
            // read.
            Write("names", guitest::SymbolsOverlay({
                               guitest::TextSymbol("GameName", guitest::TextEntryBytes(u"Brisvell Mobile", true)),
                               guitest::TextSymbol("FolderName", guitest::TextEntryBytes(u"Brisvell", false)),
                               guitest::TextSymbol("FileName", guitest::TextEntryBytes(u"Progress", true)),
                           }));
            ASSERT_TRUE(OverlaySet::Load(0, "names"));
        }
        GameManager::LoadGameDescription();
        EXPECT_EQ(GameSaveManager::Get()->IsRecordValid(), loaded);
        if (loaded) {
            // The record path is the game name and the folder name joined with a backslash.
            EXPECT_STREQ(GameSaveManager::Get()->GetRecord().path.CStr(), "Brisvell Mobile\\Brisvell");
        }
    }
    EXPECT_STREQ(GameFlowServices::Get().ReadText("nothing").CStr(), "");
    // Teardown undoes the set-up in reverse order.
    GameSaveManager::Destroy();
    GameServices::Uninstall();
    delete res;
    Text::UnregisterType();
    fSaveContent::SetBackendFactory(nullptr);
    g_files = nullptr;
}

}  // namespace
