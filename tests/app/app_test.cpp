// The application base: start-up and shutdown order, the frame loop and its
// timing, Alt+Enter, closing, failures at start-up, and the device and
// input stand-ins it drives. Runs under SDL's dummy video driver (CTest
// sets it). Runs that end in a failed start-up, or that test how the
// process ends, run in a child process: the module counters of a failed
// start-up stay off balance for the rest of a process, as they would in
// the program.
#include "app/fApplication.h"
#include "app/fInput.h"
#include "core/kernel/fModuleRef.h"
#include "app/fQuitSignal.h"
#include "core/job/fJobSystem.h"
#include "core/kernel/fKernel.h"
#include "core/win/fWin32Utils.h"
#include "input/support/FakeInputSystem.h"
#include "platform/gpu/record/RecordDevice.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3dx/f3dxEffectPool.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::gpu::record::GetTestSwitches;

// ---- Test set-up ----------------------------------------------------------

std::string DataDir() {
    // Takes everything before the last '/' of this source file's compiled path and adds "/data".
    // For example, "tests/app/app_test.cpp" gives "tests/app/data", where each fixture folder
    // keeps its own config.xml.
    std::string file = __FILE__;
    return file.substr(0, file.rfind('/')) + "/data";
}

// The temporary folder made by EnterWorkFolder, or empty when there is none. RemoveWorkFolder
// reads it to know what to delete.
std::string g_workFolder;

// Deletes only the copied config.xml and then the folder itself. Clearing the name afterwards
// turns a second call into a no-op, so both RunChild and TearDown can call it.
void RemoveWorkFolder() {
    if (g_workFolder.empty()) return;
    unlink((g_workFolder + "/config.xml").c_str());
    rmdir(g_workFolder.c_str());
    g_workFolder.clear();
}

// A fresh working folder holding the fixture's config.xml.
void EnterWorkFolder(const char* fixture) {
    // mkdtemp swaps the six X's in place for a unique suffix, so dir holds the created path
    // afterwards. A failed ASSERT here returns from this helper only, not from the calling test.
    char dir[] = "/tmp/fe_app_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    g_workFolder = dir;
    // The fixture "." resolves to the data folder's own config.xml. A name such as "novsync" picks
    // a subfolder of it.
    std::string source = DataDir() + "/" + fixture + "/config.xml";
    FILE* in = std::fopen(source.c_str(), "rb");
    ASSERT_NE(in, nullptr) << source;
    FILE* out = std::fopen((std::string(dir) + "/config.xml").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, n, out);
    std::fclose(in);
    std::fclose(out);
    // The working folder is changed last, so the run starts beside the copied config.xml.
    // AppTest::SetUp has already saved the previous folder, and TearDown returns to it.
    ASSERT_EQ(chdir(dir), 0);
}

// Checks inside a child process: failures are counted into its exit code.
int g_childFailures = 0;
// The do/while(0) wrapper lets the macro stand as one statement, even after an unbraced if. A
// failed check is counted, not aborted, so every later check still runs and prints its own line to
// stderr.
#define CHILD_CHECK(cond)                                                                 \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);       \
            ++g_childFailures;                                                            \
        }                                                                                 \
    } while (0)

// Runs the body, tidies up, and ends the process with code 0 only when no CHILD_CHECK failed.
// EXPECT_EXIT needs the statement to end the process, so ExitedWithCode(0) fails as soon as any
// check in the body fails.
template <typename Body>
void RunChild(Body body) {
    body();
    // Leaves the work folder before removing it, so the folder being removed is not the current
    // one. Removal happens only if the change of folder succeeds.
    if (chdir("/") == 0) RemoveWorkFolder();
    // Flushes buffered output before std::exit, so nothing printed by the body is lost.
    std::fflush(stdout);
    std::exit(g_childFailures == 0 ? 0 : 1);
}

// Reads SDL's id of the main window from its handle, so each pushed event names that window.
uint32_t MainWindowId() { return SDL_GetWindowID(reinterpret_cast<SDL_Window*>(fWin32Utils::GetMainWindow())); }

// SDL_PushEvent only queues the event. The application sees it when it next pumps SDL events, not
// during this call.
void PushKey(SDL_Scancode scancode, bool down, uint16_t modifiers) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = MainWindowId();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    // Callers pass 0, so an Alt+Enter toggle has to come from the separate Alt key events, not
    // from this modifier field.
    e.key.keysym.mod = modifiers;
    SDL_PushEvent(&e);
}

// Asks the main window to close. CloseMessageLetsTheCurrentFrameFinish expects the frame that
// takes this event to run to its end.
void PushClose() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = MainWindowId();
    SDL_PushEvent(&e);
}

// Only the position is set. Relative motion and button state stay zero because the event is
// value-initialised.
void PushMouseMove(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = MainWindowId();
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
}

