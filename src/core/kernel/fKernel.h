// The kernel: the kit's optional multi-threaded frame mode. It exists only
// when the application is made with the use-kernel flag; otherwise the
// global kernel pointer stays null, every kernel step of the frame loop is
// skipped and RunTask runs each task at once.
//
// This build starts no worker threads: a kernel, when created, keeps its
// frame state machine and runs every task and job on the main thread.
#pragma once
#include <cstdint>

// A unit of work handed to the kernel: Run, then Release (which lets the
// task go; it may delete itself).
class fKernelTask {
public:
    virtual ~fKernelTask() = default;
    virtual void Run() = 0;
    virtual void Release() = 0;
};

class fKernel {
public:
    // Construction states, then the main-loop states 4 to 9.
    enum : uint32_t {
        kStateConstructed = 1,
        kStateStarted = 2,
        kStateLoopReady = 3,
        kStateIdle = 4,
        kStateStopped = 9,
    };

    // Reference-counted start-up (initialises the job system) and tear-down.
    static bool Create();
    static void Destroy();
    // Null when no kernel exists.
    static fKernel* Get();
    // Runs the task (Run, then Release). Without worker threads this is
    // always at once, on the calling thread.
    static void RunTask(fKernelTask* task);
    // "Main", "Worker 1" to "Worker 7", "UNKNOWN THREAD" beyond.
    static const char* GetThreadName(uint32_t index);

    fKernel();

    // 2 -> 3, when the frame loop starts.
    bool SetConstructionState();
    // Requests main-loop state 4.
    void StartMainLoop();
    // Validates and applies a main-loop state request; false (after a fatal
    // report) for an unknown state or an illegal transition.
    bool MainLoopSetState(uint32_t state);

    // Frame hooks of the application's frame loop.
    void FrameStart(float a, float b);
    void AfterFrame();
    void EndFrame(uint32_t flags);
    // Drives the main loop to state 9.
    void StopKernel();

    uint32_t GetState() const { return m_state; }
    uint32_t GetFrameFlags() const { return m_frameFlags; }
    uint32_t GetWorkerCount() const { return 0; }
    // Set once a fatal state error was reported: the kernel does not go on.
    bool HasFailed() const { return m_failed; }

private:
    bool RaiseConstructionState(uint32_t target);
    void Fail(const char* text, const char* function);
    void PumpMainLoop();

    uint32_t m_state = kStateConstructed;
    uint32_t m_frameFlags = 0;
    bool     m_stopping = false;
    bool     m_failed = false;
};
