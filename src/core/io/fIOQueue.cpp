// The I/O queue: intake, ordering, dispatch, completion and the handlers of
// every request code but read (fIOQueueRead.cpp).
#include "core/io/fIOQueue.h"

#include <cstddef>
#include <cstring>
#include "core/io/fAsyncFile.h"
#include "core/io/fIOPools.h"
#include "core/mem/fMemory.h"
#include "core/mem/fThreadCache.h"
#include "core/sync/fEvent.h"
#include "core/thread/fThread.h"
#include "core/time/fTime.h"
#include "platform/sys/Clock.h"

namespace {

// The hook and its user value are separate atomics. SetTraceHook stores the user value first, so
// Trace, which loads the hook with acquire, sees the user value stored with it.
std::atomic<fIOTraceHook> sTraceHook{nullptr};
std::atomic<void*> sTraceUser{nullptr};

// Limits the in-flight list and sizes the stack arrays used by SortRequests and SortInFlight.
constexpr uint32_t kMaxInFlight = 126;

}  // namespace

fDeviceIOQueue* fIOQueue::Create(const fString& root, uint32_t mode, uint32_t core) {
    fIOPools::DefaultHeapScope heap;  // the queue lives as long as its device
    return new fIOQueue(root, mode, core);
}

fIOQueue::fIOQueue(const fString& name, uint32_t mode, uint32_t core) : m_mode(mode), m_name(name), m_core(core) {
    // Mode 2 allows 2 requests in flight and 1 active; any other mode allows 126 and 63.
    m_inFlightLimit = mode == 2 ? 2 : kMaxInFlight;
    m_activeLimit = mode == 2 ? 1 : 63;
    // Reserved before the thread starts, so pushes onto the active list stay within this capacity.
    m_active.Reserve(m_activeLimit);
    m_thread = new fThread(&fIOQueue::ThreadMain, this, 0, 0);
    m_thread->debuggerName = m_name.CStr();
    m_thread->SetProcessor((int32_t)core);
    m_thread->Resume();
}

fIOQueue::~fIOQueue() {
    // After the stop flag is set, Submit refuses new requests. The loop returns only once it is
    // idle, and FailLeftovers then fails whatever was pushed before the refusal took effect.
    m_stop.store(1);
    // The loop ends once it has nothing left to do; it is woken every
    // millisecond until then.
    while (!m_exited.load()) {
        m_thread->GetWakeEvent()->Set();
        plat::SleepMilliseconds(1);
    }
    delete m_thread;
    m_thread = nullptr;
    FailLeftovers();
}

bool fIOQueue::Initialise() {
    // The limits were set by the constructor, before the thread started.
    return true;
}

fEvent* fIOQueue::GetEvent() { return m_thread ? m_thread->GetWakeEvent() : nullptr; }

void fIOQueue::SetTraceHook(fIOTraceHook hook, void* user) {
    sTraceUser.store(user);
    sTraceHook.store(hook);
}

void fIOQueue::Trace(uint32_t kind, const fAsyncFileState* st, uint64_t offset, uint64_t size) {
    if (fIOTraceHook hook = sTraceHook.load(std::memory_order_acquire))
        hook(fIOTraceEvent{kind, st, offset, size}, sTraceUser.load(std::memory_order_acquire));
}

bool fIOQueue::Submit(fIORequest* request) {
    if (!request || m_stop.load()) return false;
    uint64_t now = GetTimeMilliseconds();
    // Turns the relative deadline into an absolute time, saturating at the maximum. For example,
    // now 1000 and deadline 500 gives 1500, and a deadline of ~0 stays ~0.
    request->deadline = request->deadline > ~0ull - now ? ~0ull : now + request->deadline;
    request->status.store(kIOStatusQueued, std::memory_order_relaxed);
    // The queue's reference, released in Complete or CompleteUnqueued.
    request->AddRef();
    m_incoming.Push(request, offsetof(fIORequest, next));
    m_thread->GetWakeEvent()->Set();
    return true;
}

void fIOQueue::ThreadMain(fThread* thread) {
    fIOQueue* q = static_cast<fIOQueue*>(thread->userData);
    SetCurrentThreadCore(q->m_core);
    // The thread mostly frees what others allocated (file states and their
    // buffers): a cache would only keep those blocks from the heap.
    MemCloseThreadCache();
    q->Loop();
    q->m_exited.store(1);
}

// ---- ordering ----

