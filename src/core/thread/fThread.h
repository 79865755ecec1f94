// The kit's thread: runs one function on a thread of its own. The thread is
// created suspended, so its owner can set priority, processor and name before
// Resume. On the new thread the start routine registers it with the memory
// system, names it, sets the kit's floating-point modes, calls the function
// and unregisters it again. A counted wake signal (an auto-reset event plus
// signal and seen counters) lets the owner wake the thread.
#pragma once
#include <atomic>
#include <cstdint>

class fEvent;
struct PlatformThread;

// Shared by the owner and the thread; the counters are atomic because the
// owner signals while the thread records what it has seen.
struct alignas(16) fThreadWakeRecord {
    std::atomic<uint32_t> signalCount{0};
    std::atomic<uint32_t> seenCount{0};
    fEvent*               wakeEvent = nullptr;  // auto-reset
    PlatformThread*       thread = nullptr;
};

class fThread {
public:
    using Function = void (*)(fThread* thread);

    // Kit priority levels; any other value is passed to the system unchanged.
    enum : int32_t {
        kPriorityTimeCritical = -105,
        kPriorityHighest      = -104,
        kPriorityAboveNormal  = -103,
        kPriorityNormal       = -102,
        kPriorityBelowNormal  = -101,
        kPriorityLowest       = -100,
    };

    // Creates the thread suspended with the given stack size (0: the process
    // default). A failed creation is fatal: it is reported and the process
    // ends.
    fThread(Function function, void* userData, uint32_t threadKind, uint32_t stackSize);
    // Joins the thread unless Join already did.
    ~fThread();
    fThread(const fThread&) = delete;
    fThread& operator=(const fThread&) = delete;

    void Resume();
    // Best effort: a level the system refuses leaves the thread as it was.
    void SetPriority(int32_t level);
    // Only stored; the thread's own function reads it (and binds itself).
    void SetProcessor(int32_t index) { processor = index; }
    fEvent* GetWakeEvent() const { return wake->wakeEvent; }

    // Counts one signal and sets the wake event.
    void Signal();
    // Signals only when the thread has taken every earlier signal.
    void SignalIfIdle();
    // On the thread itself: waits for the wake event (without a time limit,
    // or up to the given milliseconds; 0 and 0xFFFFFFFF mean no limit), then
    // records every signal so far as seen, also after a time-out.
    void WaitForSignal();
    void WaitForSignalTimeout(uint32_t milliseconds);

    // True only when a stop was requested and the thread has ended.
    bool IsFinished() const;
    // Unless already finished: requests a stop, signals the thread and waits
    // for its end, signalling again every kJoinResignalMilliseconds while it
    // runs on (a thread that has ended is not signalled). Then closes the wake event and the thread. A thread that
    // was never resumed ends without running its function.
    void Join();
    static constexpr uint32_t kJoinResignalMilliseconds = 50;

    uint32_t GetSignalCount() const { return wake->signalCount.load(); }
    uint32_t GetSeenCount() const { return wake->seenCount.load(); }
    // The system priority level last set (after mapping the kit levels).
    int32_t GetSystemPriority() const;

    void*                 userData;
    uint32_t              threadKind;     // handed to RegisterThread on the thread
    int32_t               processor = -1;
    fThreadWakeRecord*    wake = nullptr;
    Function              function;
    std::atomic<bool>     stopRequested{false};
    const char*           debuggerName = nullptr;  // set before Resume
    std::atomic<bool>     finished{false};

private:
    static uint32_t StartRoutine(void* self);
};

// Gives a thread its name (threadId 0xFFFFFFFF: the calling thread). The
// system keeps 15 characters; longer names keep their first and last seven.
void SetThreadNameForDebugger(const char* name, uint32_t threadId);
