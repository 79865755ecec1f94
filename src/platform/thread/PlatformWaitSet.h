// A small group of Windows-style wait objects that a thread can wait for
// together: mutexes (owned by one thread, which may take them again and must
// release them as often) and events (manual or automatic reset). A wait names
// several objects of the set and returns when all of them are available at
// once, taking the mutexes among them (and consuming automatic-reset events)
// in the same step. Objects of different sets cannot be waited for together.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

class PlatformWaitSet {
public:
    static constexpr int32_t kMaxObjects = 8;

    PlatformWaitSet() = default;
    PlatformWaitSet(const PlatformWaitSet&) = delete;
    PlatformWaitSet& operator=(const PlatformWaitSet&) = delete;

    // Each returns the new object's index, or -1 when the set is full.
    int32_t CreateMutex();  // not owned
    int32_t CreateEvent(bool manualReset, bool signalled);

    // Waits without a time limit until every listed object is available: a
    // mutex that is free or owned by the caller, an event that is signalled.
    // False (nothing taken) when an index is not a valid object.
    bool WaitAll(const int32_t* ids, int32_t count);
    bool Wait(int32_t id) { return WaitAll(&id, 1); }

    // False when the caller does not own the mutex.
    bool ReleaseMutex(int32_t id);
    bool SetEvent(int32_t id);
    bool ResetEvent(int32_t id);

private:
    enum Kind : uint8_t { kNone, kMutex, kEvent };
    struct Object {
        Kind     kind = kNone;
        bool     manualReset = false;
        bool     signalled = false;
        uint32_t owner = 0;  // mutex: owning thread id, 0 when free
        uint32_t depth = 0;  // mutex: times taken by the owner
    };

    bool Valid(int32_t id, Kind kind) const;
    bool Available(const Object& o, uint32_t self) const;

    std::mutex              m_lock;
    std::condition_variable m_changed;
    Object                  m_objects[kMaxObjects];
    int32_t                 m_count = 0;
};
