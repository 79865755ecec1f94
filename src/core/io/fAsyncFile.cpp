/*
 * Shared, reference-counted asynchronous file handles. Each fAsyncFile points at an
 * fAsyncFileState taken from a pool and linked into a global live list under a spin lock.
 * Operations become fIORequest objects bound to the state and submitted to the device the file
 * system resolves for the path. A request that cannot be queued is completed at once as failed, so
 * its callback still runs. The constructor queues the open, and Close or releasing a handle queues
 * the close. Hooks installed during static initialisation tie the states to the file system:
 * shutdown queues closes for files still held, and device removal detaches every state.
 */
#include "core/io/fAsyncFile.h"

#include <new>
#include "core/cont/fArray.h"
#include "core/file/fFileSystem.h"
#include "core/io/fIOPools.h"
#include "core/io/fIOQueue.h"
#include "core/io/fIOWaiter.h"
#include "core/mem/fMemory.h"

namespace {

// Every live file state, so that a file-system shutdown can close the
// files whose handles are still held.
fSpinLock sLiveLock;
// Head of a doubly linked list threaded through liveNext and livePrev and guarded by sLiveLock.
// Each state inserts itself at the head on construction and unlinks on destruction.
fAsyncFileState* sLive = nullptr;

// A requested buffer size of 0, or one above 64 MiB, falls back to this 64 KiB.
constexpr uint64_t kDefaultBufferSize = 65536;
constexpr uint64_t kMaxBufferSize = 64u << 20;

// A file whose requests were made but which has no queue any more.
void DetachLiveFiles() {
    // With device null, Submit and RequestClose fail at once, and the destructor makes no device
    // Close call. Clearing openRequested stops a later handle release from queuing a close.
    fSpinLockGuard g(&sLiveLock);
    for (fAsyncFileState* s = sLive; s; s = s->liveNext) {
        s->device = nullptr;
        s->ok.store(0);
        s->openRequested = 0;
    }
}

// Start of the file-system shutdown: the files still held are closed
// through their queues, which perform everything queued before they stop.
void OnShutdown() {
    fArray<fAsyncFileState*> open;
    {
        fSpinLockGuard g(&sLiveLock);
        for (fAsyncFileState* s = sLive; s; s = s->liveNext) {
            // Clearing openRequested here means a later fAsyncFile::Release queues no second close
            // for this state.
            if (!s->openRequested || !s->device) continue;
            s->openRequested = 0;
            s->ok.store(0);
            // A state whose last reference has just gone is being destroyed
            // (and waits for this lock to leave the list): it needs no close.
            if (!s->TryAddRef()) continue;
            // Out of memory: the reference stays (the state is kept, not
            // closed), since a release under this lock could deadlock.
            open.PushBack(s);
        }
    }
    // Outside the lock: the last release of a state takes it.
    for (fAsyncFileState* s : open) {
        fIORequest* r = fIORequest::Create();
        if (!r) {
            // Without a request the added reference is dropped. Such a state is then closed only
            // by its destructor, and only if it still has a handle and a device.
            s->Release();
            continue;
        }
        r->file = s;  // takes over the reference added above
        r->operation = kIOClose;
        r->priority = 100;
        s->device->Submit(r);
        r->Release();
    }
}

// The request pools live from file-system startup until the devices are gone.
void OnStartup() { fIOPools::Create(); }

void OnDevicesGone() {
    // States are detached before the pools go, so no state keeps a device pointer past this point.
    DetachLiveFiles();
    fIOPools::Destroy();
}

// This static object runs the install during static initialisation, so no explicit call is needed.
struct Installer {
    Installer() { fAsyncFileInstall(); }
} sInstaller;

}  // namespace

void fAsyncFileInstall() {
    // fPosixFileDevice reads this factory in its constructor, so a device built before the install
    // gets no queue.
    fFileDevice::SetIOQueueFactory(&fIOQueue::Create);
    fFileSystem::SetAsyncHooks(&OnStartup, &OnShutdown, &OnDevicesGone);
}

// ---- the state ----

fAsyncFileState::fAsyncFileState() {
    // The new state is linked in at the head under the lock.
    fSpinLockGuard g(&sLiveLock);
    liveNext = sLive;
    if (sLive) sLive->livePrev = this;
    sLive = this;
}

