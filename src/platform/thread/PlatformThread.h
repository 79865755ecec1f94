// Threads of the platform layer, over POSIX threads.
//
// A thread is created suspended: it starts, publishes its system id and then
// waits at a start gate until it is resumed (or until its handle is closed
// without a resume, in which case it ends without running its routine).
// Priorities use the Windows-style levels the kit passes on (15 time
// critical ... -15 idle) and map to the thread's nice value, best effort: a
// refused change leaves the thread as it was.
#pragma once
#include <cstddef>
#include <cstdint>

struct PlatformThread;

using PlatformThreadRoutine = uint32_t (*)(void* arg);

// Exit code reported while a thread has not ended (also while suspended).
constexpr uint32_t kPlatformThreadStillActive = 259;

// Thread priority levels.
enum : int32_t {
    kPlatformPriorityIdle         = -15,
    kPlatformPriorityLowest       = -2,
    kPlatformPriorityBelowNormal  = -1,
    kPlatformPriorityNormal       = 0,
    kPlatformPriorityAboveNormal  = 1,
    kPlatformPriorityHighest      = 2,
    kPlatformPriorityTimeCritical = 15,
};

// Creates a suspended thread that will run routine(arg). stackSize 0 means
// the process default. Null on failure, with the system error in *outError.
PlatformThread* PlatformThreadCreateSuspended(PlatformThreadRoutine routine, void* arg,
                                              size_t stackSize, int* outError);
// Lets a suspended thread run; further calls do nothing.
void PlatformThreadResume(PlatformThread* thread);
// True once the thread has been resumed.
bool PlatformThreadWasResumed(const PlatformThread* thread);
// The routine's result once the thread has ended, kPlatformThreadStillActive
// before. False for a null handle.
bool PlatformThreadGetExitCode(const PlatformThread* thread, uint32_t* outCode);
// Waits up to milliseconds for the thread to end, woken at once when it
// does; true when it has ended (also for a null handle).
bool PlatformThreadWaitEnd(PlatformThread* thread, uint32_t milliseconds);
// Closes the handle: a thread that has ended is joined, one that was never
// resumed ends without running its routine, and a running one is detached.
void PlatformThreadClose(PlatformThread* thread);

// Best effort; false when the system refused the change. The level asked for
// is remembered either way and returned by PlatformThreadGetPriority.
bool PlatformThreadSetPriority(PlatformThread* thread, int32_t level);
int32_t PlatformThreadGetPriority(const PlatformThread* thread);
// The system id of the thread (the same as PlatformGetCurrentThreadId on it).
uint32_t PlatformThreadGetId(const PlatformThread* thread);

// System id of the calling thread: non-zero and unique among live threads.
uint32_t PlatformGetCurrentThreadId();

// Names a thread (threadId 0xFFFFFFFF: the calling thread). The system keeps
// 15 characters; longer names are shortened by PlatformShortenThreadName.
void PlatformSetThreadName(uint32_t threadId, const char* name);

// Longest name the system keeps, without the terminator.
constexpr size_t kPlatformThreadNameMax = 15;
// Names up to 15 characters stay as they are; longer ones keep their first 7
// and last 7 characters joined by '~', so names that differ only at the end
// ("... pump 1", "... pump 2", a drive letter or a folder) stay apart.
void PlatformShortenThreadName(const char* name, char out[kPlatformThreadNameMax + 1]);
