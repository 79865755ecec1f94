// The whole frame as a user plays it: the run folder's sample game started
// as the program starts it (see SampleRun.h), its own frame loop running
// (input, the subgame's step, the render step and the present into the
// window's surface under SDL's offscreen video driver unless
// SDL_VIDEODRIVER names another) with the player walked by keys pushed as
// window events: right for a second, left for a second, and a jump (Space)
// every second, a second counted as 60 frames. After the subgame's first
// step, 60 frames warm up and the next 300 are timed, on 1 and 4 workers
// of the software device, with every pass drawn (the device's repeated-pass
// skipping off: the scene moves; FE_BENCH_DRAW_REPEATS=1 turns it on) and the display's vsync off (a copy of the
// run folder's config.xml), so that frames go as fast as they can.
//
// GamePlay/sample/<workers>, labelled with the software device's vector
// level (FE_SOFT_ISA caps it). Counters, over the timed frames:
//   fps          frames a second (wall clock);
//   frame_ms     the main thread's frame (mean), split into
//   step_ms      PreFrame, input and the update slots (the subgame's step),
//   wait_ms      Present waiting for the device's queued draws,
//   present_ms   the rest of Present: the copy to the window's surface,
//   render_ms    BeginRender to EndRender: the render step's recording
//                (on 1 worker the drawing too, which runs as it is queued),
//   other_ms     the rest (PostFrame's wait for the animation jobs, the
//                kernel's frame end);
//   frame_p95_ms the 95th percentile of the frames' times;
//   vsync_fps    the rate 60 Hz pacing would give these frames (each frame
//                taking at least 1/60 s: a frame over it is a missed
//                refresh), and over_16_7ms the share of frames over 1/60 s;
//   busy_share   the time the device's workers (the submitting thread
//                among them) spent in tile jobs over the wall time x workers;
//   all_threads_cpu_ms the process's processor time per frame;
//   player_x_range how far the player went (from the game's own lines: 0
//                would say the keys did not reach it);
//   vmhwm_mb     the process's peak resident memory since the row began
//                (start-up included), from /proc/self/status;
//   kit_heap_mb  the bytes in use in the kit's default heap (operator new
//                and MemAlloc of the whole program) after the timed frames,
//                kit_heap_ranges_mb the address space it has reserved and
//                kit_heap_rss_mb the resident part of its first range (pages
//                once written stay resident).
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "SampleRun.h"
#include "app/fApplication.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemoryInternal.h"
#include "core/win/fWin32Utils.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/soft/SoftDevice.h"
#include "platform/gpu/soft/SoftIsa.h"
#include "platform/gpu/soft/TileQueue.h"
#include "render/f3d/f3dDevice.h"

namespace {

namespace soft = platform::gpu::soft;
using Steady = std::chrono::steady_clock;

constexpr uint32_t kWarmupFrames = 60;
constexpr uint32_t kTimedFrames = 300;
constexpr uint32_t kScriptSecond = 60;  // frames the input script counts as a second
constexpr double kRefreshMs = 1000.0 / 60.0;

void PushKey(SDL_Scancode scancode, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(reinterpret_cast<SDL_Window*>(fWin32Utils::GetMainWindow()));
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    SDL_PushEvent(&e);
}

// The peak resident memory (VmHWM) in MB, 0 when it cannot be read.
double PeakResidentMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0.0;
}

// Starts the peak resident memory count afresh (the kernel's "5" to
// clear_refs); false when the kernel does not allow it.
bool ResetPeakResident() {
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return static_cast<bool>(refs);
}

// The resident memory of the mappings inside [lo, lo + span), in MB.
double ResidentMbIn(uintptr_t lo, uintptr_t span) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    double kb = 0.0;
    while (std::getline(smaps, line)) {
        unsigned long start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {  // a mapping's first line
            inside = start >= lo && end <= lo + span;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            kb += std::strtod(line.c_str() + 4, nullptr);
        }
    }
    return kb / 1024.0;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The sample played by the script; its frame loop times the benchmark's