bool fIOQueue::MayGoBefore(const fIORequest* a, const fIORequest* b, uint64_t window) {
    uint64_t da = a->deadline, db = b->deadline;
    // With equal or higher priority, a goes first unless its deadline is later by the window or
    // more. With lower priority, it goes first only when its deadline is earlier by at least the
    // window. For example, with a window of 100, a (priority 0, deadline 800) may go before b
    // (priority 1, deadline 1000), since 200 >= 100.
    if (a->priority >= b->priority) return da <= db || da - db < window;
    return da < db && db - da >= window;
}

namespace {

bool FileMayGoBefore(const fAsyncFileState* a, const fAsyncFileState* b, uint64_t window) {
    const fIORequest* ra = a->requests.head;
    const fIORequest* rb = b->requests.head;
    // A file with no waiting request never goes before another, and any file with one goes before
    // such a file.
    if (!ra) return false;
    if (!rb) return true;
    return fIOQueue::MayGoBefore(ra, rb, window);
}

// The scratch array is shared by every level of the recursion, which is possible because each
// merge copies its result back into r before the caller merges.
void MergeSort(fIORequest** r, fIORequest** tmp, uint32_t n, uint64_t window) {
    if (n < 2) return;
    uint32_t half = (n + 1) / 2;  // the first half holds the extra element
    MergeSort(r, tmp, half, window);
    MergeSort(r + half, tmp, n - half, window);
    // Each element of the second half goes before the first remaining
    // element of the first half before which it may go.
    uint32_t i = 0, k = 0;
    for (uint32_t j = half; j < n; ++j) {
        while (i < half && !fIOQueue::MayGoBefore(r[j], r[i], window)) tmp[k++] = r[i++];
        tmp[k++] = r[j];
    }
    while (i < half) tmp[k++] = r[i++];
    memcpy(r, tmp, sizeof(fIORequest*) * n);
}

}  // namespace

void fIOQueue::SortFiles(fAsyncFileState** files, uint32_t count, uint64_t window) {
    // Insertion sort over the files, keyed on the first waiting request of each file.
    for (uint32_t i = 1; i < count; ++i)
        for (uint32_t j = i; j > 0 && FileMayGoBefore(files[j], files[j - 1], window); --j) {
            fAsyncFileState* t = files[j];
            files[j] = files[j - 1];
            files[j - 1] = t;
        }
}

void fIOQueue::SortRequests(fIORequest** requests, uint32_t count, uint64_t window) {
    if (count < 2) return;
    fIORequest* small[kMaxInFlight];
    // The heap is used only above kMaxInFlight elements, and allocation failure simply leaves the
    // order unsorted.
    fIORequest** tmp = count <= kMaxInFlight ? small : static_cast<fIORequest**>(MemAlloc(count * sizeof(void*)));
    if (!tmp) return;  // left unsorted: order is a preference, not a duty
    MergeSort(requests, tmp, count, window);
    if (tmp != small) MemFree(tmp);
}

void fIOQueue::SortInFlight() {
    uint32_t n = m_inFlight.count;
    // Above kMaxInFlight the list would overflow the stack array, so it is left as it is.
    if (n < 2 || n > kMaxInFlight) return;
    fIORequest* list[kMaxInFlight];
    uint32_t k = 0;
    for (fIORequest* r = m_inFlight.head; r; r = r->listNext) list[k++] = r;
    SortRequests(list, n, m_window);
    m_inFlight.head = m_inFlight.tail = nullptr;
    m_inFlight.count = 0;
    // The list is rebuilt in sorted order, so CompletionPass reaches the preferred requests first.
    for (uint32_t i = 0; i < n; ++i) m_inFlight.PushBack(list[i]);
}

// ---- the loop ----

bool fIOQueue::IsIdle() const {
    if (!m_incoming.IsEmpty() || !m_inFlight.IsEmpty()) return false;
    for (const fAsyncFileState* f : m_files)
        if (!f->requests.IsEmpty()) return false;
    return true;
}

bool fIOQueue::ShouldWait() const {
    // Every step ends within the call that starts it, so a request in
    // flight is either finished or has ended its step: work is left.
    for (const fIORequest* r = m_inFlight.head; r; r = r->listNext)
        if (r->IsFinished() || r->stepOver) return false;
    return true;
}

void fIOQueue::Loop() {
    fEvent* event = m_thread->GetWakeEvent();
    for (;;) {
        if (IsIdle()) {
            while (m_files.Count()) RemoveFileAt(m_files.Count() - 1);  // files left with empty lists
            // The cursor is reset so the next NextRequest starts a fresh sorted round.
            m_cursor = 0;
            // Stop is checked only when idle, so queued work drains before the thread exits.
            if (m_stop.load()) return;
            event->Wait();
            continue;
        }
        // Completion runs first so that finishing requests free in-flight and active slots before
        // Intake and Dispatch fill them again.
        CompletionPass();
        Intake();
        Dispatch();
        // Sleeps only when no in-flight request needs attention and nothing new arrived; Submit
        // and finished steps set the wake event.
        if (ShouldWait() && m_incoming.IsEmpty()) event->Wait();
    }
}