fAsyncFileState::~fAsyncFileState() {
    {
        fSpinLockGuard g(&sLiveLock);
        if (livePrev) livePrev->liveNext = liveNext;
        else if (sLive == this) sLive = liveNext;
        if (liveNext) liveNext->livePrev = livePrev;
    }
    // A file whose close was never performed is closed here: nothing stays open.
    if (handle && device) device->Close(handle);
    // The state owns both buffers, both chunk tables and every decoder in its map, and frees them
    // all here.
    MemFree(buffers[0]);
    MemFree(buffers[1]);
    MemFree(chunkEntries);
    MemFree(ioTable.entries);
    for (auto it = decoders.Begin(); it != decoders.End(); ++it) delete it->value.decoder;
    decoders.Clear();
}

// The count grows only from a nonzero value, so a state already on its way to destruction cannot
// be revived. compare_exchange_weak reloads n on each failure, and the loop stops once n reaches
// 0.
bool fAsyncFileState::TryAddRef() {
    uint32_t n = refs.load(std::memory_order_relaxed);
    while (n != 0)
        if (refs.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
    return false;
}

void fAsyncFileState::Release() {
    // acq_rel makes every thread's earlier writes visible to the one that destroys the state. The
    // memory goes back to the kStates pool, matching the placement new in the fAsyncFile
    // constructor.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    this->~fAsyncFileState();
    fIOPools::Free(fIOPools::kStates, this);
}

uint64_t fAsyncFileState::LogicalSize() {
    // Once the open has finished, the stored size plus growth is used; growth is what the chunk
    // table adds. For example, 1000 stored bytes and a growth of 3000 give 4000. Before that, the
    // device is asked directly, and only growth is returned when it cannot answer.
    if (openDone.load(std::memory_order_acquire)) return size.load(std::memory_order_relaxed) + growth;
    fFileInfo info{};
    if (device && device->GetFileInfo(path.CStr(), &info)) return info.size + growth;
    return growth;
}

// ---- the handle ----

fAsyncFile::fAsyncFile(const fString& path, uint32_t flags, fStreamDecoder* decoder, uint64_t bufferSize) {
    fIOPools::DefaultHeapScope heap;  // the state may outlive the caller's heap
    void* mem = fIOPools::Alloc(fIOPools::kStates);
    if (!mem) {
        delete decoder;  // the file would have owned it
        return;
    }
    m_state = new (mem) fAsyncFileState;
    // Private copies: the caller's string may share a buffer of its own heap.
    m_state->path = fString::FromBuffer(path.CStr(), path.Length());
    m_state->givenPath = m_state->path;
    m_state->flags = flags;
    // For example, 0 gives 65536, 100 MiB gives 65536 and 1 MiB is kept.
    m_state->bufferSize = bufferSize == 0 || bufferSize > kMaxBufferSize ? kDefaultBufferSize : bufferSize;
    if (decoder) AddDecoder(decoder);
    // Set before the open is queued: the I/O thread may fail the open and
    // clear the flag before RequestOpen returns here.
    m_state->ok.store(1);
    // The open fails with no file system, no device for the path or no request. A request that
    // cannot be queued is completed as failed.
    if (!RequestOpen()) m_state->ok.store(0);
}

fAsyncFile::fAsyncFile(const fAsyncFile& other) : m_state(other.m_state) {
    if (m_state) m_state->AddRef();
}

fAsyncFile& fAsyncFile::operator=(const fAsyncFile& other) {
    if (other.m_state == m_state) return *this;
    // The new reference is taken before the old one is dropped.
    if (other.m_state) other.m_state->AddRef();
    Release();
    m_state = other.m_state;
    return *this;
}

void fAsyncFile::Release() {
    if (!m_state) return;
    // RequestClose clears openRequested, so one close is queued per open. ok records whether that
    // close could be queued.
    if (m_state->openRequested) m_state->ok.store(RequestClose(0, nullptr, 100) ? 1 : 0);
    fAsyncFileState* s = m_state;
    m_state = nullptr;
    s->Release();
}

uint32_t fAsyncFile::CountLiveStates() {
    fSpinLockGuard g(&sLiveLock);
    uint32_t n = 0;
    // The count covers every state not yet destroyed, including those kept only by requests or
    // waiters.
    for (fAsyncFileState* s = sLive; s; s = s->liveNext) ++n;
    return n;
}

bool fAsyncFile::IsOk() const { return m_state && m_state->ok.load() != 0; }

uint64_t fAsyncFile::GetSize() const { return m_state ? m_state->LogicalSize() : 0; }

fIORequest* fAsyncFile::MakeRequest(uint32_t code, void* target, uint64_t size, uint64_t position,
                                    fIOCallback* callback, uint32_t context, int32_t priority) {
    if (!m_state) return nullptr;
    fIORequest* r = fIORequest::Create();
    if (!r) return nullptr;
    r->Bind(m_state);
    r->operation = code;
    r->target = target;
    r->size = size;
    r->filePosition = position;
    r->callback = callback;
    r->context = context;
    r->priority = priority;
    // A cancel request holds a reference on the request it targets.
    if (code == kIOCancel && target) static_cast<fIORequest*>(target)->AddRef();
    return r;
}

bool fAsyncFile::Submit(fIORequest* request) {
    // This fails once the state has been detached and its device cleared.
    return request && m_state && m_state->device && m_state->device->Submit(request);
}

void fAsyncFile::CompleteAtOnce(fIORequest* r, bool ok) {
    // Status and the finished flag are published before the callback runs and before the event
    // wakes any waiter. fIOWaiter::Wait checks the flag again after waking.
    r->status.store(ok ? kIOStatusDone : kIOStatusFailed);
    r->finished.store(1, std::memory_order_release);
    if (r->callback) r->callback->Complete(r, ok);
    r->doneEvent.Set();
}

namespace {

// Submits, or completes the request at once as failed when it cannot be
// queued, so that its callback is never lost. Drops the caller's reference.
bool SubmitOrFail(fAsyncFile& file, fIORequest* r, void (*completeAtOnce)(fIORequest*, bool)) {
    bool ok = file.Submit(r);
    if (!ok) completeAtOnce(r, false);
    r->Release();
    return ok;
}

}  // namespace

bool fAsyncFile::RequestOpen() {
    fAsyncFileState* st = m_state;
    // A second call while the open is recorded does nothing and reports success.
    if (st->openRequested) return true;
    fIOPools::DefaultHeapScope heap;
    fFileSystem* fs = fFileSystem::Get();
    fFileDevice* device = fs ? fs->ResolvePath(st->path) : nullptr;
    if (!device || st->path.IsEmpty()) return false;
    st->device = device;
    st->openRequested = 1;
    // The target is the state's own path string, which lives as long as the state.
    fIORequest* r = MakeRequest(kIOOpen, &st->path, 0, 0, nullptr, 0, 100);
    if (!r) return false;
    return SubmitOrFail(*this, r, &CompleteAtOnce);
}

bool fAsyncFile::Read(void* destination, uint32_t size, uint64_t deadline) {
    // No callback, context 0 and priority 0.
    return Read(destination, size, nullptr, 0, deadline, 0);
}

bool fAsyncFile::Read(void* destination, uint32_t size, fIOCallback* callback, uint32_t context, uint64_t deadline,
                      int32_t priority) {
    fAsyncFileState* st = m_state;
    bool queueable = st && st->device && destination && st->ok.load() && !st->path.IsEmpty();
    uint64_t n = 0;
    if (queueable) {
        uint64_t end = st->LogicalSize();
        // The byte count is clamped to what lies before the logical size. For example, size 4096
        // at position 9000 of 10000 reads 1000 bytes.
        n = st->position < end ? end - st->position : 0;
        if (size < n) n = size;
    }
    if (queueable && n != 0) {
        fIORequest* r = MakeRequest(kIORead, destination, n, st->position, callback, context, priority);
        if (r && st->chunkCount) {
            void* c = fIOPools::Alloc(fIOPools::kCursors);
            // With a chunk table, each read needs a cursor from the kCursors pool. Without one,
            // the request is dropped below and the read fails.
            if (c) r->cursor = new (c) fChunkCursor{-1, 0, 0, 0};
        }
        if (r && (!st->chunkCount || r->cursor)) {
            r->deadline = deadline;
            // The position moves when the request is queued, not when the bytes arrive.
            st->position += n;
            return SubmitOrFail(*this, r, &CompleteAtOnce);
        }
        if (r) r->Release();
        queueable = false;  // nothing to make the request from
    }
    // Reaching here with queueable true means a read at the end or of size 0; it succeeds with no
    // bytes. With a callback, a zero-size request reports that result at once, or the callback
    // gets a null request when none can be made.
    if (!callback) return queueable;
    fIORequest* r = MakeRequest(kIORead, destination, 0, st ? st->position : 0, callback, context, priority);
    if (r) {
        CompleteAtOnce(r, queueable);
        r->Release();
    } else {
        callback->Complete(nullptr, queueable);
    }
    return queueable;
}

bool fAsyncFile::SubmitSync(uint32_t context, fIOCallback* callback, int32_t priority, fIOWaiter* waiter) {
    fIORequest* r = m_state && m_state->device
                        ? MakeRequest(kIOSync, nullptr, 0, m_state->position, callback, context, priority)
                        : nullptr;
    if (!r) {
        if (callback) callback->Complete(nullptr, false);
        return false;
    }
    // The waiter is attached before submission, so it holds the request even when it finishes at
    // once.
    if (waiter) waiter->Attach(r, this);
    return SubmitOrFail(*this, r, &CompleteAtOnce);
}

bool fAsyncFile::Sync(uint32_t context, fIOCallback* callback) { return SubmitSync(context, callback, 0, nullptr); }

// A waiter is required; the sync runs at priority 100.
bool fAsyncFile::Sync(fIOWaiter* waiter) { return waiter && SubmitSync(0, nullptr, 100, waiter); }

bool fAsyncFile::Close(uint32_t context, fIOCallback* callback) { return RequestClose(context, callback, 0); }

bool fAsyncFile::RequestClose(uint32_t context, fIOCallback* callback, int32_t priority) {
    fAsyncFileState* st = m_state;
    // Without a usable state, the close fails but the callback still receives a failed request, or
    // a null one.
    if (!st || !st->device || st->path.IsEmpty()) {
        if (callback) {
            fIORequest* r = MakeRequest(kIOClose, nullptr, 0, 0, callback, context, priority);
            if (r) {
                CompleteAtOnce(r, false);
                r->Release();
            } else {
                callback->Complete(nullptr, false);
            }
        }
        return false;
    }
    // With no open recorded, a sync request is queued instead, so the callback still gets a
    // request.
    if (!st->openRequested) return SubmitSync(context, callback, priority, nullptr);
    // Cleared before queuing, so a second close or release queues no further close.
    st->openRequested = 0;
    fIORequest* r = MakeRequest(kIOClose, nullptr, 0, 0, callback, context, priority);
    if (!r) {
        if (callback) callback->Complete(nullptr, false);
        return false;
    }
    return SubmitOrFail(*this, r, &CompleteAtOnce);
}

void fAsyncFile::Wait() {
    if (!m_state) return;
    fIOWaiter* waiter = fIOWaiter::Create();
    fIOWaiter local;
    // A pooled waiter is used when one can be had, else one on the stack. Either way the call
    // blocks until the sync submitted here finishes. When it cannot be submitted, the call returns
    // at once.
    fIOWaiter* w = waiter ? waiter : &local;
    if (SubmitSync(0, nullptr, 100, w)) w->Wait();
    if (waiter) fIOWaiter::Destroy(waiter);
}

bool fAsyncFile::Seek(uint64_t offset, uint32_t origin) {
    fAsyncFileState* st = m_state;
    if (!st || !st->ok.load() || origin > 2) return false;
    uint64_t size = st->LogicalSize();
    // Origin 0 counts from the start, 1 from the position and 2 from the logical size. For
    // example, with size 100, origin 2 and offset 10, the target is 110.
    uint64_t target = origin == 0 ? offset : (origin == 1 ? st->position : size) + offset;
    // Without flag 0x2, a target past the size fails and marks the file not ok; with it, any
    // target is accepted.
    if (!(st->flags & 0x2) && target > size) {
        st->ok.store(0);
        return false;
    }
    st->position = target;
    return true;
}

bool fAsyncFile::SetPosition(uint32_t position) {
    fAsyncFileState* st = m_state;
    if (!st || !st->ok.load()) return false;
    if (!(st->flags & 0x2) && position > st->LogicalSize()) {
        st->ok.store(0);
        return false;
    }
    st->position = position;
    return true;
}

// Only the low 32 bits of the position are returned.
uint32_t fAsyncFile::GetPosition() const { return m_state ? (uint32_t)m_state->position : 0; }
uint64_t fAsyncFile::GetPosition64() const { return m_state ? m_state->position : 0; }

bool fAsyncFile::SetChunkTable(const fChunkEntry* entries, uint32_t count) {
    fAsyncFileState* st = m_state;
    // The table is rejected for a null array with a nonzero count, for counts above 0x1000000, and
    // for any entry whose end offsets wrap.
    if (!st || (count && !entries) || count > 0x1000000u) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const fChunkEntry& e = entries[i];
        if (e.fileOffset + e.storedSize < e.fileOffset || e.logicalOffset + e.logicalSize < e.logicalOffset)
            return false;
    }
    uint32_t bytes = count * (uint32_t)sizeof(fChunkEntry);
    fIOPools::DefaultHeapScope heap;
    fChunkEntry* mine = count ? static_cast<fChunkEntry*>(MemAlloc(bytes)) : nullptr;
    fChunkTable* theirs = static_cast<fChunkTable*>(MemAlloc(sizeof(fChunkTable)));
    // Two copies are made: the state keeps one, and the other travels in the chunk-table request.
    // When no request can be made, that second copy is freed here.
    fChunkEntry* theirEntries = count ? static_cast<fChunkEntry*>(MemAlloc(bytes)) : nullptr;
    if ((count && (!mine || !theirEntries)) || !theirs) {
        MemFree(mine);
        MemFree(theirs);
        MemFree(theirEntries);
        return false;
    }
    uint64_t growth = 0;
    for (uint32_t i = 0; i < count; ++i) {
        mine[i] = theirEntries[i] = entries[i];
        // growth sums logicalSize - storedSize over all entries. For example, 400 stored bytes
        // that expand to 1000 add 600.
        growth += entries[i].logicalSize - entries[i].storedSize;
    }
    MemFree(st->chunkEntries);
    st->chunkEntries = mine;
    st->chunkCount = count;
    st->growth = growth;
    // A file that is still ok goes back to position 0.
    if (st->ok.load()) st->position = 0;
    theirs->count = count;
    theirs->entries = theirEntries;
    fIORequest* r = st->device ? MakeRequest(kIOChunkTable, theirs, 0, 0, nullptr, 0, 100) : nullptr;
    if (!r) {
        MemFree(theirEntries);
        MemFree(theirs);
        return false;
    }
    return SubmitOrFail(*this, r, &CompleteAtOnce);
}

