/*
 * Implements the application base that Run drives: Init, MainLoop and Shutdown, inside the script
 * stall watch. Init brings up each subsystem in turn and checks the quit signal after each step. A
 * failing step sets startupFailed and returns with running still false. MainLoop makes the
 * Alt+Enter listeners and calls RunFrame until running is cleared. Each frame reads the clock,
 * clamps the delta, calls the virtual slots in a fixed order, then presents and renders.
 * File-level state holds the current application, the replaceable frame clock and the two module
 * start-up counters.
 */
#include "app/fApplication.h"

#include <chrono>
#include <initializer_list>

#include "app/fInput.h"
#include "app/fQuitSignal.h"
#include "core/config/fConfig.h"
#include "core/debug/fReport.h"
#include "core/file/fFileSystem.h"
#include "core/job/fJobSystem.h"
#include "core/kernel/fKernel.h"
#include "core/sysinfo/fSystemInfo.h"
#include "core/time/fTime.h"
#include "core/win/fWin32Utils.h"
#include "core/xml/XmlDocument.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3dx/f3dxEffectPool.h"

namespace {

fApplication* g_current = nullptr;
// Shared with the accessors below; ModuleStartup and ModuleShutdown use them to pair start-up with
// teardown.
fModuleRef g_jobSystemRef;
fModuleRef g_inputRef;

// 10 to 50 ms, the same bounds FrameTimeFromDelta applies in seconds.
constexpr uint64_t kMinFrameDelta = 10000;  // microseconds
constexpr uint64_t kMaxFrameDelta = 50000;
constexpr uint32_t kEffectPoolGlobalBytes = 65536;

uint64_t PerfCounterMicroseconds(void*) {
    // Queried once, on the first call.
    static const uint64_t frequency = static_cast<uint64_t>(GetPerfFrequency());
    const uint64_t counter = static_cast<uint64_t>(ReadPerfCounter());
    // With a zero frequency the clock stands still, so every delta is 0 and clamps to 10 ms.
    if (frequency == 0) return 0;
    // Split so that counter x 1,000,000 cannot overflow on a fast counter.
    return counter / frequency * 1000000u + counter % frequency * 1000000u / frequency;
}

// The default clock ignores its context.
fApplication::Clock g_clock = &PerfCounterMicroseconds;
void* g_clockContext = nullptr;

// The executable carries no icon resource on this platform.
fIconHandle LoadApplicationIcon() { return nullptr; }

// Each code becomes a binding with no modifiers; the caller owns the listener (MainLoop deletes
// them).
fInputListener* MakeListener(std::initializer_list<uint32_t> codes) {
    auto* listener = new fInputListener;
    for (uint32_t code : codes) listener->AddBinding(fInputKeyCombo(code, 0, 0, 0));
    return listener;
}

}  // namespace

fModuleRef& GetJobSystemModuleRef() { return g_jobSystemRef; }
fModuleRef& GetInputModuleRef() { return g_inputRef; }

fApplication::fApplication(const char* name_, bool startJobThreads_, bool useKernel_, const char* systemInfoSource_)
    : kernelStarted(useKernel_),
      name(name_),
      startJobThreads(startJobThreads_),
      useKernel(useKernel_),
      systemInfoSource(systemInfoSource_) {
    // The most recently constructed application becomes the current one.
    g_current = this;
}

fApplication::~fApplication() {
    // Cleared only if this is still the current one.
    if (g_current == this) g_current = nullptr;
}

fApplication* fApplication::GetCurrent() { return g_current; }

void fApplication::SetClock(Clock clock, void* context) {
    // A null clock restores the performance counter and drops the context.
    g_clock = clock ? clock : &PerfCounterMicroseconds;
    g_clockContext = clock ? context : nullptr;
}

uint64_t fApplication::ReadClock() { return g_clock(g_clockContext); }

uint64_t fApplication::ClampFrameDelta(uint64_t now, uint64_t previous) {
    // Unsigned subtraction: a clock going backwards wraps, for example now 100 and previous 200
    // gives a huge value that clamps to 50000.
    const uint64_t delta = now - previous;
    // A 4000 us delta becomes 10000, 70000 becomes 50000, and 16667 passes through unchanged.
    if (delta < kMinFrameDelta) return kMinFrameDelta;
    if (delta > kMaxFrameDelta) return kMaxFrameDelta;
    return delta;
}

