// Game-flow fixtures: recording game-flow services, a fake game mode, a
// counting page, a report log, and a game manager over a scratch start-up
// folder with a test clock.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/fApplication.h"
#include "audio/game/GameAudio.h"
#include "audio/voice/AudioVoice.h"
#include "core/debug/fReport.h"
#include "core/file/fFileSystem.h"
#include "core/support/TempDir.h"
#include "game/manager/AppState.h"
#include "game/manager/GameFlowServices.h"
#include "game/manager/GameManager.h"
#include "game/mode/GameModeBase.h"
#include "game/mode/ModeHolder.h"
#include "input/ControllerDeviceState.h"
#include "services/settings/AppPaths.h"

namespace gametest {

// Stands in for the game-flow services that GameFlowTest::SetUp installs. Calls that change
// nothing are appended to log as fixed texts, and the answers come from the public fields a test
// sets beforehand.
class RecordingFlowServices : public GameFlowServices {
public:
    // The capture flag is one-shot: it is answered once and then cleared, so later calls answer
    // false until the test sets capture again.
    bool TakeCaptureFlag() override {
        const bool f = capture;
        capture = false;
        return f;
    }
    void SetControlContext(uint32_t c) override { context = c; }
    // Only players 0 to 3 whose present flag is set get a device; every other player number
    // answers null.
    ControllerDeviceState* GetPlayerDevice(uint32_t p) override { return p < 4 && present[p] ? &devices[p] : nullptr; }
    void ResetControllersForGame() override { log.push_back("controllers reset"); }
    void ResetFirstCamera() override { log.push_back("first camera reset"); }
    // The name must match a listed texture exactly, so an empty list always answers false.
    bool TextureExists(const fString& name) override {
        for (const std::string& t : textures)
            if (t == name.CStr()) return true;
        return false;
    }

    bool capture = false;
    // Holds the last context set through SetControlContext; it reads 99 until the first call.
    uint32_t context = 99;
    bool present[4] = {};
    ControllerDeviceState devices[4];
    std::vector<std::string> log;
    std::vector<std::string> textures;
};

// Puts a playing effect into a slot of the game audio without sound data:
// its voice is only marked playing, so it stays until something stops it.
// Answers its handle.
inline int32_t PlantPlayingSound(GameAudio& audio, int32_t slot) {
    SoundInstance& s = audio.instances.slots[slot];
    // The serial is incremented before use, so a planted handle never reuses the audio's previous
    // serial. The handle pairs that serial with the slot index.
    s.handle = SoundInstanceHandle(++audio.instances.serial, static_cast<uint32_t>(slot));
    s.state = SoundInstance::kPlaying;
    s.voice->stateFlags |= AudioVoice::kPlaying;
    return s.handle;
}

// Counts Advance calls and records the player of each input and each overlay open or close.
// runsUnder and allows steer its overlay answers, and noFader makes GetFader answer null.
class FakeMode : public GameModeBase {
public:
    void Advance(float) override { ++advances; }
    void HandleInput(uint32_t p, ControllerDeviceState*) override { inputs.push_back(p); }
    bool RunsUnderOverlay() const override { return runsUnder; }
    bool AllowsOverlay() const override { return allows; }
    void OnOverlay(bool opened) override { overlayEvents.push_back(opened); }
    // Always answers 7, which differs from RecordingFlowServices' starting 99.
    uint32_t GetControlContext() const override { return 7; }
    ScreenFader* GetFader() override { return noFader ? nullptr : &m_fader; }

    int advances = 0;
    bool runsUnder = false;
    bool allows = true;
    bool noFader = false;
    std::vector<uint32_t> inputs;
    std::vector<bool> overlayEvents;
};

class CountingPage : public ModePage {
public:
    // Writes into counters the test owns, so they must outlive the page. Input recording is
    // optional; without an inputs vector, HandleInput does nothing.
    explicit CountingPage(int* advances, std::vector<uint32_t>* inputs = nullptr) : m_advances(advances), m_inputs(inputs) {}
    void Advance(float) override { ++*m_advances; }
    void HandleInput(uint32_t p, ControllerDeviceState*) override {
        if (m_inputs) m_inputs->push_back(p);
    }

private:
    int* m_advances;
    std::vector<uint32_t>* m_inputs;
};

class ReportLog : public fReportListener {
public:
    ReportLog() {
        // When no default channel exists yet, a trace report with empty texts is sent before
        // attaching to that channel.
        if (!GetDefaultReportChannel()) ReportMessage(kReportTrace, nullptr, "", "", 0, __FILE__, __LINE__, "");
        Attach(GetDefaultReportChannel());
    }
    void OnReport(fReportRecord& r) override {
        // A null text is kept as an empty string, and every report is answered with continue.
        texts.push_back(r.text ? r.text : "");
        r.result = kReportResultContinue;
    }
    int Count(const std::string& text) const {
        int n = 0;
        for (const std::string& t : texts) n += t == text;
        return n;
    }
    std::vector<std::string> texts;
};

// Reads the uint64_t the context points to. GameFlowTest passes its clock field, so a test moves
// time by assigning clock.
inline uint64_t TestClock(void* context) { return *static_cast<uint64_t*>(context); }

class GameFlowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        // AppPaths is destroyed before Create, so each test gets paths rooted at its own scratch
        // folder.
        ASSERT_FALSE(dir.name.empty());
        AppPaths::Destroy();
        ASSERT_NE(AppPaths::Create(fString(dir.Abs().c_str())), nullptr);
        GameFlowServices::Install(&flow);
        fApplication::SetClock(&TestClock, &clock);
    }
    void TearDown() override {
        // The manager is deleted while the flow services, clock and paths are still installed;
        // those are removed after it.
        delete manager;
        manager = nullptr;
        AudioVoice::UpdateAll(0.0f);  // frees the voices the game audio left marked
        fApplication::SetClock(nullptr, nullptr);
        GameFlowServices::Install(nullptr);
        AppPaths::Destroy();
    }
    GameManager* Make() {
        // The fixture owns the manager, and TearDown deletes it.
        manager = new GameManager(1.0f / 30.0f, 0.125f);
        return manager;
    }

    testsupport::TempDir dir;
    RecordingFlowServices flow;
    uint64_t clock = 1000;
    GameManager* manager = nullptr;
};

}  // namespace gametest