// A single left-button click at (x, y), with no matching release queued.
void PushMouseDown(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = MainWindowId();
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

// The frame loop runs on the recording backend, the default one.
const platform::gpu::record::DeviceStats* Stats(fApplication& app) {
    // Casts the native device to the recording backend's type, so this is valid only while that
    // backend is in use. It returns null when no device exists, and the slot checks test for null
    // first.
    return app.device ? &static_cast<platform::gpu::record::RecordDevice*>(app.device->GetNative())->GetStats()
                      : nullptr;
}

// ---- The application under test --------------------------------------------

struct TestApp : fApplication {
    // The third base argument turns on the kernel mode used by KernelModeDrivesTheKernelEachFrame.
    // The other arguments are fixed for every test.
    explicit TestApp(bool kernel = false) : fApplication("AppTest", false, kernel, nullptr) {}

    // PostFrame clears running once framesDone reaches this. The default 120 is what
    // RunsOneHundredTwentyFramesFromConfigAndExitsZero counts.
    uint32_t frameLimit = 120;
    uint32_t frame = 0;  // the frame running now, from 1
    // Counts PostFrame calls, so a frame that skips rendering still counts.
    uint32_t framesDone = 0;
    // Counts calls to ToggleFullscreen, made before the base does its work.
    uint32_t toggles = 0;
    // The dt each Update received, one entry per frame.
    std::vector<float> dts;
    std::vector<std::string> log;  // slot calls, each frame starting with "PreFrame"
    // The message count of each ProcessInputMessages call, one entry per frame.
    std::vector<uint32_t> messageCounts;
    // A copy of the latest frame's mouse messages. PostProcessInputMessages compares against it,
    // and onUpdate callbacks read it.
    std::vector<fInputMouseRecord> frameMessages;
    // Set if a config document is still loaded at any PreFrame. The runs expect it to be released
    // before the first frame.
    bool configHeldDuringFrames = false;
    // Raised by the checks in PostProcessInputMessages, PostUpdate and BeginRender, and never
    // cleared again.
    bool presentOrderWrong = false;
    // Whether the input system existed on entry to MainLoop. The start-up failure tests use it to
    // tell how far start-up got.
    bool inputSeenAtMainLoop = false;
    std::function<void(TestApp&)> onPreFrame, onUpdate, onRender;

    void Note(const char* slot) { log.emplace_back(slot); }

    // Logs before delegating, so "Init" is the first entry even when the base start-up fails.
    void Init() override {
        Note("Init");
        fApplication::Init();
    }
    void Shutdown() override {
        Note("Shutdown");
        fApplication::Shutdown();
    }
    void MainLoop() override {
        Note("MainLoop");
        inputSeenAtMainLoop = fInputSystem::Get() != nullptr;
        fApplication::MainLoop();
    }
    // The counter rises before the callback runs, so onPreFrame sees the 1-based number of the
    // frame now running.
    void PreFrame() override {
        ++frame;
        Note("PreFrame");
        if (configDocument) configHeldDuringFrames = true;
        if (onPreFrame) onPreFrame(*this);
    }
    void UpdateInput(float dt) override {
        Note("UpdateInput");
        fApplication::UpdateInput(dt);
    }
    // Does not call the base version. It records the count and copies the records, so they outlive
    // the pointer handed in.
    void ProcessInputMessages(float, fInputMouseRecord* messages, uint32_t count) override {
        Note("ProcessInputMessages");
        messageCounts.push_back(count);
        frameMessages.assign(messages, messages + count);
    }
    // Both input slots of one frame must see the same count and the same first message. Any
    // difference raises presentOrderWrong.
    void PostProcessInputMessages(float, fInputMouseRecord* messages, uint32_t count) override {
        Note("PostProcessInputMessages");
        if (count != frameMessages.size() || (count && messages[0].message != frameMessages[0].message))
            presentOrderWrong = true;
    }
    void PreUpdate(float) override { Note("PreUpdate"); }
    void Update(float dt) override {
        Note("Update");
        dts.push_back(dt);
        if (onUpdate) onUpdate(*this);
    }
    // Before this frame's present, only the earlier frames have presented: in frame 3, presents
    // must be 2 here.
    void PostUpdate(float) override {
        Note("PostUpdate");
        if (Stats(*this) && Stats(*this)->presents != frame - 1) presentOrderWrong = true;
    }
    // Between PostUpdate and here, the frame's present must have happened: in frame 3, presents
    // must be 3. The base's return decides whether Render and EndRender follow; a lost device
    // gives BeginRender followed directly by PostFrame.
    bool BeginRender() override {
        Note("BeginRender");
        if (Stats(*this) && Stats(*this)->presents != frame) presentOrderWrong = true;
        return fApplication::BeginRender();
    }
    void Render() override {
        Note("Render");
        if (onRender) onRender(*this);
    }
    void EndRender() override {
        Note("EndRender");
        fApplication::EndRender();
    }
    // Clearing running ends the loop only after this frame. The frame's own slots have all run by
    // then.
    void PostFrame() override {
        Note("PostFrame");
        ++framesDone;
        if (framesDone >= frameLimit) running = false;
    }
    void ToggleFullscreen() override {
        ++toggles;
        fApplication::ToggleFullscreen();
    }

    // Counts exact matches; each comparison adds 0 or 1.
    uint32_t Count(const char* slot) const {
        uint32_t n = 0;
        for (const std::string& s : log) n += s == slot;
        return n;
    }
    // The slot calls of one frame (from 1).
    std::vector<std::string> Frame(uint32_t n) const {
        std::vector<std::string> out;
        uint32_t seen = 0;
        for (const std::string& s : log) {
            if (s == "PreFrame") ++seen;
            if (seen == n && s != "Shutdown") out.push_back(s);
        }
        return out;
    }
};

// The slot order of one frame whose device works. LostDeviceSkipsRenderingUntilItIsBack spells out
// the shorter order for a lost device.
const std::vector<std::string> kFullFrame = {
    "PreFrame",  "UpdateInput", "ProcessInputMessages", "PostProcessInputMessages", "PreUpdate", "Update",
    "PostUpdate", "BeginRender", "Render",              "EndRender",                "PostFrame"};

class AppTest : public ::testing::Test {
protected:
    // Runs once before the suite. An SDL_VIDEODRIVER already set, for example by CTest, is kept.
    // The "threadsafe" death-test style makes gtest start the test binary afresh for each
    // EXPECT_EXIT, so each child begins with untouched module counters.
    static void SetUpTestSuite() {
        if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "dummy", 1);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    // getcwd with a null buffer allocates the path; TearDown frees it.
    void SetUp() override { m_cwd = getcwd(nullptr, 0); }
    void TearDown() override {
        // Restores the default clock and clears every recording-backend switch, so no test leaks
        // them into the next one. Returning to the saved folder comes before RemoveWorkFolder, so
        // the folder is no longer current when it is removed.
        fApplication::SetClock(nullptr, nullptr);
        GetTestSwitches() = platform::gpu::record::TestSwitches{};
        if (m_cwd) {
            EXPECT_EQ(chdir(m_cwd), 0);
            std::free(m_cwd);
        }
        RemoveWorkFolder();
    }
    // What every run leaves behind after its Shutdown.
    static void ExpectTornDown() {
        EXPECT_EQ(fApplication::GetCurrent(), nullptr);
        EXPECT_EQ(fInputSystem::Get(), nullptr);
        EXPECT_EQ(fWin32Utils::GetMessageHook(), nullptr);
        EXPECT_EQ(fWin32Utils::GetMainWindow(), nullptr);
        EXPECT_EQ(fJobSystem::Get(), nullptr);
        EXPECT_EQ(platform::gpu::record::GetLiveDeviceCount(), 0u);
    }
    char* m_cwd = nullptr;
};

// ---- Frame timing ---------------------------------------------------------

TEST(FrameTiming, DeltaIsClampedToTenToFiftyMilliseconds) {
    // The times are microseconds from a base of one second. A "now" before t is a clock that ran
    // backwards, and it gets the maximum delta, not the minimum.
    const uint64_t t = 1000000000;
    struct Case {
        uint64_t now, expected;
    } cases[] = {
        {t + 1000, 10000},     // 1 ms frame
        {t, 10000},            // no time at all
        {t + 16667, 16667},    // inside the range
        {t + 2000000, 50000},  // 2 s frame
        {t - 1, 50000},        // the clock ran backwards
    };
    for (const Case& c : cases) EXPECT_EQ(fApplication::ClampFrameDelta(c.now, t), c.expected) << c.now - t;
    // FrameTimeFromDelta turns microseconds into seconds: 10000 gives 0.01 and 16667 gives
    // 0.016667.
    EXPECT_EQ(fApplication::FrameTimeFromDelta(10000), 0.01f);
    EXPECT_EQ(fApplication::FrameTimeFromDelta(50000), 0.05f);
    EXPECT_FLOAT_EQ(fApplication::FrameTimeFromDelta(16667), 0.016667f);
    // It clamps on its own as well: a 1 µs delta reads as 0.01 s, and 2^40 µs as 0.05 s.
    EXPECT_EQ(fApplication::FrameTimeFromDelta(1), 0.01f);
    EXPECT_EQ(fApplication::FrameTimeFromDelta(uint64_t(1) << 40), 0.05f);
}

// The first start-up runs init and later ones only count. Shutdown runs only when the count
// returns to zero. An unmatched shutdown drives the count to -1, and the next start-up then only
// brings it back to 0 without running init. This is how a failed start-up leaves a module's
// counter off balance.
TEST(ModuleRef, CountsAndGoesBelowZeroWithoutStartup) {
    fModuleRef ref;
    int inits = 0, shutdowns = 0;
    auto init = [&] { ++inits; };
    auto shutdown = [&] { ++shutdowns; };
    ModuleStartup(ref, init);
    ModuleStartup(ref, init);
    ModuleShutdown(ref, shutdown);
    EXPECT_EQ(shutdowns, 0);
    ModuleShutdown(ref, shutdown);
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(shutdowns, 1);
    ModuleShutdown(ref, shutdown);  // no start-up: counts below zero, runs nothing
    EXPECT_EQ(ref.count, -1);
    ModuleStartup(ref, init);
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(ref.count, 0);
    EXPECT_FALSE(ref.initialising);
}

// ---- Runs of the application ----------------------------------------------

TEST_F(AppTest, RunsOneHundredTwentyFramesFromConfigAndExitsZero) {
    EXPECT_EXIT(RunChild([] {
                    // The data folder's own config gives a 640x480 window. The "novsync" fixture
                    // used elsewhere gives 800x600, as the aspect ratios show.
                    EnterWorkFolder(".");
                    TestApp app;
                    CHILD_CHECK(fApplication::GetCurrent() == &app);
                    app.Run();
                    CHILD_CHECK(app.framesDone == 120);
                    CHILD_CHECK(app.dts.size() == 120);
                    for (float dt : app.dts) CHILD_CHECK(dt >= 0.01f && dt <= 0.05f);
                    CHILD_CHECK(app.Count("Render") == 120);
                    CHILD_CHECK(!app.presentOrderWrong);
                    CHILD_CHECK(!app.configHeldDuringFrames);
                    CHILD_CHECK(fWin32Utils::GetWindowDesc().width == 640);
                    CHILD_CHECK(fWin32Utils::GetWindowDesc().height == 480);
                    CHILD_CHECK(app.aspectRatio == 640.0f / 480.0f);
                    // Once Run returns, the application is no longer current, although the object
                    // is still alive.
                    CHILD_CHECK(fApplication::GetCurrent() == nullptr);
                    CHILD_CHECK(fInputSystem::Get() == nullptr);
                    CHILD_CHECK(fWin32Utils::GetMainWindow() == nullptr);
                    CHILD_CHECK(platform::gpu::record::GetLiveDeviceCount() == 0);
                }),
                ::testing::ExitedWithCode(0), "");
}

// With frameTimings set, each frame writes its phases there: the update
// slots count to the step, BeginRender to EndRender to the render, and the
// frame's time holds them all. A slot that takes 20 ms shows in its phase.
TEST_F(AppTest, FrameTimingsGiveEachPhaseItsTime) {
    EXPECT_EXIT(RunChild([] {
                    EnterWorkFolder(".");
                    using Phase = double fApplication::FrameTimings::*;
                    for (const Phase slow : {&fApplication::FrameTimings::stepMs, &fApplication::FrameTimings::renderMs}) {
                        TestApp app;
                        app.frameLimit = 3;
                        // Starting every field at -1 lets the later ">= 0" checks prove that each
                        // one was written.
                        fApplication::FrameTimings timings{-1.0, -1.0, -1.0, -1.0};
                        app.frameTimings = &timings;
                        const auto wait = [](TestApp&) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
                        if (slow == &fApplication::FrameTimings::stepMs) app.onUpdate = wait;
                        else app.onRender = wait;
                        app.Run();
                        CHILD_CHECK(timings.*slow >= 20.0);
                        CHILD_CHECK(timings.stepMs >= 0.0 && timings.presentMs >= 0.0 && timings.renderMs >= 0.0);
                        // frameMs must cover at least the step, present and render phases
                        // together.
                        CHILD_CHECK(timings.frameMs >= timings.stepMs + timings.presentMs + timings.renderMs);
                    }
                }),
                ::testing::ExitedWithCode(0), "");
}

// A clock that steps by scripted amounts, one per reading.
struct ScriptedClock {
    // The clock starts at 5,000,000 µs. Each Read applies the next scripted step; once the steps
    // run out, the clock stands still.
    uint64_t now = 5000000;
    std::vector<int64_t> steps;
    size_t next = 0;
    static uint64_t Read(void* self) {
        auto* c = static_cast<ScriptedClock*>(self);
        if (c->next < c->steps.size()) c->now += c->steps[c->next++];
        return c->now;
    }
};

TEST_F(AppTest, FrameTimeFollowsTheClockWithinItsLimits) {
    EnterWorkFolder("novsync");
    ScriptedClock clock;
    // The loop's start reading, then one per frame: 1 ms, 2 s, 16 ms,
    // backwards, 30 ms.
    clock.steps = {0, 1000, 2000000, 16000, -5000, 30000};
    // Installs the scripted clock with the clock itself as context. TearDown puts the default
    // clock back by passing two nulls.
    fApplication::SetClock(&ScriptedClock::Read, &clock);
    TestApp app;
    app.frameLimit = 5;
    app.Run();
    // Tracing the steps: the start reading adds 0. Frame 1 adds 1000 µs, clamped up to 0.01 s.
    // Frame 2 adds 2 s, clamped down to 0.05 s. Frame 3 adds 16000 µs, giving 0.016 s. Frame 4
    // runs backwards and gets 0.05 s. Frame 5 adds 30000 µs from the previous reading, giving 0.03
    // s.
    ASSERT_EQ(app.dts.size(), 5u);
    EXPECT_EQ(app.dts[0], 0.01f);
    EXPECT_EQ(app.dts[1], 0.05f);
    EXPECT_FLOAT_EQ(app.dts[2], 0.016f);
    EXPECT_EQ(app.dts[3], 0.05f);
    EXPECT_FLOAT_EQ(app.dts[4], 0.03f);
    EXPECT_EQ(app.Frame(1), kFullFrame);
    EXPECT_EQ(app.log.front(), "Init");
    // "MainLoop" directly after "Init" shows that no slot runs between start-up and the loop.
    EXPECT_EQ(app.log[1], "MainLoop");
    EXPECT_EQ(app.log.back(), "Shutdown");
    EXPECT_EQ(app.aspectRatio, 800.0f / 600.0f);
    ExpectTornDown();
}

// frameLimit keeps its default of 120, so the close event is what ends this run.
TEST_F(AppTest, CloseMessageLetsTheCurrentFrameFinish) {
    EnterWorkFolder("novsync");
    TestApp app;
    app.onPreFrame = [](TestApp& a) {
        if (a.frame == 3) PushClose();
    };
    app.Run();
    EXPECT_EQ(app.framesDone, 3u);
    EXPECT_EQ(app.Frame(3), kFullFrame);
    ExpectTornDown();
}

// Left or right Alt with either Enter key toggles once. An extra Shift or Ctrl held with them
// cancels the toggle, and Enter or Alt alone does nothing.
TEST_F(AppTest, AltEnterTogglesFullscreenOnce) {
    struct Case {
        std::vector<SDL_Scancode> keys;
        uint32_t                  toggles;
    } cases[] = {
        {{SDL_SCANCODE_LALT, SDL_SCANCODE_RETURN}, 1},
        {{SDL_SCANCODE_RALT, SDL_SCANCODE_KP_ENTER}, 1},
        {{SDL_SCANCODE_LALT, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RETURN}, 0},
        {{SDL_SCANCODE_RSHIFT, SDL_SCANCODE_RALT, SDL_SCANCODE_RETURN}, 0},
        {{SDL_SCANCODE_LALT, SDL_SCANCODE_RCTRL, SDL_SCANCODE_RETURN}, 0},
        {{SDL_SCANCODE_RETURN}, 0},
        {{SDL_SCANCODE_LALT}, 0},
    };
    EnterWorkFolder("novsync");
    // Each case builds a fresh application in the same process, so start-up and shutdown must
    // balance every time. ExpectTornDown checks this after each case.
    for (const Case& c : cases) {
        TestApp app;
        app.frameLimit = 8;
        // Held from frame 2 to frame 5: one press, several frames held.
        app.onPreFrame = [&c](TestApp& a) {
            if (a.frame == 2)
                for (SDL_Scancode k : c.keys) PushKey(k, true, 0);
            if (a.frame == 5)
                for (SDL_Scancode k : c.keys) PushKey(k, false, 0);
        };
        app.Run();
        // On failure, reports the case's key count and first scancode.
        EXPECT_EQ(app.toggles, c.toggles) << c.keys.size() << " keys, first " << c.keys[0];
        if (c.toggles) {
            EXPECT_TRUE(fWin32Utils::IsFullscreen());
        }
        ExpectTornDown();
    }
}

// Set by the input maker when the application creates its input system, so onPreFrame can script
// that system.
FakeInputSystem* g_fakeInput = nullptr;

TEST_F(AppTest, AScriptedInputSystemCanStandInForThePlatforms) {
    EnterWorkFolder("novsync");
    // Replaces how the input system is made. It is reset to null after the run, so later tests get
    // the platform's own input again.
    fInput::SetSystemMaker([]() -> fInputSystem* { return g_fakeInput = new FakeInputSystem; });
    TestApp app;
    app.frameLimit = 8;
    app.onPreFrame = [](TestApp& a) {
        if (a.frame == 2) {
            g_fakeInput->Press(0.001f, kInputKeyRightAlt);
            g_fakeInput->Press(0.002f, kInputKeyEnter);
        }
        // Only Enter is released and Right Alt stays down, yet the hold from frame 2 to frame 5
        // still counts as one toggle.
        if (a.frame == 5) g_fakeInput->Release(0.001f, kInputKeyEnter);
    };
    app.Run();
    fInput::SetSystemMaker(nullptr);
    g_fakeInput = nullptr;
    EXPECT_EQ(app.toggles, 1u);
    ExpectTornDown();
}

TEST_F(AppTest, LostDeviceSkipsRenderingUntilItIsBack) {
    EnterWorkFolder("novsync");
    TestApp app;
    app.frameLimit = 6;
    // The device is lost during frames 3 and 4 only. Render and EndRender run in frames 1, 2, 5
    // and 6, while BeginRender runs in all six.
    app.onPreFrame = [](TestApp& a) {
        if (a.frame == 3) GetTestSwitches().deviceLost = true;
        if (a.frame == 5) GetTestSwitches().deviceLost = false;
    };
    uint32_t resets = 0;
    // Runs in every frame's Update, so resets ends up holding the count read in frame 6. A value
    // of 1 means one device reset covered the return from the loss.
    app.onUpdate = [&resets](TestApp& a) { resets = Stats(a)->resets; };
    app.Run();
    EXPECT_EQ(app.Count("BeginRender"), 6u);
    EXPECT_EQ(app.Count("Render"), 4u);
    EXPECT_EQ(app.Count("EndRender"), 4u);
    EXPECT_EQ(app.Count("PostFrame"), 6u);
    EXPECT_EQ(app.Frame(3), (std::vector<std::string>{"PreFrame", "UpdateInput", "ProcessInputMessages",
                                                      "PostProcessInputMessages", "PreUpdate", "Update",
                                                      "PostUpdate", "BeginRender", "PostFrame"}));
    EXPECT_EQ(resets, 1u);
    ExpectTornDown();
}

// Mouse events queued in frame 2 reach ProcessInputMessages and PostProcessInputMessages in that
// same frame.
TEST_F(AppTest, QueuedMouseMessagesReachSlotsFourAndEight) {
    EnterWorkFolder("novsync");
    TestApp app;
    app.frameLimit = 3;
    std::vector<fInputMouseRecord> frame2;
    app.onPreFrame = [](TestApp& a) {
        if (a.frame != 2) return;
        PushMouseMove(10, 10);
        PushMouseMove(20, 25);
        PushMouseMove(30, 35);  // the three moves merge into one
        PushMouseDown(30, 35);
        PushMouseMove(40, 45);
    };
    // Copies frame 2's messages during Update, after both input slots have run for that frame.
    app.onUpdate = [&frame2](TestApp& a) {
        if (a.frame == 2) frame2 = a.frameMessages;
    };
    app.Run();
    // Five queued events give three records. The three moves merge into one at the last position
    // (30, 35). Then comes the button-down. The final move stays separate because the button-down
    // sits between it and the earlier moves.
    ASSERT_EQ(app.messageCounts, (std::vector<uint32_t>{0, 3, 0}));
    ASSERT_EQ(frame2.size(), 3u);
    EXPECT_EQ(frame2[0].message, kWM_MOUSEMOVE);
    EXPECT_EQ(frame2[0].x, 30);
    EXPECT_EQ(frame2[0].y, 35);
    EXPECT_EQ(frame2[1].message, kWM_LBUTTONDOWN);
    EXPECT_EQ(frame2[2].message, kWM_MOUSEMOVE);
    EXPECT_EQ(frame2[2].x, 40);
    EXPECT_FALSE(app.presentOrderWrong);
    ExpectTornDown();
}

// Run returns normally and the process exits with code 0. The ^ and $ anchors require stderr to be
// exactly the one fatal-error line naming the driver.
TEST_F(AppTest, WindowCreationFailureIsReportedAndRunsNoFrame) {
    EXPECT_EXIT(RunChild([] {
                    EnterWorkFolder("novsync");
                    // Set only in the child process, so the parent's driver setting is untouched.
                    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
                    TestApp app;
                    app.Run();
                    CHILD_CHECK(!app.running);
                    CHILD_CHECK(app.startupFailed);
                    CHILD_CHECK(app.framesDone == 0);
                    // MainLoop is still called but runs no frame, and Shutdown follows.
                    CHILD_CHECK((app.log == std::vector<std::string>{"Init", "MainLoop", "Shutdown"}));
                    // The window comes before input, so input was never started.
                    CHILD_CHECK(!app.inputSeenAtMainLoop);
                    CHILD_CHECK(platform::gpu::record::GetCreatedDeviceCount() == 0);
                    CHILD_CHECK(app.direct3D == nullptr && app.device == nullptr);
                    CHILD_CHECK(GetInputModuleRef().count == -1);  // Shutdown never reached fInput
                    CHILD_CHECK(fWin32Utils::GetMessageHook() == nullptr);
                    CHILD_CHECK(fApplication::GetCurrent() == nullptr);
                    CHILD_CHECK(fJobSystem::Get() == nullptr);
                }),
                ::testing::ExitedWithCode(0),
                "^Fatal Error: \\[fApplication\\] Fatal Error: The main window could not be created: .*no-such-driver.*\n$");
}

// A maker that returns null fails start-up before any graphics device is created, and the window
// made earlier is gone again afterwards.
TEST_F(AppTest, InputThatCannotStartEndsStartUp) {
    EXPECT_EXIT(RunChild([] {
                    EnterWorkFolder("novsync");
                    fInput::SetSystemMaker([]() -> fInputSystem* { return nullptr; });
                    TestApp app;
                    app.Run();
                    CHILD_CHECK(app.startupFailed);
                    CHILD_CHECK(app.framesDone == 0);
                    CHILD_CHECK(platform::gpu::record::GetCreatedDeviceCount() == 0);
                    CHILD_CHECK(fInputSystem::Get() == nullptr);
                    CHILD_CHECK(fWin32Utils::GetMessageHook() == nullptr);
                    CHILD_CHECK(fWin32Utils::GetMainWindow() == nullptr);
                }),
                ::testing::ExitedWithCode(0), "");
}

// The patterns are searched for anywhere in stderr, not anchored. Unlike a window failure, input
// had already started here, so its module counter returns to 0 and stays balanced.
TEST_F(AppTest, GraphicsCreationFailureIsReportedAndShutsDownInOrder) {
    struct Case {
        bool        failDriver;
        const char* stderrPattern;
    } cases[] = {
        {false, "Could not create the graphics device"},
        {true, "The graphics driver could not be started"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(RunChild([&c] {
                        EnterWorkFolder("novsync");
                        // One switch makes creation of the graphics driver fail; the other makes
                        // creation of the device fail.
                        if (c.failDriver) GetTestSwitches().failDriverCreation = true;
                        else GetTestSwitches().failDeviceCreation = true;
                        TestApp app;
                        app.Run();
                        CHILD_CHECK(!app.running);
                        CHILD_CHECK(app.startupFailed);
                        CHILD_CHECK(app.framesDone == 0);
                        CHILD_CHECK(app.inputSeenAtMainLoop);  // input was started
                        CHILD_CHECK(fInputSystem::Get() == nullptr);  // and stopped
                        CHILD_CHECK(GetInputModuleRef().count == 0);
                        CHILD_CHECK(fWin32Utils::GetMessageHook() == nullptr);
                        CHILD_CHECK(fWin32Utils::GetMainWindow() == nullptr);
                        CHILD_CHECK(app.direct3D == nullptr && app.device == nullptr);
                        CHILD_CHECK(platform::gpu::record::GetLiveDeviceCount() == 0);
                        CHILD_CHECK(fApplication::GetCurrent() == nullptr);
                        CHILD_CHECK(fJobSystem::Get() == nullptr);
                    }),
                    ::testing::ExitedWithCode(0), c.stderrPattern);
    }
}

TEST_F(AppTest, TerminationSignalEndsTheLoopAfterTheFrame) {
    // Each signal runs in its own child process.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_EXIT(RunChild([sig] {
                        EnterWorkFolder("novsync");
                        // Resetting SIGHUP to its default before InstallQuitSignalHandlers
                        // matters: IgnoredHangUpStaysIgnored shows that an ignored SIGHUP is left
                        // ignored.
                        std::signal(SIGHUP, SIG_DFL);  // as from a terminal, also when the tests run under nohup
                        InstallQuitSignalHandlers();
                        TestApp app;
                        app.onUpdate = [sig](TestApp& a) {
                            // Raised in frame 4's Update. The quit is taken at frame 5's event
                            // pump, and frame 5 still runs in full before the loop ends.
                            if (a.frame == 4) std::raise(sig);
                        };
                        app.Run();
                        CHILD_CHECK(IsQuitSignalled());
                        CHILD_CHECK(app.framesDone == 5);  // seen at the next frame's pump
                        CHILD_CHECK((app.Frame(5) == kFullFrame));
                    }),
                    ::testing::ExitedWithCode(0), "")
            << "signal " << sig;
    }
}