// iterations, one frame each.
class PlayApp : public samplerun::SampleApp {
public:
    explicit PlayApp(benchmark::State& state_) : state(state_) { frameTimings = &last; }

    bool Frame() override {
        if (!started) return true;
        const uint32_t n = frames - started;  // 0: the subgame's first frame
        if (timing) Collect();
        Script(n);
        if (n < kWarmupFrames) return true;
        if (n == kWarmupFrames) {
            soft::TileQueue::SetBusyTiming(true);
            soft::TileQueue::TakeBusyNanoseconds();
            cpuStart = ProcessCpuSeconds();
            outputStart = samplerun::Output().size();
            timedStart = Steady::now();
        }
        if (state.KeepRunning()) {
            timing = true;
            return true;
        }
        timedEnd = Steady::now();
        busyNanoseconds = soft::TileQueue::TakeBusyNanoseconds();
        soft::TileQueue::SetBusyTiming(false);
        cpuSeconds = ProcessCpuSeconds() - cpuStart;
        timing = false;
        done = true;
        return false;
    }

    // Right held for a second, then left for a second; Space tapped (down
    // for two frames) in the middle of every second.
    void Script(uint32_t n) {
        const uint32_t inCycle = n % (2 * kScriptSecond);
        if (inCycle == 0) PushKey(SDL_SCANCODE_LEFT, false), PushKey(SDL_SCANCODE_RIGHT, true);
        if (inCycle == kScriptSecond) PushKey(SDL_SCANCODE_RIGHT, false), PushKey(SDL_SCANCODE_LEFT, true);
        if (n % kScriptSecond == kScriptSecond / 2) PushKey(SDL_SCANCODE_SPACE, true);
        if (n % kScriptSecond == kScriptSecond / 2 + 2) PushKey(SDL_SCANCODE_SPACE, false);
    }

    // The frame before this one: its phases, and the wait of its Present.
    void Collect() {
        timed.push_back(last);
        const auto* sd = device ? dynamic_cast<soft::SoftDevice*>(device->GetNative()) : nullptr;
        waits.push_back(sd ? static_cast<double>(sd->GetLastPresentWaitNanoseconds()) * 1e-6 : 0.0);
    }

    benchmark::State& state;
    FrameTimings last;
    std::vector<FrameTimings> timed;
    std::vector<double> waits;  // each timed frame's Present wait, ms
    bool timing = false, done = false;
    Steady::time_point timedStart, timedEnd;
    double cpuStart = 0.0, cpuSeconds = 0.0;
    uint64_t busyNanoseconds = 0;
    size_t outputStart = 0;
};

// The range of the player's x in the game's lines since `from`.
double PlayerXRange(size_t from) {
    const std::string& output = samplerun::Output();
    double lo = 1e30, hi = -1e30;
    for (size_t at = output.find("Brisvell: player ", from); at != std::string::npos;
         at = output.find("Brisvell: player ", at + 1)) {
        float x = 0, y = 0;
        if (std::sscanf(output.c_str() + at, "Brisvell: player %f %f", &x, &y) == 2)
            lo = std::min(lo, static_cast<double>(x)), hi = std::max(hi, static_cast<double>(x));
    }
    return hi >= lo ? hi - lo : 0.0;
}

