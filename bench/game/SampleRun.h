// The sample game started as the program starts it, for the game
// benchmarks: the App over a run folder, its saves and settings in a
// temporary folder of its own, the software device, the offline sound
// driver and the game's debug output collected to see the subgame run.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "audio/support/AudioDeviceReset.h"
#include "core/debug/fReport.h"
#include "core/file/fFileSystem.h"
#include "game/app/App.h"

namespace samplerun {

// What the game printed through its debug output (up to 1 MiB).
inline std::string& Output() {
    static std::string output;
    return output;
}
inline void CollectOutput(const char* text) {
    if (text && Output().size() < (1u << 20)) Output() += text;
}

// The sample game as the program runs it: counts its frames and notes the
// first in which the subgame runs. Frame() is asked at each frame's start
// (after App's own PreFrame); false ends the frame loop after that frame.
// Without the subgame running after kStartupFrames frames the loop ends.
class SampleApp : public App {
public:
    static constexpr uint32_t kStartupFrames = 20000;

    void PreFrame() override {
        App::PreFrame();
        ++frames;
        if (!started && Output().find("Brisvell: subgame running") != std::string::npos) {
            started = frames;
            runningAt = std::chrono::steady_clock::now();
        }
        if ((!started && frames > kStartupFrames) || !Frame()) running = false;  // this frame completes
    }
    // By default the loop stops a few frames after the subgame's first step.
    virtual bool Frame() { return !started || frames < started + 3; }

    uint32_t frames = 0, started = 0;
    std::chrono::steady_clock::time_point runningAt;  // the subgame's first running frame
};

// The sample's surroundings for one start: a temporary folder for its
// saves and settings (XDG_CONFIG_HOME and XDG_DATA_HOME), the soft device,
// the offline sound driver, the debug output collected and the run folder
// as the working folder. The destructor puts it all back and removes the
// folder; the app must be gone by then.
class SampleSetting {
public:
    SampleSetting() {
        char name[] = "/tmp/fe_bench_sample_XXXXXX";
        if (!mkdtemp(name)) {
            error = "no folder for the sample's saves";
            return;
        }
        folder = name;
        if (!getcwd(oldCwd, sizeof oldCwd)) error = "the benchmark's folder could not be read";
    }
    SampleSetting(const SampleSetting&) = delete;
    SampleSetting& operator=(const SampleSetting&) = delete;

    // Enters runDir with the sample's surroundings; false (error set) when
    // it cannot.
    bool Enter(const std::string& runDir) {
        if (error) return false;
        if (chdir(runDir.c_str()) != 0) {
            error = "the run folder could not be entered";
            return false;
        }
        entered = true;
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        setenv("FE_GPU_DRIVER", "soft", 1);
        setenv("FE_AUDIO_DRIVER", "offline", 1);
        fFileSystem::Shutdown();
        // A process brings its sound device up once; each start of the
        // game puts the device back to its state before start-up.
        ResetAudioDeviceForTests();
        Output().clear();
        previous = SetDebugOutputHandler(&CollectOutput);
        return true;
    }

    // A run folder in the temporary folder (its "run" folder) whose entries
    // link to those of runDir, but for config.xml: a copy with the display's
    // vsync off (frames presented at once, no 60 Hz wait). Its path, or
    // empty (error set).
    std::string MirrorWithoutVsync(const std::string& runDir) {
        if (error) return {};
        namespace fs = std::filesystem;
        std::error_code e;
        const fs::path mirror = fs::path(folder) / "run";
        fs::create_directory(mirror, e);
        for (const fs::directory_entry& entry : fs::directory_iterator(runDir, e)) {
            if (entry.path().filename() == "config.xml") continue;
            fs::create_symlink(entry.path(), mirror / entry.path().filename(), e);
            if (e) break;
        }
        std::ifstream in(fs::path(runDir) / "config.xml");
        std::stringstream text;
        text << in.rdbuf();
        std::string config = text.str();
        const size_t at = config.find("vsync=\"true\"");
        if (e || !in || at == std::string::npos) {
            error = "the run folder could not be mirrored with vsync off";
            return {};
        }
        config.replace(at, 12, "vsync=\"false\"");
        std::ofstream(mirror / "config.xml") << config;
        return mirror.string();
    }

    ~SampleSetting() {
        if (entered) {
            SetDebugOutputHandler(previous);
            unsetenv("FE_GPU_DRIVER");
            unsetenv("FE_AUDIO_DRIVER");
            fFileSystem::Shutdown();
        }
        if (!folder.empty()) {
            std::error_code e;
            std::filesystem::remove_all(folder, e);
        }
        if (oldCwd[0] && chdir(oldCwd) != 0) std::fprintf(stderr, "the benchmark's folder could not be entered again\n");
    }

    const char* error = nullptr;  // what went wrong, or null
    std::string folder;

private:
    char oldCwd[4096] = {};
    bool entered = false;
    DebugOutputHandler previous = nullptr;
};

}  // namespace samplerun
