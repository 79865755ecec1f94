// fIOQueue: the I/O queue and thread of a file device. Requests of
// asynchronous files are pushed onto it from any thread; its thread orders
// them by deadline and priority, performs at most one request per file (and
// per system file handle) at a time, serves reads through the file's two
// 64 KiB buffers with read-ahead, decodes coded chunk entries, and
// completes each request: callback first, then the done event.
//
// Decisions of this port:
// - Transfers are pread/pwrite (through the device) on the I/O thread: a
//   transfer blocks the thread until it is over, so every step of a request
//   ends within the call that starts it, and the thread's wait list holds
//   only the queue event. No busy waits: the thread sleeps on the queue
//   event whenever it has nothing to do.
// - The thread binds itself to its processor core (1 for every device),
//   best effort: a system without that core gives it another. It keeps the
//   normal priority instead of the time-critical one: on Linux a raised
//   priority makes every wake-up preempt the submitting thread when the two
//   share a core, a pair of context switches per request (measured: 25 times
//   as many switches and more than twice the time for a burst of reads).
// - Deadlines are absolute on the 64-bit millisecond count of
//   GetTimeMilliseconds, which does not wrap, so their order never inverts.
//
// Ordering: request a may go before b when a's priority is at least b's and
// a's deadline is not later than b's or within the 25 ms window of it;
// with a lower priority only when a's deadline is earlier by the window or
// more. Files are ordered by their first waiting request.
#pragma once
#include <atomic>
#include <cstdint>
#include "core/cont/fArray.h"
#include "core/file/fFileDevice.h"
#include "core/io/fIORequest.h"
#include "core/pool/fLockFreeStack.h"
#include "core/str/fString.h"

struct fAsyncFileState;
class fEvent;
class fThread;

// What the I/O thread does to a file, for tests and tools that watch it.
struct fIOTraceEvent {
    enum Kind : uint32_t {
        kWindow    = 0,  // a read into the window buffer (offset, bytes asked)
        kReadAhead = 1,  // a read into the read-ahead buffer
        kDirect    = 2,  // a read straight into the destination
        kWrite     = 3,
        kSkip      = 4,  // a decoder Skip (size: bytes to discard)
        kDecode    = 5,  // a decoder Decode (size: output room)
    };
    uint32_t               kind;
    const fAsyncFileState* file;
    uint64_t               offset;  // file offset of a transfer; logical position of a decoder call
    uint64_t               size;
};
// Called on the I/O thread for every event; must not block.
typedef void (*fIOTraceHook)(const fIOTraceEvent& event, void* user);

class fIOQueue : public fDeviceIOQueue {
public:
    static constexpr uint64_t kOrderingWindow = 25;     // ms
    static constexpr uint64_t kMaxDirectRead = 0x800000;  // 8 MiB

    // The factory installed for every device (fFileDevice::SetIOQueueFactory).
    static fDeviceIOQueue* Create(const fString& root, uint32_t mode, uint32_t core);

    // Starts the thread, named after the device root. Mode 2 limits the
    // queue to 2 requests in flight and 1 active; every other mode to 126 and 63.
    fIOQueue(const fString& name, uint32_t mode, uint32_t core);
    // Stops the thread once it has nothing left to do, joins it, and fails
    // whatever was submitted too late to be performed.
    ~fIOQueue() override;

    bool Initialise() override;
    // False once the queue is stopping. Otherwise the deadline becomes
    // absolute, the status queued, the queue takes a reference and wakes.
    bool Submit(fIORequest* request) override;
    fEvent* GetEvent() override;
    fThread* GetThread() override { return m_thread; }

    // Watches every queue (null to stop).
    static void SetTraceHook(fIOTraceHook hook, void* user);

    // The ordering rule, and the two sorts built on it: files (by their first
    // waiting request) by insertion, a later file moving ahead of a tied one;
    // requests by merge sort, a tied request of the second half going ahead.
    static bool MayGoBefore(const fIORequest* a, const fIORequest* b, uint64_t window = kOrderingWindow);
    static void SortFiles(fAsyncFileState** files, uint32_t count, uint64_t window = kOrderingWindow);
    static void SortRequests(fIORequest** requests, uint32_t count, uint64_t window = kOrderingWindow);

private:
    static void ThreadMain(fThread* thread);
    void Loop();
    bool IsIdle() const;
    bool ShouldWait() const;
    void CompletionPass();
    void Intake();
    void Dispatch();
    fIORequest* NextRequest();
    bool FileBusy(const fAsyncFileState* file) const;
    void RemoveFileAt(uint32_t index);
    void SortInFlight();
    void RemoveActive(fIORequest* r);
    void Complete(fIORequest* r);
    void CompleteUnqueued(fIORequest* r, uint32_t status, bool ok);
    void FailLeftovers();

    void Perform(fIORequest* r);
    void Finish(fIORequest* r, uint32_t status);
    void EndStep(fIORequest* r, bool ok);
    void Continue(fIORequest* r, bool ok);
    void DoOpen(fIORequest* r);
    void DoClose(fIORequest* r);
    void DoWrite(fIORequest* r);
    void DoSeek(fIORequest* r);
    void DoFlush(fIORequest* r);
    void DoChunkTable(fIORequest* r);
    void DoCancel(fIORequest* r);

    // The read engine (fIOQueueRead.cpp).
    void DoRead(fIORequest* r);
    void CodedStep(fIORequest* r, const fChunkCursor& at);
    bool DirectRead(fIORequest* r, uint64_t fileOffset, uint64_t bytes);
    bool Refill(fAsyncFileState* st, uint64_t fileOffset);
    void StartReadAhead(fAsyncFileState* st);
    void SwapReadAhead(fAsyncFileState* st);
    void UpdateReadAhead(fAsyncFileState* st);
    bool Transfer(fAsyncFileState* st, uint32_t kind, uint64_t offset, uint64_t bytes, void* into, uint64_t need);
    void FailCoded(fIORequest* r, struct fDecoderSlot* slot);
    static void Trace(uint32_t kind, const fAsyncFileState* st, uint64_t offset, uint64_t size);

    fThread*          m_thread = nullptr;
    fLockFreeStack    m_incoming;     // linked through fIORequest::next
    fIORequestList    m_inFlight;
    fArray<fAsyncFileState*> m_files; // counted
    fArray<fIORequest*> m_active;
    uint32_t          m_cursor = 0;
    uint64_t          m_window = kOrderingWindow;
    [[maybe_unused]] uint32_t          m_mode;
    uint32_t          m_inFlightCount = 0;
    uint32_t          m_inFlightLimit = 126;
    uint32_t          m_activeLimit = 63;
    fString           m_name;
    uint32_t          m_core;
    std::atomic<uint8_t> m_stop{0};
    std::atomic<uint8_t> m_exited{0};
};

// Fills the cursor for logical position p of the table: the entry holding
// p (or -1), whether it is coded, the file offset of p (of the entry's
// stored stream when coded), and where the contiguous stored run ends.
void fChunkLocate(const fChunkTable& table, uint64_t p, fChunkCursor* out);
