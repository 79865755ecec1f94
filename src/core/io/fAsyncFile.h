// fAsyncFile: the asynchronous file. Every operation becomes an fIORequest
// queued to the I/O thread of the device that owns the file (fIOQueue) and
// completes later: the request's done event is set and its callback, when
// one was given, is called on the I/O thread. A file's requests are
// performed one at a time, in the order they were made.
//
// The handle is one pointer to a shared, reference-counted file state:
// copies share the state, and releasing the last handle that made the open
// queues the close. The state lives on while requests still refer to it.
//
// Typical use (the resource loaders):
//     fAsyncFile file(path, kFileFlagRead | kFileFlagFilter, nullptr);
//     file.Read(block, size);            // at the position, which moves on
//     file.Read(other, size2, &callback, context);
//     file.Wait();                       // or Sync(context, &callback), or
//     file.Sync(waiter);                 // a waiter polled by the loader
//
// Chunk tables and decoders: SetChunkTable maps the logical bytes that reads
// address onto stored ranges; a coded entry (non-zero tag) is decoded by the
// decoder registered under its tag (AddDecoder, e.g. an fCompressedStream,
// "BILZ"). Reads of a coded entry must come at increasing positions to be
// cheap: going back makes the decoder start the stream again.
//
// Failures are reported through the boolean results, the callback's ok
// argument and the file's ok flag (IsOk); nothing is logged. A failed open
// clears ok, and later reads then complete at once as failed.
#pragma once
#include <atomic>
#include <cstdint>
#include "core/cont/fTreeMap.h"
#include "core/file/fFileDevice.h"
#include "core/io/fIORequest.h"
#include "core/str/fString.h"
#include "core/sync/fSpinLock.h"

class fIOWaiter;

// A decoder registered on a file, and how far the I/O thread has fed it.
struct fDecoderSlot {
    fStreamDecoder* decoder = nullptr;  // owned by the file state
    int32_t         entry = -1;         // chunk entry it is positioned on; -1 none
    uint64_t        inputOffset = 0;    // file offset of the next stored byte to feed it
};

// The shared state of an fAsyncFile. Fields marked (I/O) belong to the I/O
// thread once the open is queued; the handle side reads only the atomics.
struct fAsyncFileState {
    fAsyncFileState();
    virtual ~fAsyncFileState();

    void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
    // Adds a reference unless the last one has already gone.
    bool TryAddRef();
    void Release();

    // The file size reads are cut to: the size at open (before the open has
    // completed, the size the device reports for the path) plus the growth.
    uint64_t LogicalSize();

    std::atomic<uint32_t> refs{1};
    // Handle side: the table reads are cut and positioned by.
    uint32_t         chunkCount = 0;
    fChunkEntry*     chunkEntries = nullptr;
    fIORequestList   requests;         // (I/O) waiting in the queue, in submission order
    fString          path;             // the device's form once the open is requested
    fString          givenPath;
    uint64_t         position = 0;     // handle side: where the next read starts
    std::atomic<uint64_t> size{0};     // set when the open completes
    uint64_t         growth = 0;       // logical minus stored bytes of the chunk table
    uint64_t         bufferSize = 65536;
    fFileDevice*     device = nullptr;
    fFileHandle      handle = 0;       // (I/O)
    // (I/O) The read window: the primary buffer holds the file's bytes
    // [windowStart, windowStart + windowValid), the next unread one at
    // windowStart + windowOffset; the spare buffer holds the read-ahead
    // [readAheadStart, readAheadStart + readAheadBytes) when it is loaded.
    uint8_t*         buffers[2] = {nullptr, nullptr};
    uint32_t         primary = 0;
    uint8_t          readAheadLoaded = 0;
    uint64_t         readAheadStart = 0;
    uint64_t         readAheadBytes = 0;
    uint64_t         windowOffset = 0;
    uint64_t         windowStart = 0;
    uint64_t         windowValid = 0;
    uint64_t         capacity = 0;
    fChunkTable      ioTable{0, nullptr};  // (I/O) the table in the file's request order
    fSpinLock        decoderLock;          // guards the decoder map
    fTreeMap<uint32_t, fDecoderSlot> decoders;
    uint32_t         flags = 0;
    std::atomic<uint8_t> ok{1};
    uint8_t          openRequested = 0;   // handle side
    std::atomic<uint8_t> openDone{0};     // the open request completed successfully
    uint8_t          inFileArray = 0;     // (I/O) listed in the queue's file array