float fApplication::FrameTimeFromDelta(uint64_t delta) {
    // 16667 us gives 0.016667 s. The clamp keeps any delta, even one not from ClampFrameDelta,
    // inside 0.01 to 0.05 s.
    float dt = static_cast<float>(delta) * 0.000001f;
    if (dt < 0.01f) dt = 0.01f;
    if (dt > 0.05f) dt = 0.05f;
    return dt;
}

void fApplication::Run() {
    // The watch spans all three phases, shutdown included.
    StartScriptStallWatch();
    Init();
    MainLoop();
    Shutdown();
    StopScriptStallWatch();
}

void fApplication::Init() {
    // A quit signal before the first frame ends start-up at its next step:
    // `running` stays false, no frame runs and Shutdown tears down what was
    // made. Start-up is not failed by it.
    fFileSystem::Init();
    if (IsQuitSignalled()) return;

    // The kernel path replaces the direct job-system start-up; kernelStarted picks the matching
    // teardown in Shutdown.
    if (useKernel) {
        fKernel::Create();
    } else {
        ModuleStartup(g_jobSystemRef, [] { fJobSystem::Initialise(); });
        if (startJobThreads) {
            const uint32_t processors = fJobSystem::GetProcessorCount();
            // Makes one job thread fewer than the processor count: 8 processors give 7 threads,
            // and 0 or 1 give none.
            for (uint32_t i = 1; i < processors; ++i) {
                uint32_t mask = 0;
                fJobSystem::CreateJobThread(&mask, &fJobSystem::JobThreadMain, nullptr, kJobThreadStackSize, nullptr,
                                            -1);
            }
        }
    }
    if (IsQuitSignalled()) return;

    fDisplaySettings settings;
    settings.title = fString(name);
    // Fills the settings and keeps the config document, which MainLoop deletes.
    ReadConfigFile(&configDocument, &configRoot, &settings);
    if (IsQuitSignalled()) return;

    fIconHandle icon = LoadApplicationIcon();
    const char* title = settings.title.IsEmpty() ? "" : settings.title.CStr();
    if (!fWin32Utils::CreateMainWindow(title, icon, icon, false, 0, nullptr, true)) {
        const char* reason = platform::GetWindowSystem().GetErrorText();
        // An empty reason drops the ": " separator as well.
        FailStartup(TempFormat("The main window could not be created%s%s", *reason ? ": " : "", reason));
        return;
    }
    if (IsQuitSignalled()) return;

    bool inputStarted = true;
    // If the lambda does not run, inputStarted keeps its initial true.
    ModuleStartup(g_inputRef, [&inputStarted] { inputStarted = fInput::Initialise(); });
    if (!inputStarted) {
        startupFailed = true;  // the input system has reported why
        return;
    }
    if (IsQuitSignalled()) return;

    if (systemInfoSource) {
        fSystemInfo::Create(fString(systemInfoSource));
        if (fSystemInfo* info = fSystemInfo::Get(); info && info->GetState() == 3) info->Run();
    } else {
        fSystemInfo::CreateEmpty();
    }
    if (IsQuitSignalled()) return;

    // The window mode is set before the device is made.
    fWin32Utils::SetWindowMode(settings.width, settings.height, settings.fullscreen, true);
    if (IsQuitSignalled()) return;

    direct3D = f3dDirect3D::Create();
    if (!direct3D) {
        FailStartup("The graphics driver could not be started");
        return;
    }
    if (!CreateGraphicsDevice(settings.width, settings.height, settings.fullscreen, settings.vsync)) {
        // Does nothing when CreateGraphicsDevice has already released the object, since
        // ReleaseDirect3D checks for null.
        ReleaseDirect3D();
        startupFailed = true;  // CreateGraphicsDevice has reported why
        return;
    }
    // The only place running becomes true, so any early return above leaves MainLoop with no
    // frames to run.
    running = true;
}

void fApplication::FailStartup(const char* why) {
    startupFailed = true;
    ReportMessage(kReportFatalError, nullptr, why, "fApplication", 0, __FILE__, __LINE__, "fApplication::Init");
}

