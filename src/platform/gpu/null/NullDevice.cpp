/*
 * Implements the headless backend: one set of test switches and two atomic device counters shared
 * by the whole process, a driver with a single adapter, and devices that keep only scene and reset
 * state and count each call in their stats. A device that has seen the loss switch stays marked
 * for reset until Reset succeeds, and BeginScene is refused meanwhile. Present with vsync paces
 * itself with absolute sleeps on the monotonic clock.
 */
#include "platform/gpu/null/NullDevice.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace platform::gpu::null {

namespace {
TestSwitches g_switches;
// The created count only grows; the live count also drops in the destructor, so live equals
// created minus destroyed.
std::atomic<uint32_t> g_created{0};
std::atomic<uint32_t> g_live{0};

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The deadline is absolute, so a sleep interrupted by a signal resumes toward the same instant and
// the wait does not drift.
void SleepUntilNs(int64_t deadline) {
    timespec ts{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
}
}  // namespace

TestSwitches& GetTestSwitches() { return g_switches; }
uint32_t GetCreatedDeviceCount() { return g_created.load(); }
uint32_t GetLiveDeviceCount() { return g_live.load(); }

Driver* CreateNullDriver() {
    if (g_switches.failDriverCreation) return nullptr;
    return new NullDriver;
}

// The device owns its back buffer, and slot 0 starts pointing at it; the other slots start null.
NullDevice::NullDevice(const PresentParameters& parameters)
    : m_parameters(parameters),
      m_backBuffer(std::make_unique<Surface>(parameters.backBuffer.width, parameters.backBuffer.height,
                                             parameters.backBuffer.format)) {
    m_targets[0] = m_backBuffer.get();
    ++g_created;
    ++g_live;
}

NullDevice::~NullDevice() { --g_live; }

// The mark set here outlives the switch: once loss is seen, NotReset is reported until a Reset
// succeeds.
CooperativeLevel NullDevice::TestCooperativeLevel() {
    if (g_switches.deviceLost) {
        m_needsReset = true;
        return CooperativeLevel::Lost;
    }
    return m_needsReset ? CooperativeLevel::NotReset : CooperativeLevel::Ok;
}

// Reset also ends an open scene; only the parameters change, and the back buffer made by the
// constructor is kept as it was.
bool NullDevice::Reset(const PresentParameters& parameters) {
    if (g_switches.deviceLost) return false;
    m_parameters = parameters;
    m_needsReset = false;
    m_inScene = false;
    ++m_stats.resets;
    return true;
}

bool NullDevice::BeginScene() {
    if (m_inScene || m_needsReset) return false;
    m_inScene = true;
    ++m_stats.scenesBegun;
    return true;
}

// Ending with no open scene does nothing and is not counted.
void NullDevice::EndScene() {
    if (!m_inScene) return;
    m_inScene = false;
    ++m_stats.scenesEnded;
}

// Each present is counted, in a scene or not. At 60 Hz the period is 16666666 ns. A frame on time
// sleeps to the last deadline plus one period, so frames land on a steady grid; a late one
// restarts the grid from now. The first present finds a deadline long past and does not wait.
void NullDevice::Present() {
    ++m_stats.presents;
    if (!m_parameters.vsync) return;
    uint32_t rate = m_parameters.display.refreshRate ? m_parameters.display.refreshRate : 60;
    const int64_t period = 1000000000 / rate;
    const int64_t now = NowNs();
    const int64_t deadline = m_lastPresentNs + period;
    if (deadline > now) SleepUntilNs(deadline);
    m_lastPresentNs = deadline > now ? deadline : now;
}

void NullDevice::SetRenderTarget(uint32_t slot, Surface* surface) {
    if (slot >= kRenderTargetSlots) return;
    m_targets[slot] = surface;
    ++m_stats.renderTargetChanges;
}

Surface* NullDevice::GetRenderTarget(uint32_t slot) { return slot < kRenderTargetSlots ? m_targets[slot] : nullptr; }

void NullDevice::IssueFrameQuery() { ++m_stats.frameQueriesIssued; }

bool NullDevice::IsFrameQueryDone(bool) { return true; }

bool NullDriver::GetAdapterDisplayMode(uint32_t adapter, DisplayMode* out) {
    if (adapter != 0 || !out) return false;
    // Only adapter 0 exists; the desktop's mode is preferred when it can be read.
    if (GetDesktopMode(0, out)) return true;
    // No window service running: a common desktop.
    *out = DisplayMode{kFormatA8R8G8B8, 1280, 720, 60};
    return true;
}

// Reasons are checked in this order, the test switch first; error is written only when the caller
// passes it.
Device* NullDriver::CreateDevice(uint32_t adapter, const PresentParameters& parameters, const char** error) {
    const char* reason = nullptr;
    if (g_switches.failDeviceCreation) reason = "device creation switched off for a test";
    else if (adapter != 0) reason = "no such adapter";
    else if (parameters.backBuffer.width == 0 || parameters.backBuffer.height == 0) reason = "empty back buffer";
    if (reason) {
        if (error) *error = reason;
        return nullptr;
    }
    return new NullDevice(parameters);
}

}  // namespace platform::gpu::null
