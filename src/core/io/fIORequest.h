// Requests of asynchronous files: what fAsyncFile queues to the I/O thread
// of the device that owns the file (fIOQueue), and the completion interface
// that the thread calls when a request is over.
//
// A request is reference counted (atomically): the issuer holds one while
// it builds and submits the request, the queue one from submission to
// completion, and a waiter one while it is attached. The last release
// returns the request to its pool and releases its file.
#pragma once
#include <atomic>
#include <cstdint>
#include "core/io/fStream.h"
#include "core/sync/fEvent.h"

struct fAsyncFileState;
struct fIORequest;

// Request codes.
enum fIOCode : uint32_t {
    kIOOpen        = 0,
    kIOClose       = 1,
    kIORead        = 2,
    kIOWrite       = 3,  // made by nothing in the engine; performed by the I/O thread
    kIOSeek        = 4,  // likewise: target receives the new position, size is the origin
    kIOFlush       = 5,  // likewise
    kIOSync        = 6,  // sync point: completes when the thread reaches it in the file's order
    kIOChunkTable  = 7,  // chunk-table change
    kIOCancel      = 8,  // likewise made by nothing; target is the request to cancel
    kIOUnset       = 9,  // a request not yet given an operation
};

// Request statuses.
enum fIOStatus : uint32_t {
    kIOStatusNew       = 0,
    kIOStatusQueued    = 1,
    kIOStatusPending   = 2,  // being performed (a transfer of this step is under way)
    kIOStatusDecoding  = 3,  // a decoder call of a coded read is under way
    kIOStatusCancelled = 4,
    kIOStatusFailed    = 5,
    kIOStatusDone      = 6,  // also: a step of a longer read is done and more follow
};

// The completion interface. Complete runs on the I/O thread when a request
// is over (ok false for a failed request); the base implementation hands
// the request's context to OnIOComplete. Callbacks must not block on the
// queue that calls them.
class fIOCallback : public fStream {
public:
    virtual void Complete(fIORequest* request, bool ok);
    virtual void OnIOComplete(uint32_t context, bool ok) = 0;
    virtual bool IsValid() { return true; }
};

// One entry of a chunk table: the stored range [fileOffset, fileOffset +
// storedSize) of the file gives the logical range [logicalOffset,
// logicalOffset + logicalSize) that reads address. Tag 0: the stored bytes
// are the logical bytes. Any other tag names the decoder registered on the
// file under it, which turns the stored range (one coded stream) into the
// logical range.
struct fChunkEntry {
    uint64_t fileOffset;
    uint64_t storedSize;
    uint64_t logicalOffset;
    uint64_t logicalSize;
    uint32_t tag;
};

// A chunk table as the I/O thread holds it (handed over by a chunk-table
// change request, so the thread switches tables in the file's order).
struct fChunkTable {
    uint32_t     count;
    fChunkEntry* entries;  // MemAlloc'd, count entries
};

// A read's walk over the chunk table: the entry holding the read's next
// byte and that byte's file offset. Refreshed by the I/O thread at each
// step of the read.
struct fChunkCursor {
    int32_t  entry;       // -1: the byte lies in no entry
    uint32_t coded;       // the entry carries a decoder tag
    uint64_t fileOffset;  // where the byte (coded: the entry's stored stream) starts
    uint64_t runEnd;      // logical end of the stored bytes that follow on contiguously
};

struct fIORequest {
    // Place in the file's request list or in the queue's in-flight list.
    fIORequest*      listPrev = nullptr;
    fIORequest*      listNext = nullptr;
    fChunkCursor*    cursor = nullptr;      // reads of files with a chunk table
    fEvent           doneEvent{true};  // manual reset; set when the request completes
    fIOCallback*     callback = nullptr;
    // Read: destination. Write: source. Open: the state's path. Seek: the
    // u64 receiving the new position. Cancel: the request to cancel.
    // Chunk-table change: the fChunkTable the thread takes over.
    void*            target = nullptr;
    uint64_t*        doneCounter = nullptr;  // receives the bytes a transfer moved, when set
    fIORequest*      next = nullptr;         // link of the queue's incoming stack
    fAsyncFileState* file = nullptr;         // counted
    uint64_t         deadline = 0;     // ms; relative when built, absolute once submitted
    uint64_t         size = 0;         // bytes asked for (seek: the origin)
    uint64_t         filePosition = 0; // logical position where the request starts
    uint64_t         done = 0;         // bytes delivered so far
    uint32_t         context = 0;      // handed to the callback
    int32_t          priority = 0;
    uint32_t         operation = 0;    // fIOCode
    std::atomic<uint32_t> refs{0};
    std::atomic<uint32_t> status{0};  // fIOStatus
    std::atomic<uint8_t>  finished{0};
    uint8_t          more = 0;         // a read continues in further steps
    // Every transfer of this port completes within the step that starts it:
    // stepOver marks a step that has ended without finishing the request,
    // stepOk its outcome. Both belong to the I/O thread.
    uint8_t          stepOver = 0;
    uint8_t          stepOk = 0;
    uint8_t          inFileList = 0;

    // A new request (one reference, operation unset, priority -100), or
    // null when the pool is used up or does not exist.
    static fIORequest* Create();
    void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
    // The last release frees the chunk cursor, releases the file and
    // returns the request to its pool.
    void Release();
    // Binds the request to a file (one reference on the file).
    void Bind(fAsyncFileState* state);

    bool IsFinished() const { return finished.load(std::memory_order_acquire) != 0; }
    uint32_t GetStatus() const { return status.load(std::memory_order_acquire); }
};

// Intrusive FIFO list of requests through listPrev/listNext.
struct fIORequestList {
    fIORequest* head = nullptr;
    fIORequest* tail = nullptr;
    uint32_t    count = 0;

    bool IsEmpty() const { return head == nullptr; }
    void PushBack(fIORequest* r);
    void Remove(fIORequest* r);
    fIORequest* PopFront();
};