bool fApplication::CreateGraphicsDevice(uint32_t width, uint32_t height, bool fullscreen, bool vsync) {
    f3dDisplayParameters parameters;
    parameters.vsync = vsync ? 1 : 0;
    parameters.window = fWin32Utils::GetMainWindow();
    f3dDisplayMode mode;
    // Asks adapter 0 for its current mode; if that query fails, the windowed path is taken even
    // for full screen.
    if (fullscreen && direct3D->GetAdapterMode(0, -1, &mode)) {
        // Full screen keeps the desktop's mode, whatever size was asked for.
        parameters.format = mode.format;
        parameters.width = mode.width;
        parameters.height = mode.height;
        parameters.refreshRate = mode.refreshRate;
        aspectRatio = mode.aspectRatio;
    } else {
        parameters.format = f3dFormat_B8G8R8A8un_In8;
        parameters.width = width;
        parameters.height = height;
        parameters.windowed = 1;
        // 1280 x 720 gives 1.777...; a zero height gives 1.
        aspectRatio = height ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    }

    device = direct3D->CreateDevice(0, parameters.window, &parameters, nullptr, false);
    if (!device) {
        ReportMessage(kReportFatalError2, nullptr,
                      TempFormat("Could not create the graphics device: %s", direct3D->GetErrorText().CStr()),
                      "fApplication", 0, __FILE__, __LINE__, "fApplication::CreateGraphicsDevice");
        ReleaseDirect3D();
        return false;
    }
    // The device holds its back-buffer surface with no reference. This AddRef makes the
    // application a holder, balanced in ReleaseGraphics.
    defaultRenderTarget = device->GetBackBufferSurface();
    if (defaultRenderTarget) defaultRenderTarget->AddRef();
    effectSet = f3dxEffectPool::Create(device, kEffectPoolGlobalBytes);
    return true;
}

void fApplication::ReleaseDirect3D() {
    if (!direct3D) return;
    direct3D->Release();
    direct3D = nullptr;
}

void fApplication::ReleaseGraphics() {
    if (effectSet) effectSet->Release();
    // Released before the device, so its last release still reaches the live device's
    // ForgetSurface.
    if (defaultRenderTarget) defaultRenderTarget->Release();
    if (device) device->Release();
    effectSet = nullptr;
    defaultRenderTarget = nullptr;
    device = nullptr;
}

void fApplication::MainLoop() {
    // The config document is freed here even when start-up ended early.
    delete configDocument;
    configDocument = nullptr;
    configRoot = nullptr;

    if (fKernel* kernel = fKernel::Get()) {
        kernel->SetConstructionState();
        kernel->StartMainLoop();
    }
    // A quit signal that came after Init (in a derived start-up) still ends
    // the program before its first frame.
    if (IsQuitSignalled()) running = false;
    if (!running) return;

    if (fInputSystem* input = fInputSystem::Get()) {
        // Clears input queued during start-up so it never reaches the first frame.
        input->SetAcceptingMessages(true);
        input->ClearMessages();
    }
    toggleListener = MakeListener({kInputKeyEnter, kInputKeyNumpadEnter});
    altListener = MakeListener({kInputKeyLeftAlt, kInputKeyRightAlt});
    modifierListener =
        MakeListener({kInputKeyLeftShift, kInputKeyRightShift, kInputKeyLeftControl, kInputKeyRightControl});

    // Seeded here, so the first frame's delta is the time since this point.
    uint64_t previous = ReadClock();
    while (running) RunFrame(previous);

    delete altListener;
    delete toggleListener;
    delete modifierListener;
    altListener = toggleListener = modifierListener = nullptr;
}

