/*
 * Implements suspended-start threads. The creator allocates a shared record, starts the pthread on
 * the process's processors and waits until the new thread has stored its tid. The thread then
 * blocks at a gate under gateMutex until Resume or Close moves the gate out of suspended. It then
 * runs or skips its routine, stores the exit code, sets ended and notifies waiters. The record
 * starts with two references, one for the handle and one for the thread, and Unref frees it on the
 * last release.
 */
#include "platform/thread/PlatformThread.h"
#include "platform/sys/Affinity.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The gate leaves kGateSuspended at most once: Resume sets resumed and Close sets cancelled.
enum GateState : int { kGateSuspended = 0, kGateResumed = 1, kGateCancelled = 2 };

}  // namespace

// Shared by the handle and the thread itself; whichever lets go last frees it.
struct PlatformThread {
    pthread_t               handle{};
    PlatformThreadRoutine   routine = nullptr;
    void*                   arg = nullptr;
    std::mutex              gateMutex;
    std::condition_variable gateChanged;
    int                     gate = kGateSuspended;
    std::atomic<uint32_t>   tid{0};
    std::atomic<bool>       ended{false};
    std::atomic<uint32_t>   exitCode{kPlatformThreadStillActive};
    std::atomic<int32_t>    priority{kPlatformPriorityNormal};
    // One reference is dropped by PlatformThreadClose and the other at the end of ThreadEntry.
    std::atomic<int>        refs{2};
};

namespace {

void Unref(PlatformThread* t) {
    // acq_rel makes the other side's writes visible to whichever thread deletes.
    if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete t;
}

void* ThreadEntry(void* p) {
    PlatformThread* t = static_cast<PlatformThread*>(p);
    int gate;
    {
        std::unique_lock<std::mutex> lock(t->gateMutex);
        // The tid is stored and announced under the mutex the creator waits on, so the creator's
        // predicate cannot miss it.
        t->tid.store(PlatformGetCurrentThreadId(), std::memory_order_release);
        t->gateChanged.notify_all();
        t->gateChanged.wait(lock, [t] { return t->gate != kGateSuspended; });
        gate = t->gate;
    }
    uint32_t code = 0;
    // A cancelled gate skips the routine and records exit code 0.
    if (gate == kGateResumed) code = t->routine(t->arg);
    {
        std::lock_guard<std::mutex> lock(t->gateMutex);
        t->exitCode.store(code, std::memory_order_relaxed);
        // ended is set under gateMutex, so a PlatformThreadWaitEnd that is checking its predicate
        // cannot miss this notify.
        t->ended.store(true, std::memory_order_release);
        t->gateChanged.notify_all();  // PlatformThreadWaitEnd
    }
    // After this the thread no longer touches t; if the handle was already closed, this deletes
    // it.
    Unref(t);
    return nullptr;
}

int NiceForLevel(int32_t level) {
    // 15 (time critical) -> -20, 0 -> 0, -15 (idle) -> 19; linear in between.
    int64_t nice = -5 * static_cast<int64_t>(level);
    if (nice < -20) nice = -20;
    if (nice > 19) nice = 19;
    return static_cast<int>(nice);
}

}  // namespace

PlatformThread* PlatformThreadCreateSuspended(PlatformThreadRoutine routine, void* arg,
                                              size_t stackSize, int* outError) {
    if (outError) *outError = 0;
    if (!routine) {
        if (outError) *outError = EINVAL;
        return nullptr;
    }
    PlatformThread* t = new PlatformThread;
    t->routine = routine;
    t->arg = arg;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize != 0) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
        if (stackSize < minimum) stackSize = minimum;
        // Rounds up to whole pages: with 4096-byte pages, 20000 becomes 20480.
        stackSize = (stackSize + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, stackSize);
    }
    plat::UseProcessCpus(&attr);
    int err = pthread_create(&t->handle, &attr, ThreadEntry, t);
    pthread_attr_destroy(&attr);
    // The thread never started, so no other reference exists and a plain delete is enough.
    if (err != 0) {
        delete t;
        if (outError) *outError = err;
        return nullptr;
    }
    // Wait until the thread has published its id, so priority and naming
    // work while it is still suspended.
    std::unique_lock<std::mutex> lock(t->gateMutex);
    t->gateChanged.wait(lock, [t] { return t->tid.load(std::memory_order_acquire) != 0; });
    return t;
}