void fIOQueue::CompletionPass() {
    SortInFlight();
    fIORequest* next;
    for (fIORequest* r = m_inFlight.head; r; r = next) {
        next = r->listNext;
        if (r->IsFinished()) {
            Complete(r);
            continue;
        }
        if (!r->stepOver) continue;
        // The active slot is freed before Continue, because Perform pushes it back if the read
        // goes on.
        RemoveActive(r);
        r->stepOver = 0;
        Continue(r, r->stepOk != 0);
        // Only a read with bytes left is requeued by Continue, and it is performed again at once
        // without going back through its file's list.
        if (r->GetStatus() == kIOStatusQueued) Perform(r);
    }
}

void fIOQueue::Intake() {
    // The stack holds the newest request first: reverse it into submission order.
    fIORequest* chain = static_cast<fIORequest*>(m_incoming.TakeAll());
    fIORequest* ordered = nullptr;
    while (chain) {
        fIORequest* n = chain->next;
        chain->next = ordered;
        ordered = chain;
        chain = n;
    }
    while (ordered) {
        fIORequest* r = ordered;
        ordered = r->next;
        r->next = nullptr;
        // Cancels run during intake in submission order, so a cancel can reach a target submitted
        // earlier in the same batch, which is already listed by then.
        if (r->operation == kIOCancel) {
            DoCancel(r);
            continue;
        }
        fAsyncFileState* st = r->file;
        if (!st) {
            CompleteUnqueued(r, kIOStatusFailed, false);
            continue;
        }
        if (!st->inFileArray) {
            if (!m_files.PushBack(st)) {
                CompleteUnqueued(r, kIOStatusFailed, false);  // no room to list the file
                continue;
            }
            // The file array holds its own reference to the state, which RemoveFileAt releases.
            st->AddRef();
            st->inFileArray = 1;
        }
        st->requests.PushBack(r);
        r->inFileList = 1;
    }
}

void fIOQueue::Dispatch() {
    // Each dispatch counts against the in-flight limit until Complete decrements the count.
    while (m_inFlightCount < m_inFlightLimit && m_active.Count() < m_activeLimit) {
        fIORequest* r = NextRequest();
        if (!r) break;
        ++m_inFlightCount;
        uint32_t status = r->GetStatus();
        if (status == kIOStatusQueued) Perform(r);
        else if (!r->IsFinished()) Finish(r, status == kIOStatusCancelled ? status : kIOStatusFailed);
    }
}

bool fIOQueue::FileBusy(const fAsyncFileState* file) const {
    for (const fIORequest* r = m_inFlight.head; r; r = r->listNext)
        if (r->file == file || (file->handle != 0 && r->file->handle == file->handle)) return true;
    return false;
}

void fIOQueue::RemoveFileAt(uint32_t index) {
    fAsyncFileState* st = m_files[index];
    m_files.Erase(index);
    st->inFileArray = 0;
    st->Release();
}

fIORequest* fIOQueue::NextRequest() {
    // Round robin over the files: passing the end re-sorts them and starts again from the first.
    if (m_cursor >= m_files.Count()) {
        SortFiles(m_files.Data(), m_files.Count(), m_window);
        m_cursor = 0;
    }
    while (m_cursor < m_files.Count()) {
        fAsyncFileState* st = m_files[m_cursor];
        if (st->requests.IsEmpty()) {
            // Erasing shifts the next file into this index, so the cursor stays where it is.
            RemoveFileAt(m_cursor);
            continue;
        }
        if (FileBusy(st)) {
            ++m_cursor;
            continue;
        }
        fIORequest* r = st->requests.PopFront();
        r->inFileList = 0;
        m_inFlight.PushBack(r);
        if (st->requests.IsEmpty()) RemoveFileAt(m_cursor);
        else ++m_cursor;
        return r;
    }
    return nullptr;
}

void fIOQueue::RemoveActive(fIORequest* r) {
    for (uint32_t i = 0; i < m_active.Count(); ++i)
        if (m_active[i] == r) {
            m_active.EraseRangeNoShrink(i, i + 1);
            return;
        }
}