    // Live states, for the file-system shutdown (guarded by the state pool's list lock).
    fAsyncFileState* livePrev = nullptr;
    fAsyncFileState* liveNext = nullptr;
};

class fAsyncFile {
public:
    fAsyncFile() = default;
    // Makes a new state (flags of fFile: callers use kFileFlagRead |
    // kFileFlagFilter), registers the decoder when one is given (the file
    // owns it from here on), and queues the open (priority 100); IsOk tells
    // whether it could be queued.
    fAsyncFile(const fString& path, uint32_t flags, fStreamDecoder* decoder, uint64_t bufferSize = 65536);
    fAsyncFile(const fAsyncFile& other);
    fAsyncFile& operator=(const fAsyncFile& other);
    ~fAsyncFile() { Release(); }

    // Queues a read of size bytes at the position, which moves on by what
    // was queued; the size is cut at the end of the file. A read of nothing
    // (size 0, or at the end) is not queued: true when the file is usable,
    // and the callback, when given, is called at once with ok = (file usable).
    bool Read(void* destination, uint32_t size, uint64_t deadline = 0);
    bool Read(void* destination, uint32_t size, fIOCallback* callback, uint32_t context, uint64_t deadline = 0,
              int32_t priority = 0);
    // A sync point: completes (callback with the context) once every earlier
    // request of the file has been performed.
    bool Sync(uint32_t context, fIOCallback* callback);
    // A sync point attached to the waiter (priority 100), which the caller
    // polls or waits on.
    bool Sync(fIOWaiter* waiter);
    // Queues the close (a sync point when the open was never made).
    bool Close(uint32_t context, fIOCallback* callback);
    // Blocks until every earlier request of the file has been performed.
    void Wait();
    // Queues the close when this state's open was made, then drops the
    // handle's reference. The handle is empty afterwards.
    void Release();

    // Move the position at once. Without write access the position must
    // stay within [0, size] (the end itself allowed); otherwise ok is
    // cleared and the result is false. origin 0 start, 1 position, 2 end.
    bool Seek(uint64_t offset, uint32_t origin);
    bool SetPosition(uint32_t position);
    uint32_t GetPosition() const;
    uint64_t GetPosition64() const;

    // Replaces the chunk table at once (count 0 empties it), sets the
    // position to 0 when the file is usable, and queues the change so the
    // I/O thread switches tables in the file's order and restarts the
    // decoders. False for entries whose ranges overflow, or when the change
    // could not be queued.
    bool SetChunkTable(const fChunkEntry* entries, uint32_t count);
    // Registers the decoder under its tag; the file owns it. A different
    // decoder already under that tag: the new one is deleted, false.
    bool AddDecoder(fStreamDecoder* decoder);

    // Low-level: a request of this file for the operations the handle has
    // no call for (write, seek, flush, cancel). Make builds it (one
    // reference for the caller), Submit queues it; release it afterwards.
    fIORequest* MakeRequest(uint32_t code, void* target, uint64_t size, uint64_t position, fIOCallback* callback,
                            uint32_t context, int32_t priority);
    bool Submit(fIORequest* request);

    bool IsOk() const;
    bool IsValid() const { return m_state != nullptr; }
    uint64_t GetSize() const;  // the logical size reads are cut to
    fAsyncFileState* GetState() const { return m_state; }
    // File states alive (held by a handle, a request or a queue): 0 once
    // every file's last request has been performed and let go.
    static uint32_t CountLiveStates();

private:
    bool RequestOpen();
    bool RequestClose(uint32_t context, fIOCallback* callback, int32_t priority);
    bool SubmitSync(uint32_t context, fIOCallback* callback, int32_t priority, fIOWaiter* waiter);
    // Completes a request that is not queued: status, finished, callback.
    static void CompleteAtOnce(fIORequest* request, bool ok);

    fAsyncFileState* m_state = nullptr;
};

// Installs the I/O queue factory and the file-system hooks of this layer.
// Runs by itself before main; callable again (it changes nothing then).
void fAsyncFileInstall();