void PlatformThreadResume(PlatformThread* t) {
    if (!t) return;
    std::lock_guard<std::mutex> lock(t->gateMutex);
    // Only a suspended gate changes, so a second resume does nothing.
    if (t->gate == kGateSuspended) {
        t->gate = kGateResumed;
        t->gateChanged.notify_all();
    }
}

bool PlatformThreadWasResumed(const PlatformThread* t) {
    if (!t) return false;
    std::lock_guard<std::mutex> lock(const_cast<PlatformThread*>(t)->gateMutex);
    return t->gate == kGateResumed;
}

bool PlatformThreadGetExitCode(const PlatformThread* t, uint32_t* outCode) {
    if (!t) return false;
    uint32_t code = kPlatformThreadStillActive;
    // exitCode is stored before ended is released, so seeing ended through the acquire load gives
    // the final code.
    if (t->ended.load(std::memory_order_acquire)) code = t->exitCode.load(std::memory_order_relaxed);
    if (outCode) *outCode = code;
    return true;
}

bool PlatformThreadWaitEnd(PlatformThread* t, uint32_t milliseconds) {
    if (!t) return true;
    std::unique_lock<std::mutex> lock(t->gateMutex);
    // The predicate is rechecked on every wake-up, so a spurious wake-up cannot end the wait
    // early; at time-out it returns the predicate's value.
    return t->gateChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [t] { return t->ended.load(std::memory_order_acquire); });
}

void PlatformThreadClose(PlatformThread* t) {
    if (!t) return;
    bool join;
    {
        std::lock_guard<std::mutex> lock(t->gateMutex);
        // A never-resumed thread is cancelled, so it ends without running the routine and the join
        // below returns promptly.
        if (t->gate == kGateSuspended) {
            t->gate = kGateCancelled;
            t->gateChanged.notify_all();
        }
        // Join only a thread that has ended or will end without running its routine; a running
        // thread is detached so Close does not block on it.
        join = t->gate == kGateCancelled || t->ended.load(std::memory_order_acquire);
    }
    if (join)
        pthread_join(t->handle, nullptr);
    else
        pthread_detach(t->handle);
    // Drops the handle's reference; a detached thread still holds its own until it ends.
    Unref(t);
}

bool PlatformThreadSetPriority(PlatformThread* t, int32_t level) {
    if (!t) return false;
    t->priority.store(level, std::memory_order_relaxed);
    // An ended thread has no tid left to adjust, but the level stored above is still reported.
    if (t->ended.load(std::memory_order_acquire)) return false;
    // On Linux the nice value of a thread id applies to that thread alone.
    // Raising priority usually needs a privilege the process does not have.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(t->tid.load(std::memory_order_acquire)),
                       NiceForLevel(level)) == 0;
}

int32_t PlatformThreadGetPriority(const PlatformThread* t) {
    return t ? t->priority.load(std::memory_order_relaxed) : kPlatformPriorityNormal;
}

uint32_t PlatformThreadGetId(const PlatformThread* t) {
    return t ? t->tid.load(std::memory_order_acquire) : 0;
}

uint32_t PlatformGetCurrentThreadId() {
    // Cached per thread, so gettid is called once in each thread.
    static thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

void PlatformShortenThreadName(const char* name, char out[kPlatformThreadNameMax + 1]) {
    if (!name) name = "";
    size_t len = strlen(name);
    if (len <= kPlatformThreadNameMax) {
        memcpy(out, name, len + 1);
        return;
    }
    // For "abcdefghijklmnopqrst" (20 characters) this gives "abcdefg~nopqrst".
    const size_t head = kPlatformThreadNameMax / 2;             // 7
    const size_t tail = kPlatformThreadNameMax - head - 1;      // 7
    memcpy(out, name, head);
    out[head] = '~';
    memcpy(out + head + 1, name + len - tail, tail);
    out[kPlatformThreadNameMax] = '\0';
}

void PlatformSetThreadName(uint32_t threadId, const char* name) {
    char shortName[kPlatformThreadNameMax + 1];
    PlatformShortenThreadName(name, shortName);
    // The calling thread is renamed through pthread; another thread of the process is renamed by
    // writing its comm file under /proc.
    if (threadId == 0xFFFFFFFFu || threadId == PlatformGetCurrentThreadId()) {
        pthread_setname_np(pthread_self(), shortName);
        return;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%u/comm", threadId);
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    // A failure to open or write is ignored, leaving the name as it was.
    ssize_t written = write(fd, shortName, strlen(shortName));
    (void)written;
    close(fd);
}