void fApplication::RunFrame(uint64_t& previous) {
    using Steady = std::chrono::steady_clock;
    // Read once, so changing frameTimings during a frame takes effect on the next one.
    FrameTimings* const timings = frameTimings;
    Steady::time_point marks[4];  // the frame's start, present, render and end
    auto mark = [&](int n) {
        // When timings is null the marks stay unset; they are read only when it is set.
        if (timings) marks[n] = Steady::now();
    };
    mark(0);
    // Tells the script stall watch that the frame loop is still advancing.
    NoteFrameProgress();
    const uint64_t now = ReadClock();
    const uint64_t delta = ClampFrameDelta(now, previous);
    previous = now;
    const float dt = FrameTimeFromDelta(delta);

    PreFrame();

    // Alt+Enter with either key of each, and neither Shift nor Control.
    if (toggleListener->GetPressesThisFrame() != 0 && altListener->IsDown() && !modifierListener->IsDown())
        ToggleFullscreen();

    // A termination signal counts as a quit message.
    ForwardQuitSignal();
    fWin32Utils::PumpMessages();
    if (fWin32Utils::IsQuitRequested()) running = false;  // this frame still completes

    UpdateInput(dt);

    fInputMouseRecord* messages = nullptr;
    uint32_t count = 0;
    if (fInputSystem* input = fInputSystem::Get()) {
        messages = input->GetMessages();
        count = input->GetMessageCount();
        input->ClearMessages();
        // Acceptance is turned back on for the next frame; this frame's pointer and count go to
        // both message slots.
        input->SetAcceptingMessages(true);
    }
    ProcessInputMessages(dt, messages, count);
    PostProcessInputMessages(dt, messages, count);

    fKernel* kernel = fKernel::Get();
    if (kernel) kernel->FrameStart(1000.0f, 0.0f);

    PreUpdate(dt);
    Update(dt);
    PostUpdate(dt);

    mark(1);
    // Present runs before this frame's rendering, so each present shows what the previous frame
    // rendered.
    if (device) device->Present();
    if (kernel) kernel->AfterFrame();

    // A lost device skips rendering; BeginFrame recovers it on a later frame.
    mark(2);
    // BeginRender returns false when there is no device or no scene could open.
    if (BeginRender()) {
        Render();
        EndRender();
    }
    mark(3);
    if (kernel) kernel->EndFrame(1);

    PostFrame();
    if (timings) {
        auto ms = [](Steady::time_point a, Steady::time_point b) {
            return std::chrono::duration<double, std::milli>(b - a).count();
        };
        const Steady::time_point end = Steady::now();
        *timings = {ms(marks[0], marks[1]), ms(marks[1], marks[2]), ms(marks[2], marks[3]), ms(marks[0], end)};
    }
}

void fApplication::Shutdown() {
    // The effect pool, target and device go first, then the Direct3D object they were made from.
    ReleaseGraphics();
    ReleaseDirect3D();
    fFileSystem::Release();
    fSystemInfo::Destroy();
    ModuleShutdown(g_inputRef, [] { fInput::Shutdown(); });
    fWin32Utils::DestroyMainWindow();
    if (fKernel* kernel = fKernel::Get()) {
        const uint32_t state = kernel->GetState();
        if (state >= 4 && state <= 8) kernel->StopKernel();
    }
    // Mirrors Init: the kernel teardown if the kernel was used, else the job system's.
    if (kernelStarted) fKernel::Destroy();
    else ModuleShutdown(g_jobSystemRef, [] { fJobSystem::Shutdown(); });
    // Cleared unconditionally, unlike in the destructor.
    g_current = nullptr;
}

// The base slots do nothing; a derived application overrides them.
void fApplication::ProcessInputMessages(float, fInputMouseRecord*, uint32_t) {}
void fApplication::Update(float) {}
void fApplication::Render() {}

void fApplication::UpdateInput(float frameTime) {
    if (fInputSystem* input = fInputSystem::Get()) input->Update(frameTime);
}

void fApplication::PostProcessInputMessages(float, fInputMouseRecord*, uint32_t) {}
void fApplication::PreUpdate(float) {}
void fApplication::PostUpdate(float) {}

// False with no device, so Render and EndRender are skipped.
bool fApplication::BeginRender() { return device && device->BeginFrame(); }

void fApplication::EndRender() {
    if (device) device->EndFrame();
}

void fApplication::PreFrame() {}
void fApplication::PostFrame() {}

void fApplication::ToggleFullscreen() {
    const fWin32WindowDesc& desc = fWin32Utils::GetWindowDesc();
    // Keeps the window size and flips only the full-screen flag.
    fWin32Utils::SetWindowMode(desc.width, desc.height, !desc.fullscreen, true);
}