void* fStreamDecoder::operator new(size_t size) {
    // Decoders come from the default heap because the state that owns them can outlive the
    // caller's heap.
    fIOPools::DefaultHeapScope heap;
    return ::operator new(size);
}

// Freed as the global delete frees (blocks know their heap).
void fStreamDecoder::operator delete(void* p) { MemFree(p); }

// Ownership passes in every case. The decoder is deleted when there is no state, when another
// decoder already has its tag or when the insert fails. Adding the same decoder again returns true
// and changes nothing. The deletion happens after the lock is released.
bool fAsyncFile::AddDecoder(fStreamDecoder* decoder) {
    if (!decoder) return false;
    if (!m_state) {
        delete decoder;
        return false;
    }
    bool added = false;
    {
        fIOPools::DefaultHeapScope heap;
        fSpinLockGuard g(&m_state->decoderLock);
        auto it = m_state->decoders.Find(decoder->GetTag());
        if (it != m_state->decoders.End()) {
            if (it->value.decoder == decoder) return true;
        } else {
            fDecoderSlot slot;
            slot.decoder = decoder;
            added = m_state->decoders.Insert(decoder->GetTag(), slot).second;
        }
    }
    if (!added) delete decoder;
    return added;
}

// ---- the waiter ----

void fIOWaiter::Attach(fIORequest* request, const fAsyncFile* file) {
    // The new references are taken before Reset drops the old ones, so attaching the same request
    // again leaves it alive.
    if (request) request->AddRef();
    fAsyncFileState* state = file ? file->GetState() : nullptr;
    if (state) state->AddRef();
    Reset();
    m_request = request;
    m_file = state;
}

void fIOWaiter::Reset() {
    if (m_request) m_request->Release();
    if (m_file) m_file->Release();
    m_request = nullptr;
    m_file = nullptr;
}

bool fIOWaiter::Wait(uint32_t milliseconds) {
    // With nothing attached there is nothing to wait for. Otherwise the result is the finished
    // flag read after the wait, so false means the wait timed out.
    if (!m_request) return true;
    if (!m_request->IsFinished()) m_request->doneEvent.Wait(milliseconds);
    return m_request->IsFinished();
}

bool fIOWaiter::Succeeded() const {
    // A success needs an attached request that has finished without the failed status.
    return m_request && m_request->IsFinished() && m_request->GetStatus() != kIOStatusFailed;
}

fIOWaiter* fIOWaiter::Create() {
    // Returns null when the pool is exhausted. Free each waiter with Destroy, which returns it to
    // the same pool.
    void* mem = fIOPools::Alloc(fIOPools::kWaiters);
    return mem ? new (mem) fIOWaiter : nullptr;
}

void fIOWaiter::Destroy(fIOWaiter* waiter) {
    if (!waiter) return;
    waiter->~fIOWaiter();
    fIOPools::Free(fIOPools::kWaiters, waiter);
}