void fIOQueue::Complete(fIORequest* r) {
    uint32_t status = r->GetStatus();
    bool ok = status != kIOStatusFailed;
    // Publishes the byte count to the caller's counter before the callback runs.
    if (r->doneCounter) *r->doneCounter = r->done;
    // A request that moves no bytes says nothing about the file: sync
    // points, chunk-table changes and closes leave its ok flag alone, and a
    // failure clears it for good (reads are then refused at submission).
    switch (r->operation) {
        case kIOOpen: case kIORead: case kIOWrite: case kIOSeek: case kIOFlush:
            if (!ok && r->file) r->file->ok.store(0);
            break;
        default: break;
    }
    // The callback runs before the done event is set, so whoever waits on
    // the event may free what the callback uses.
    if (r->callback) r->callback->Complete(r, ok);
    // Active-list and in-flight bookkeeping follow the event, and the queue's reference is dropped
    // last.
    r->doneEvent.Set();
    RemoveActive(r);
    m_inFlight.Remove(r);
    --m_inFlightCount;
    r->Release();
}

// For requests that were never dispatched: no in-flight or active bookkeeping is touched.
void fIOQueue::CompleteUnqueued(fIORequest* r, uint32_t status, bool ok) {
    r->status.store(status);
    r->finished.store(1, std::memory_order_release);
    if (r->callback) r->callback->Complete(r, ok);
    r->doneEvent.Set();
    r->Release();
}

void fIOQueue::FailLeftovers() {
    // Requests pushed while the loop was ending, and anything still listed.
    fIORequest* chain = static_cast<fIORequest*>(m_incoming.TakeAll());
    while (chain) {
        fIORequest* n = chain->next;
        CompleteUnqueued(chain, kIOStatusFailed, false);
        chain = n;
    }
    while (fIORequest* r = m_inFlight.PopFront()) CompleteUnqueued(r, kIOStatusFailed, false);
    while (m_files.Count()) {
        fAsyncFileState* st = m_files[m_files.Count() - 1];
        while (fIORequest* r = st->requests.PopFront()) CompleteUnqueued(r, kIOStatusFailed, false);
        RemoveFileAt(m_files.Count() - 1);
    }
}

// ---- performing ----

void fIOQueue::Finish(fIORequest* r, uint32_t status) {
    // The status is stored relaxed before the release store of finished, so a reader that acquires
    // finished sees the status.
    r->status.store(status, std::memory_order_relaxed);
    r->more = 0;
    r->finished.store(1, std::memory_order_release);
}

void fIOQueue::EndStep(fIORequest* r, bool ok) {
    // The request is not finished here: CompletionPass sees stepOver and calls Continue with
    // stepOk.
    r->stepOver = 1;
    r->stepOk = ok ? 1 : 0;
    r->more = 1;
}

void fIOQueue::Continue(fIORequest* r, bool ok) {
    r->more = 0;
    if (!ok) Finish(r, kIOStatusFailed);
    else if (r->operation == kIORead && r->done >= r->size) Finish(r, kIOStatusDone);
    else if (r->operation == kIORead) r->status.store(kIOStatusQueued, std::memory_order_relaxed);
    else Finish(r, kIOStatusDone);
}

void fIOQueue::Perform(fIORequest* r) {
    r->status.store(kIOStatusPending, std::memory_order_relaxed);
    // Pushed before the handler runs, so even a request that fails at once holds an active slot
    // until Complete removes it.
    m_active.PushBack(r);
    if (!r->file) {
        Finish(r, kIOStatusFailed);
        return;
    }
    switch (r->operation) {
        case kIOOpen: DoOpen(r); break;
        case kIOClose: DoClose(r); break;
        case kIORead: DoRead(r); break;
        case kIOWrite: DoWrite(r); break;
        case kIOSeek: DoSeek(r); break;
        case kIOFlush: DoFlush(r); break;
        case kIOSync: Finish(r, kIOStatusDone); break;
        case kIOChunkTable: DoChunkTable(r); break;
        default: Finish(r, kIOStatusFailed); break;
    }
}

