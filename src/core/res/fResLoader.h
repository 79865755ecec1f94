// fResLoader: the interface through which an overlay hands the chunks of a
// stream to the symbol's kind. A kind that streams data derives from it and
// makes one loader per stream (fResTypeInfo::CreateLoaderFor); the overlay
// calls it in passes (take the chunk in memory, read it, finalise it), asks
// it for a completion object when every chunk is in, and makes it again at
// unload time to release the chunks. The defaults below are the contract for
// a kind that does not override a slot.
#pragma once
#include <atomic>
#include <cstdint>

class fAsyncFile;
class fLockedHeap;
struct fResEntryRecord;

// What a loader gives back when asked whether it is done: `done` turns
// nonzero once the loader's work has finished; the node links it into the
// manager's waiter list while a load waits for it.
struct fResLoaderCompletion {
    std::atomic<uint32_t>  done{0};
    fResLoaderCompletion*  next = nullptr;
    fResLoaderCompletion** backLink = nullptr;
};

class fResLoader {
public:
    fResLoader() = default;
    fResLoader(const fResLoader&) = delete;
    fResLoader& operator=(const fResLoader&) = delete;

    // Slot 0.
    virtual ~fResLoader() = default;
    // Slot 1: makes the heap the thread's current one around TakeChunk.
    virtual bool TakeChunkInHeap(uint32_t size, uint32_t chunkWord, fLockedHeap* heap);
    // Slot 2: the kind's part of taking a chunk in memory.
    virtual bool TakeChunk(uint32_t size, uint32_t chunkWord);
    // Slot 3: queue reads of exactly `size` bytes at the file's position.
    virtual bool ReadChunk(fAsyncFile* file, uint32_t size, uint32_t chunkWord);
    // Slot 4: null, or an object that reports when the loader is done.
    virtual fResLoaderCompletion* GetCompletion();
    // Slot 5: not called by the overlay.
    virtual void Reserved();
    // Slot 6: a ready stream's chunk with its run's entry records; the
    // default forwards to FinaliseWithoutEntries.
    virtual void FinaliseRequest(uint32_t chunkWord, fResEntryRecord* entries, uint32_t count);
    // Slot 7: a chunk of a stream that is not ready yet.
    virtual void FinaliseWithoutEntries(uint32_t chunkWord);
    // Slot 8: release a chunk at unload time.
    virtual void ReleaseChunk(uint32_t chunkWord);
    // Slot 9: the pass the loader is at.
    virtual uint32_t GetCurrentPass();
};