void Report(benchmark::State& state, const PlayApp& app, uint32_t workers) {
    const size_t count = app.timed.size();
    if (count == 0) return;
    double step = 0, present = 0, wait = 0, render = 0, frame = 0, paced = 0;
    uint32_t over = 0;
    std::vector<double> frameMs;
    for (size_t i = 0; i < count; ++i) {
        const fApplication::FrameTimings& t = app.timed[i];
        step += t.stepMs, present += t.presentMs, wait += app.waits[i], render += t.renderMs, frame += t.frameMs;
        frameMs.push_back(t.frameMs);
        paced += std::max(t.frameMs, kRefreshMs);
        if (t.frameMs > kRefreshMs) ++over;
    }
    const double n = static_cast<double>(count);
    const double wallMs = std::chrono::duration<double, std::milli>(app.timedEnd - app.timedStart).count();
    std::sort(frameMs.begin(), frameMs.end());
    state.counters["fps"] = wallMs > 0 ? n * 1000.0 / wallMs : 0.0;
    state.counters["frame_ms"] = frame / n;
    state.counters["step_ms"] = step / n;
    state.counters["wait_ms"] = wait / n;
    state.counters["present_ms"] = (present - wait) / n;
    state.counters["render_ms"] = render / n;
    state.counters["other_ms"] = (frame - step - present - render) / n;
    state.counters["frame_p95_ms"] = frameMs[std::min(count - 1, count * 95 / 100)];
    state.counters["vsync_fps"] = paced > 0 ? n * 1000.0 / paced : 0.0;
    state.counters["over_16_7ms"] = over / n;
    state.counters["busy_share"] =
        wallMs > 0 ? static_cast<double>(app.busyNanoseconds) * 1e-6 / (wallMs * workers) : 0.0;
    state.counters["all_threads_cpu_ms"] = app.cpuSeconds * 1000.0 / n;
    state.counters["player_x_range"] = PlayerXRange(app.outputStart);
}

void GamePlay(benchmark::State& state, uint32_t workers) {
    platform::gpu::record::SetRecording(false);
    soft::SoftDevice::SetWorkerCount(workers);
    // FE_BENCH_DRAW_REPEATS=1: the repeated-pass skipping on, as the game
    // runs by default, to weigh what it costs in a moving scene.
    const char* repeats = std::getenv("FE_BENCH_DRAW_REPEATS");
    soft::SoftDevice::SetDrawRepeats(repeats && repeats[0] == '1');
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!driver) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (!ResetPeakResident()) std::fprintf(stderr, "GamePlay: the peak resident count cannot be reset: vmhwm_mb is the process's\n");
    {
        samplerun::SampleSetting setting;
        const std::string run = setting.MirrorWithoutVsync(FE_RUN_DIR);
        if (run.empty() || !setting.Enter(run)) {
            state.SkipWithError(setting.error);
        } else {
            PlayApp app(state);
            app.Init();
            if (app.running && !app.startupFailed) app.MainLoop();
            auto* device = app.device ? dynamic_cast<soft::SoftDevice*>(app.device->GetNative()) : nullptr;
            if (!app.started) {
                state.SkipWithError("the sample's subgame never ran");
            } else if (!app.done) {
                state.SkipWithError("the game ended before its timed frames");
            } else if (!device) {
                state.SkipWithError("the sample runs on no software device");
            } else {
                Report(state, app, std::max(device->GetWorkerCount(), 1u));
                state.SetLabel(soft::SoftIsaName(soft::SoftIsaActive()));
                state.counters["vmhwm_mb"] = PeakResidentMb();
                if (fLockedHeap* heap = g_memDefaultHeap) {
                    heap->Lock();
                    const fHeap::Stats stats = heap->Heap().GetStats();
                    heap->Unlock();
                    state.counters["kit_heap_mb"] = static_cast<double>(stats.bytesInUse) / (1 << 20);
                    state.counters["kit_heap_ranges_mb"] = static_cast<double>(stats.reserved) / (1 << 20);
                    state.counters["kit_heap_rss_mb"] = ResidentMbIn(g_memDefaultLo, g_memDefaultSpan);
                }
            }
            app.Shutdown();
        }
    }
    if (!driver) unsetenv("SDL_VIDEODRIVER");
    soft::SoftDevice::SetWorkerCount(0);
    soft::SoftDevice::SetDrawRepeats(true);
    platform::gpu::record::SetRecording(true);
}

const bool registered = [] {
    for (const uint32_t workers : {1u, 4u}) {
        const std::string label = "GamePlay/sample/" + std::to_string(workers);
        benchmark::RegisterBenchmark(label.c_str(), [=](benchmark::State& s) { GamePlay(s, workers); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(kTimedFrames);
    }
    return true;
}();

}  // namespace