void fIOQueue::DoOpen(fIORequest* r) {
    fAsyncFileState* st = r->file;
    fFileDevice* device = st->device;
    uint32_t flags = st->flags;
    fFileDevice* owner = nullptr;
    // The device may change the flags through the pointer, and it is given the decoder map of the
    // state.
    fFileHandle h = device ? device->Open(st->path.CStr(), &flags, nullptr, &st->decoders, st, &owner) : 0;
    if (!h) {
        Finish(r, kIOStatusFailed);
        return;
    }
    int64_t size = device->GetSize(h, st->path);
    if (size < 0) {
        // A size query that fails closes the fresh handle, so no handle is left open with the
        // failure.
        device->Close(h);
        Finish(r, kIOStatusFailed);
        return;
    }
    // The buffers are allocated on the first successful open only and then reused by later opens
    // of the same state. Both are aligned to 65536.
    if (!st->buffers[0]) {
        uint32_t cap = (uint32_t)st->bufferSize;
        // Not cleared: reads hand out only the bytes a transfer filled
        // (windowValid, readAheadBytes).
        for (uint8_t*& b : st->buffers) b = static_cast<uint8_t*>(MemAllocAligned(65536, cap, 0));
        if (!st->buffers[0] || !st->buffers[1]) {
            MemFree(st->buffers[0]);
            MemFree(st->buffers[1]);
            st->buffers[0] = st->buffers[1] = nullptr;
            device->Close(h);
            Finish(r, kIOStatusFailed);
            return;
        }
        st->capacity = cap;
    }
    st->handle = h;
    st->windowStart = st->windowValid = st->windowOffset = 0;
    st->readAheadLoaded = 0;
    st->size.store((uint64_t)size, std::memory_order_relaxed);
    // The size is stored before the release store of openDone, so a reader that acquires openDone
    // also sees the size.
    st->openDone.store(1, std::memory_order_release);
    Finish(r, kIOStatusDone);
}

void fIOQueue::DoClose(fIORequest* r) {
    fAsyncFileState* st = r->file;
    bool ok = st->device && st->handle && st->device->Close(st->handle);
    // The handle and the window are cleared even when the device close fails.
    st->handle = 0;
    st->windowValid = st->windowOffset = 0;
    st->readAheadLoaded = 0;
    Finish(r, ok ? kIOStatusDone : kIOStatusFailed);
}

void fIOQueue::DoWrite(fIORequest* r) {
    fAsyncFileState* st = r->file;
    // Only the low 32 bits of the size are written.
    uint64_t n = r->size & 0xFFFFFFFFu;
    if (!st->handle || !r->target) {
        Finish(r, kIOStatusFailed);
        return;
    }
    Trace(fIOTraceEvent::kWrite, st, r->filePosition, n);
    int64_t w = st->device->Write(st->handle, st->flags, r->filePosition, n, r->target);
    // A short write counts as failed, and done is left unchanged.
    if (w < 0 || (uint64_t)w != n) {
        Finish(r, kIOStatusFailed);
        return;
    }
    r->done = n;
    Finish(r, kIOStatusDone);
}

void fIOQueue::DoSeek(fIORequest* r) {
    fAsyncFileState* st = r->file;
    // The size field carries the origin; the target, when given, receives the new position, or ~0
    // on failure.
    int64_t p = st->handle ? st->device->Seek(st->handle, r->filePosition, (uint32_t)r->size) : -1;
    if (r->target) *static_cast<uint64_t*>(r->target) = p < 0 ? ~0ull : (uint64_t)p;
    Finish(r, p < 0 ? kIOStatusFailed : kIOStatusDone);
}

void fIOQueue::DoFlush(fIORequest* r) {
    fAsyncFileState* st = r->file;
    // Without flag bit 0x2 the flush succeeds without calling the device.
    if (!(st->flags & 0x2)) {
        Finish(r, kIOStatusDone);
        return;
    }
    bool ok = st->handle && st->device->Flush(st->handle);
    Finish(r, ok ? kIOStatusDone : kIOStatusFailed);
}

void fIOQueue::DoChunkTable(fIORequest* r) {
    fAsyncFileState* st = r->file;
    // The thread takes the table over; reads queued after the change use it.
    if (fChunkTable* t = static_cast<fChunkTable*>(r->target)) {
        // The queue takes ownership of the new table and frees both the old entries and the
        // wrapper.
        MemFree(st->ioTable.entries);
        st->ioTable = *t;
        MemFree(t);
        r->target = nullptr;
    }
    fEvent* event = GetEvent();
    fSpinLockGuard g(&st->decoderLock);
    for (auto it = st->decoders.Begin(); it != st->decoders.End(); ++it) {
        // Decoders are restarted with this queue's wake event, and their entry is cleared so the
        // next read feeds them from the start.
        it->value.decoder->Restart(event);
        it->value.entry = -1;
    }
    Finish(r, kIOStatusDone);
}

void fIOQueue::DoCancel(fIORequest* r) {
    // The target is cancelled only while it still waits in its file's list.
    fIORequest* t = static_cast<fIORequest*>(r->target);
    if (t && t->inFileList && t->file) {
        t->file->requests.Remove(t);
        t->inFileList = 0;
        CompleteUnqueued(t, kIOStatusCancelled, true);
    }
    // The cancel request itself always completes as done, whether or not its target was still
    // waiting.
    CompleteUnqueued(r, kIOStatusDone, true);
}
