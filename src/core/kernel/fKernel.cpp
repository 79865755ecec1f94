/*
 * Keeps one process-wide kernel behind a spin-locked reference count and runs its whole state
 * machine on the calling thread. Create starts the job system and reaches state 2,
 * SetConstructionState gives 3 and StartMainLoop gives 4. Each frame, FrameStart, AfterFrame and
 * EndFrame go through 4, 6, 7 and 8 and back to 4, and StopKernel carries the loop on to 9. An
 * illegal step is reported as fatal and sets a flag that makes every later state change fail.
 */
#include "core/kernel/fKernel.h"

#include <new>

#include "core/config/fConfig.h"
#include "core/debug/fReport.h"
#include "core/job/fJobSystem.h"
#include "core/mem/fMemory.h"
#include "core/sync/fSpinLock.h"

namespace {

fKernel* s_kernel = nullptr;
int32_t s_kernelRefs = 0;
fSpinLock s_lock;

// Legal predecessors of each main-loop state (bit n: from state n).
constexpr uint32_t kAllowedFrom[10] = {
    0, 0, 0, 0,
    (1u << 3) | (1u << 5) | (1u << 8),  // 4: idle
    1u << 4,                            // 5
    1u << 4,                            // 6: frame-flag word 1
    1u << 6,                            // 7
    1u << 7,                            // 8: frame-flag word 2
    1u << 8,                            // 9: stopped
};

}  // namespace

fKernel::fKernel() = default;

fKernel* fKernel::Get() { return s_kernel; }

bool fKernel::Create() {
    SpinLockAcquire(&s_lock);
    // Only the first caller builds the kernel; later callers just report whether one exists.
    const bool first = s_kernelRefs++ == 0;
    SpinLockRelease(&s_lock);
    if (!first) return s_kernel != nullptr;

    fJobSystem::Initialise();
    void* mem = MemAlloc(sizeof(fKernel));
    // Undoing the job system start and the count lets a later Create try again.
    if (!mem) {
        fJobSystem::Shutdown();
        SpinLockAcquire(&s_lock);
        --s_kernelRefs;
        SpinLockRelease(&s_lock);
        return false;
    }
    auto* kernel = new (mem) fKernel;
    // One thread: jobs stay on the main thread, which counts as threaded.
    SetThreadedMode(false, true);
    kernel->RaiseConstructionState(kStateStarted);
    CloseConfigurationPhase();
    s_kernel = kernel;
    fJobSystem::SetThreadPinning(false);
    return true;
}

void fKernel::Destroy() {
    SpinLockAcquire(&s_lock);
    // The positive-count check keeps an unmatched Destroy from driving the count below zero.
    const bool last = s_kernelRefs > 0 && --s_kernelRefs == 0;
    SpinLockRelease(&s_lock);
    if (!last || !s_kernel) return;
    fKernel* kernel = s_kernel;
    // The pointer is cleared before destruction so Get returns null from here on. Teardown runs in
    // the reverse order of Create and ends with the job system.
    s_kernel = nullptr;
    fJobSystem::SetThreadPinning(true);
    kernel->~fKernel();
    MemFree(kernel);
    fJobSystem::Shutdown();
}

void fKernel::RunTask(fKernelTask* task) {
    if (!task) return;
    // Handing the task to a render worker needs one; this build has none.
    task->Run();
    task->Release();
}

const char* fKernel::GetThreadName(uint32_t index) {
    static const char* const kNames[] = {"Main", "Worker 1", "Worker 2", "Worker 3",
                                         "Worker 4", "Worker 5", "Worker 6", "Worker 7"};
    return index < 8 ? kNames[index] : "UNKNOWN THREAD";
}

void fKernel::Fail(const char* text, const char* function) {
    // The flag is set before the report so that every later state request fails and the loops in
    // EndFrame and StopKernel stop.
    m_failed = true;
    ReportMessage(kReportFatalError2, nullptr, text, "fKernel", 0, __FILE__, __LINE__, function);
}

bool fKernel::RaiseConstructionState(uint32_t target) {
    if (m_failed) return false;
    // Only one step up is allowed: from 2 a target of 3 passes, but a second SetConstructionState
    // asks for 3 again and fails.
    if (m_state + 1 != target) {
        Fail("Illegal kernel state change requested.", "fKernel::SetConstructionState");
        return false;
    }
    m_state = target;
    return true;
}

bool fKernel::SetConstructionState() { return RaiseConstructionState(kStateLoopReady); }

void fKernel::StartMainLoop() { MainLoopSetState(kStateIdle); }

bool fKernel::MainLoopSetState(uint32_t state) {
    if (m_failed) return false;
    if (state < kStateIdle || state > kStateStopped) {
        Fail("Unknown state kernel request", "fKernel::MainLoopSetState");
        return false;
    }
    if (state == m_state) return true;
    // The m_state bound keeps the shift in range. States 1 and 2 appear in no entry, so
    // StartMainLoop before SetConstructionState fails.
    if (m_state >= 10 || (kAllowedFrom[state] & (1u << m_state)) == 0) {
        Fail("Illegal state request to fKernel::MainLoopSetState", "fKernel::MainLoopSetState");
        return false;
    }
    m_state = state;
    if (state == 6) m_frameFlags = 1;
    else if (state == 8) m_frameFlags = 2;
    return true;
}

void fKernel::FrameStart(float, float) {
    if (m_state == kStateIdle) MainLoopSetState(6);
}

void fKernel::AfterFrame() {
    if (m_state == 6) MainLoopSetState(7);
}

// The work of states 7 and 8, done by the main thread itself.
void fKernel::PumpMainLoop() {
    if (m_state == 7) MainLoopSetState(8);
    else if (m_state == 8) MainLoopSetState(m_stopping ? kStateStopped : kStateIdle);
}

void fKernel::EndFrame(uint32_t) {
    // Workers would carry the frame from 7 through 8 back to 4; without
    // them the main thread does it before the next frame starts.
    while (!m_failed && (m_state == 7 || m_state == 8)) PumpMainLoop();
}

void fKernel::StopKernel() {
    m_stopping = true;
    // From 4 the loop walks through 6, 7, 8 and 9. Any other starting state, such as 3 or 5, is
    // reported as fatal, which ends the loop; from 9 nothing runs.
    while (!m_failed && m_state != kStateStopped) {
        switch (m_state) {
        case kStateIdle: FrameStart(0.0f, 0.0f); break;
        case 6: AfterFrame(); break;
        case 7:
        case 8: PumpMainLoop(); break;
        default: Fail("Unexpected kernel state during shutdown", "fKernel::StopKernel"); break;
        }
    }
}