TEST_F(AppTest, IgnoredHangUpStaysIgnored) {
    // Started with nohup (SIGHUP ignored), the program outlives its terminal.
    EXPECT_EXIT(RunChild([] {
                    EnterWorkFolder("novsync");
                    // With SIGHUP ignored, the raise has no effect, and the run reaches its frame
                    // limit of 8.
                    std::signal(SIGHUP, SIG_IGN);
                    InstallQuitSignalHandlers();
                    TestApp app;
                    app.frameLimit = 8;
                    app.onUpdate = [](TestApp& a) {
                        if (a.frame == 4) std::raise(SIGHUP);
                    };
                    app.Run();
                    CHILD_CHECK(!IsQuitSignalled());
                    CHILD_CHECK(app.framesDone == 8);
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(AppTest, TerminationSignalBeforeTheFirstFrameEndsStartUp) {
    // Raised before Run, the signal stops start-up after its first step:
    // no window, input or device is made. Raised in a derived start-up after
    // the base Init, it still keeps the frame loop from running a frame.
    for (bool afterBaseInit : {false, true}) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            EXPECT_EXIT(RunChild([sig, afterBaseInit] {
                            EnterWorkFolder("novsync");
                            std::signal(SIGHUP, SIG_DFL);
                            InstallQuitSignalHandlers();
                            // Overrides Init so the signal is raised either before or after the
                            // base start-up, as late selects.
                            struct SignalledApp : TestApp {
                                int  signal = 0;
                                bool late = false;
                                void Init() override {
                                    if (!late) std::raise(signal);
                                    TestApp::Init();
                                    if (late) std::raise(signal);
                                }
                            } app;
                            app.signal = sig;
                            app.late = afterBaseInit;
                            app.Run();
                            CHILD_CHECK(IsQuitSignalled());
                            // Stopping for a quit signal is not a start-up failure. The "^$"
                            // pattern below also requires stderr to be empty.
                            CHILD_CHECK(!app.startupFailed);
                            CHILD_CHECK(app.framesDone == 0);
                            CHILD_CHECK((app.log == std::vector<std::string>{"Init", "MainLoop", "Shutdown"}));
                            CHILD_CHECK(app.inputSeenAtMainLoop == afterBaseInit);
                            // Raised after the base Init, the device was already made, and it is
                            // released again. Raised before it, no device is created at all.
                            CHILD_CHECK(platform::gpu::record::GetCreatedDeviceCount() == (afterBaseInit ? 1u : 0u));
                            CHILD_CHECK(platform::gpu::record::GetLiveDeviceCount() == 0);
                            CHILD_CHECK(fWin32Utils::GetMainWindow() == nullptr);
                            CHILD_CHECK(fApplication::GetCurrent() == nullptr);
                        }),
                        ::testing::ExitedWithCode(0), "^$")
                << "signal " << sig << (afterBaseInit ? " after" : " before") << " the base Init";
        }
    }
}

// In kernel mode, the kernel exists only during the run and is gone, with the job system, once Run
// returns.
TEST_F(AppTest, KernelModeDrivesTheKernelEachFrame) {
    EXPECT_EXIT(RunChild([] {
                    EnterWorkFolder("novsync");
                    TestApp app(true);
                    app.frameLimit = 4;
                    std::vector<uint32_t> states;
                    app.onPreFrame = [&states](TestApp&) { states.push_back(fKernel::Get()->GetState()); };
                    app.onUpdate = [&states](TestApp&) { states.push_back(fKernel::Get()->GetState()); };
                    app.Run();
                    CHILD_CHECK(app.framesDone == 4);
                    // The kernel's state is read at PreFrame and again at Update. The expected
                    // list alternates between the same two values in every frame.
                    CHILD_CHECK((states == std::vector<uint32_t>{4, 6, 4, 6, 4, 6, 4, 6}));
                    CHILD_CHECK(fKernel::Get() == nullptr);
                    CHILD_CHECK(fJobSystem::Get() == nullptr);
                }),
                ::testing::ExitedWithCode(0), "");
}

// ---- The graphics device as the application uses it ------------------------

TEST_F(AppTest, FullscreenDeviceTakesTheDesktopMode) {
    // Graphics are made directly, without Run or a work folder.
    TestApp app;
    app.direct3D = f3dDirect3D::Create();
    ASSERT_NE(app.direct3D, nullptr);
    f3dDisplayMode desktop;
    // Mode index -1 asks for the desktop mode. Index 0 equals it and index 1 fails, so the adapter
    // lists only one mode.
    ASSERT_TRUE(app.direct3D->GetAdapterMode(0, -1, &desktop));
    EXPECT_EQ(desktop.format, f3dFormat_B8G8R8X8un_In32);
    f3dDisplayMode first;  // the unconfigured adapter lists the desktop mode alone
    ASSERT_TRUE(app.direct3D->GetAdapterMode(0, 0, &first));
    EXPECT_EQ(first.width, desktop.width);
    EXPECT_FALSE(app.direct3D->GetAdapterMode(0, 1, &first));
    // The fullscreen request asks for 640x480, but the back buffer takes the desktop's size,
    // refresh rate and aspect ratio.
    ASSERT_TRUE(app.CreateGraphicsDevice(640, 480, true, false));
    const platform::gpu::PresentParameters& p = app.device->GetNative()->GetParameters();
    EXPECT_EQ(p.backBufferWidth, desktop.width);
    EXPECT_EQ(p.backBufferHeight, desktop.height);
    EXPECT_EQ(p.backBufferFormat, platform::gpu::kFmtX8R8G8B8);
    EXPECT_EQ(p.fullScreenRefreshRate, desktop.refreshRate);
    EXPECT_FALSE(p.windowed);
    EXPECT_EQ(app.aspectRatio, desktop.aspectRatio);
    app.ReleaseGraphics();
    app.direct3D->Release();

    app.direct3D = f3dDirect3D::Create();
    // A windowed device keeps the requested 1000x400 size, so the aspect ratio is 1000 / 400 =
    // 2.5.
    ASSERT_TRUE(app.CreateGraphicsDevice(1000, 400, false, true));
    EXPECT_EQ(app.device->GetDisplayParameters().format, 77u);
    const platform::gpu::PresentParameters& w = app.device->GetNative()->GetParameters();
    EXPECT_EQ(w.backBufferFormat, platform::gpu::kFmtA8R8G8B8);
    EXPECT_EQ(w.backBufferWidth, 1000u);
    EXPECT_TRUE(w.windowed);
    EXPECT_EQ(w.presentationInterval, platform::gpu::kPresentIntervalOne);
    EXPECT_EQ(app.aspectRatio, 2.5f);
    app.ReleaseGraphics();
    app.direct3D->Release();
    app.direct3D = nullptr;
    EXPECT_EQ(platform::gpu::record::GetLiveDeviceCount(), 0u);
}

// Checks the reference counts that ReleaseGraphics has to hand back.
TEST_F(AppTest, ReleasingGraphicsDropsTheApplicationsReferences) {
    TestApp app;
    app.direct3D = f3dDirect3D::Create();
    ASSERT_TRUE(app.CreateGraphicsDevice(320, 256, false, false));
    f3dDevice* device = app.device;
    f3dSurface* target = app.defaultRenderTarget;
    EXPECT_EQ(target, device->GetBackBufferSurface());
    EXPECT_EQ(target->GetRefCount(), 2u);  // the device's own and the application's
    EXPECT_EQ(device->GetRenderTarget(0), target);

    f3dxEffectPool* effects = app.effectSet;
    ASSERT_NE(effects, nullptr);
    EXPECT_EQ(effects->GetGlobalSize(), 65536u);
    EXPECT_EQ(effects->GetGlobalCursor(), 0u);
    EXPECT_EQ(effects->GetBucketCount(), 4099u);
    EXPECT_EQ(effects->GetEffectCount(), 0u);
    // The count is 2 because the effect pool holds the device alongside the application.
    EXPECT_EQ(device->GetRefCount(), 2u);  // the application's and the effect pool's

    // Takes an extra reference, raising the count from 2 to 3, so the device survives the release
    // for inspection. Releasing drops the application's and the pool's references, leaving 1.
    device->AddRef();  // keep it to look at after the release
    app.ReleaseGraphics();
    EXPECT_EQ(app.device, nullptr);
    EXPECT_EQ(app.defaultRenderTarget, nullptr);
    EXPECT_EQ(app.effectSet, nullptr);
    EXPECT_EQ(device->GetRefCount(), 1u);
    EXPECT_EQ(target->GetRefCount(), 1u);
    // The device still holds the back buffer as its render target, which is why the surface's
    // count stays at 1.
    EXPECT_EQ(device->GetRenderTarget(0), target);
    // Dropping the last reference destroys the device, so no recording device is left alive.
    device->Release();
    EXPECT_EQ(platform::gpu::record::GetLiveDeviceCount(), 0u);
    EXPECT_EQ(app.direct3D->GetRefCount(), 1u);
    app.direct3D->Release();
    app.direct3D = nullptr;
}

// ---- The input stand-in ------------------------------------------------------

class InputTest : public ::testing::Test {
protected:
    // Starts input on its own, without an application or window. TearDown shuts it down and checks
    // that its message hook is gone.
    void SetUp() override { ASSERT_TRUE(fInput::Initialise()); }
    void TearDown() override {
        fInput::Shutdown();
        EXPECT_EQ(fInputSystem::Get(), nullptr);
        EXPECT_EQ(fWin32Utils::GetMessageHook(), nullptr);
    }
    // Calls the window procedure directly with a key message, the scancode as wParam and a
    // matching lParam. Nothing goes through SDL's queue, and listeners see the change at the next
    // Update.
    static void Key(SDL_Scancode scancode, bool down) {
        fWin32Utils::WindowProc(nullptr, down ? kWM_KEYDOWN : kWM_KEYUP, scancode,
                                MakeKeyLParam(scancode, down, false, false));
    }
};

TEST_F(InputTest, PressAndReleaseInsideOneFrameCountsOnePress) {
    fInputListener enter;
    enter.AddBinding(fInputKeyCombo(kInputKeyEnter));
    enter.AddBinding(fInputKeyCombo(kInputKeyEnter, 0, 0, 0));  // equal: ignored
    EXPECT_TRUE(enter.IsRegistered());
    Key(SDL_SCANCODE_RETURN, true);
    Key(SDL_SCANCODE_RETURN, false);
    fInputSystem::Get()->Update(0.016f);
    // A press and release inside one frame counts one press but leaves the key up.
    EXPECT_EQ(enter.GetPressesThisFrame(), 1u);
    EXPECT_FALSE(enter.IsDown());
    Key(SDL_SCANCODE_RETURN, true);
    // A second key-down without a key-up adds no press.
    Key(SDL_SCANCODE_RETURN, true);  // auto-repeat
    fInputSystem::Get()->Update(0.016f);
    EXPECT_EQ(enter.GetPressesThisFrame(), 1u);
    EXPECT_TRUE(enter.IsDown());
    fInputSystem::Get()->Update(0.016f);
    EXPECT_EQ(enter.GetPressesThisFrame(), 0u);
    EXPECT_TRUE(enter.IsDown());
    // One press per frame in the two frames that had one.
    EXPECT_EQ(enter.GetTotalPresses(), 2u);

    // A listener bound while the key is held is down at once, unpressed.
    fInputListener late;
    late.AddBinding(fInputKeyCombo(kInputKeyEnter));
    EXPECT_TRUE(late.IsDown());
    EXPECT_EQ(late.GetPressesThisFrame(), 0u);

    // Losing the focus lets go of every key.
    fWin32Utils::WindowProc(nullptr, kWM_KILLFOCUS, 0, 0);
    fInputSystem::Get()->Update(0.016f);
    EXPECT_FALSE(enter.IsDown());
}

TEST(InputHook, TheSavedHookSeesWhatInputLeavesAndIsPutBack) {
    // Static because the hook is a capture-free lambda, which can still reach it.
    static std::vector<uint32_t> seen;
    seen.clear();
    const fWin32MessageHook saved = [](intptr_t*, fWindowHandle, uint32_t message, uintptr_t, intptr_t) {
        seen.push_back(message);
        return false;
    };
    fWin32Utils::SetMessageHook(saved);
    ASSERT_TRUE(fInput::Initialise());
    // Initialise installs its own hook in front of the saved one. Messages it leaves alone, like
    // kWM_SIZE, are passed on to the saved hook, while typed text is kept from it.
    EXPECT_NE(fWin32Utils::GetMessageHook(), saved);
    fWin32Utils::WindowProc(nullptr, kWM_SIZE, 0, 0);
    fWin32Utils::WindowProc(nullptr, kWM_CHAR, 'q', 1);  // typed text: the input system's
    fInput::Shutdown();
    EXPECT_EQ(fWin32Utils::GetMessageHook(), saved);
    EXPECT_EQ(seen, std::vector<uint32_t>{kWM_SIZE});
    // Clears the hook so later tests start with none.
    fWin32Utils::SetMessageHook(nullptr);
}

TEST_F(InputTest, CombosNeedEveryKeyAndSkipZeroCodes) {
    // Zero codes are dropped and the rest packed to the front, so the count is 2 with Left Alt
    // first.
    fInputKeyCombo combo(0, kInputKeyLeftAlt, 0, kInputKeyEnter);
    EXPECT_EQ(combo.count, 2u);
    EXPECT_EQ(combo.codes[0], kInputKeyLeftAlt);
    fInputListener both;
    both.AddBinding(combo);
    Key(SDL_SCANCODE_RETURN, true);
    fInputSystem::Get()->Update(0.016f);
    EXPECT_FALSE(both.IsDown());
    Key(SDL_SCANCODE_LALT, true);
    fInputSystem::Get()->Update(0.016f);
    // The combo goes down only once both keys are held, whatever their order, and that frame
    // counts one press.
    EXPECT_TRUE(both.IsDown());
    EXPECT_EQ(both.GetPressesThisFrame(), 1u);
}

TEST_F(InputTest, MouseRecordsOnlyWhileAcceptingAndMovesMerge) {
    fInputSystem* input = fInputSystem::Get();
    auto send = [](uint32_t message, int x, int y, uintptr_t wParam = 0) {
        // Packs x into the low 16 bits of lParam and y into the high 16 bits. A negative x such as
        // -5 must read back as -5.
        fWin32Utils::WindowProc(nullptr, message, wParam, static_cast<intptr_t>((x & 0xFFFF) | ((y & 0xFFFF) << 16)));
    };
    send(kWM_MOUSEMOVE, 1, 1);
    // Messages sent before SetAcceptingMessages(true) are dropped.
    EXPECT_EQ(input->GetMessageCount(), 0u);
    input->SetAcceptingMessages(true);
    send(kWM_MOUSEMOVE, 1, 1);
    // Merges with the move at (1, 1), so the first record holds (-5, 7).
    send(kWM_MOUSEMOVE, -5, 7);
    // The wheel amount sits in the high word of wParam. A value of -240 reads as -2.0, that is,
    // 120 per unit.
    send(kWM_MOUSEWHEEL, 3, 4, uintptr_t(uint16_t(-240)) << 16);
    // Stays a separate record because the wheel message sits between it and the earlier move.
    send(kWM_MOUSEMOVE, 8, 9);
    for (int i = 0; i < 200; ++i) send(kWM_LBUTTONDOWN, i, i);  // the queue grows
    // Three records plus 200 button-downs, beyond any small starting capacity. The last one holds
    // x = 199.
    ASSERT_EQ(input->GetMessageCount(), 203u);
    const fInputMouseRecord* m = input->GetMessages();
    EXPECT_EQ(m[0].x, -5);
    EXPECT_EQ(m[0].y, 7);
    EXPECT_EQ(m[1].message, kWM_MOUSEWHEEL);
    EXPECT_EQ(m[1].wheel, -2.0f);
    EXPECT_EQ(m[2].x, 8);
    EXPECT_EQ(m[202].x, 199);
}

TEST_F(InputTest, DeletedListenerLeavesTheSystemAndShutdownUnregistersTheRest) {
    // A listener deleted while bound must leave the input system, so the key update afterwards
    // touches only live listeners.
    auto* gone = new fInputListener;
    gone->AddBinding(fInputKeyCombo(kInputKeyLeftShift));
    fInputListener kept;
    kept.AddBinding(fInputKeyCombo(kInputKeyLeftShift));
    delete gone;
    Key(SDL_SCANCODE_LSHIFT, true);
    fInputSystem::Get()->Update(0.016f);
    EXPECT_TRUE(kept.IsDown());
    fInput::Shutdown();
    // Shutdown unregisters every remaining listener, even one still in scope.
    EXPECT_FALSE(kept.IsRegistered());
    // Starts input again, so TearDown's Shutdown stays paired with an Initialise and the module
    // counter does not drop below zero.
    ASSERT_TRUE(fInput::Initialise());  // for TearDown
}

}  // namespace
