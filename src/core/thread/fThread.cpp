/*
 * Creates, starts, signals and joins the kit's threads. The constructor takes a wake record and
 * its auto-reset event from the kit allocator, then creates the system thread suspended with
 * StartRoutine as its entry, so nothing runs until Resume. Signal and WaitForSignalTimeout share
 * the record's two counters, which is how SignalIfIdle can tell whether the thread has taken every
 * signal. Join sets stopRequested and wakes the thread until it ends, then closes the event and
 * the system thread.
 */
#include "core/thread/fThread.h"

#include <cstdlib>
#include <new>

#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "core/sync/fEvent.h"
#include "core/sys/fFloatMode.h"
#include "core/time/fTime.h"
#include "platform/thread/PlatformThread.h"

namespace {

// The six kit levels map to platform levels, and any other value passes through as a raw platform
// level.
int32_t SystemPriority(int32_t level) {
    switch (level) {
        case fThread::kPriorityTimeCritical: return kPlatformPriorityTimeCritical;
        case fThread::kPriorityHighest: return kPlatformPriorityHighest;
        case fThread::kPriorityAboveNormal: return kPlatformPriorityAboveNormal;
        case fThread::kPriorityNormal: return kPlatformPriorityNormal;
        case fThread::kPriorityBelowNormal: return kPlatformPriorityBelowNormal;
        case fThread::kPriorityLowest: return kPlatformPriorityLowest;
        default: return level;
    }
}

// The constructor has no error result, so creation failures end the process here.
[[noreturn]] void FatalCreateFailure(const char* what, int error) {
    ReportMessage(kReportFatalError, nullptr, TempFormat("fThread: %s (system error %d)", what, error), nullptr,
                  0, __FILE__, __LINE__, __func__);
    abort();
}

}  // namespace

fThread::fThread(Function fn, void* data, uint32_t kind, uint32_t stackSize)
    : userData(data), threadKind(kind), function(fn) {
    // Both blocks are allocated before either object is built, so one check covers both failures.
    void* mem = MemAllocAligned(16, sizeof(fThreadWakeRecord), 0);
    void* eventMem = MemAlloc(sizeof(fEvent));
    if (!mem || !eventMem) FatalCreateFailure("out of memory", 0);
    wake = new (mem) fThreadWakeRecord;
    wake->wakeEvent = new (eventMem) fEvent(false, false, nullptr);
    int error = 0;
    wake->thread = PlatformThreadCreateSuspended(&fThread::StartRoutine, this, stackSize, &error);
    if (!wake->thread) FatalCreateFailure("thread creation failed", error);
}

fThread::~fThread() {
    if (!wake) return;
    if (wake->thread) Join();
    wake->~fThreadWakeRecord();
    MemFree(wake);
    wake = nullptr;
}

uint32_t fThread::StartRoutine(void* p) {
    fThread* self = static_cast<fThread*>(p);
    uint32_t id = 0, slot = 0;
    RegisterThread(&id, &slot, self->threadKind);
    SetThreadNameForDebugger(self->debuggerName, 0xFFFFFFFFu);
    SetFloatingPointModes();
    // Join waits until this call returns, so the function has to watch stopRequested and the wake
    // signal.
    self->function(self);
    UnregisterThread();
    self->finished.store(true);
    return 0;
}

void fThread::Resume() { PlatformThreadResume(wake->thread); }

void fThread::SetPriority(int32_t level) { PlatformThreadSetPriority(wake->thread, SystemPriority(level)); }

int32_t fThread::GetSystemPriority() const { return PlatformThreadGetPriority(wake->thread); }

void fThread::Signal() {
    wake->signalCount.fetch_add(1);
    if (wake->wakeEvent) wake->wakeEvent->Set();
}

void fThread::SignalIfIdle() {
    uint32_t seen = wake->seenCount.load();
    uint32_t expected = seen;
    // This succeeds only while signalCount equals seenCount. With 5 signalled and 5 seen,
    // signalCount becomes 6 and the event is set. With 6 signalled and 5 seen, a signal is still
    // pending and nothing is done.
    if (!wake->signalCount.compare_exchange_strong(expected, seen + 1)) return;
    if (wake->wakeEvent) wake->wakeEvent->Set();
}

void fThread::WaitForSignal() { WaitForSignalTimeout(0); }

void fThread::WaitForSignalTimeout(uint32_t milliseconds) {
    wake->wakeEvent->Wait(milliseconds);
    // The count is recorded after the wait, so signals that arrived during the wake-up count as
    // seen and SignalIfIdle treats the thread as idle again.
    wake->seenCount.store(wake->signalCount.load());
}

bool fThread::IsFinished() const {
    // An end that was not requested is not reported here.
    if (!stopRequested.load()) return false;
    uint32_t code = kPlatformThreadStillActive;
    return PlatformThreadGetExitCode(wake->thread, &code) && code != kPlatformThreadStillActive;
}

void fThread::Join() {
    if (!wake || !wake->thread) return;
    if (!IsFinished()) {
        stopRequested.store(true);
        // A thread that never ran has nothing to wake: closing it below ends it.
        if (PlatformThreadWasResumed(wake->thread)) {
            // Woken by the thread's end itself; the signal is repeated only
            // for a thread that went back to waiting without seeing the stop.
            for (;;) {
                uint32_t code = kPlatformThreadStillActive;
                if (!PlatformThreadGetExitCode(wake->thread, &code) || code != kPlatformThreadStillActive) break;
                Signal();
                if (PlatformThreadWaitEnd(wake->thread, kJoinResignalMilliseconds)) break;
            }
        }
    }
    if (wake->wakeEvent) {
        wake->wakeEvent->Close();
        wake->wakeEvent->~fEvent();
        MemFree(wake->wakeEvent);
        wake->wakeEvent = nullptr;
    }
    PlatformThreadClose(wake->thread);
    wake->thread = nullptr;
}

void SetThreadNameForDebugger(const char* name, uint32_t threadId) {
    if (!name) return;
    PlatformSetThreadName(threadId, name);
}
