/*
 * Allocates requests from their pool and frees them on the last release, which also drops what a
 * cancel or an unperformed chunk-table change still owns and then the file reference; keeps the
 * intrusive doubly linked request lists with head, tail and count.
 */
#include "core/io/fIORequest.h"

#include <new>
#include "core/io/fAsyncFile.h"
#include "core/io/fIOPools.h"
#include "core/mem/fMemory.h"

void fIOCallback::Complete(fIORequest* request, bool ok) { OnIOComplete(request ? request->context : 0, ok); }

fIORequest* fIORequest::Create() {
    void* mem = fIOPools::Alloc(fIOPools::kRequests);
    if (!mem) return nullptr;
    fIORequest* r = new (mem) fIORequest;
    r->refs.store(1, std::memory_order_relaxed);
    r->priority = -100;
    r->operation = kIOUnset;
    return r;
}

void fIORequest::Bind(fAsyncFileState* state) {
    // The new reference is taken before the old one is released, so rebinding a request to its own
    // file never lets that file's count reach zero in between.
    if (state) state->AddRef();
    if (file) file->Release();
    file = state;
}

void fIORequest::Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (cursor) fIOPools::Free(fIOPools::kCursors, cursor);
    // A cancel holds its target; a chunk-table change never performed still owns its table.
    if (operation == kIOCancel && target) static_cast<fIORequest*>(target)->Release();
    if (operation == kIOChunkTable && target) {
        MemFree(static_cast<fChunkTable*>(target)->entries);
        MemFree(target);
    }
    // Copied before the destructor runs, because the file is released only after the request's
    // memory is back in its pool.
    fAsyncFileState* f = file;
    this->~fIORequest();
    fIOPools::Free(fIOPools::kRequests, this);
    if (f) f->Release();
}

void fIORequestList::PushBack(fIORequest* r) {
    r->listNext = nullptr;
    r->listPrev = tail;
    if (tail) tail->listNext = r;
    else head = r;
    tail = r;
    ++count;
}

void fIORequestList::Remove(fIORequest* r) {
    if (r->listPrev) r->listPrev->listNext = r->listNext;
    else head = r->listNext;
    if (r->listNext) r->listNext->listPrev = r->listPrev;
    else tail = r->listPrev;
    r->listPrev = r->listNext = nullptr;
    --count;
}

fIORequest* fIORequestList::PopFront() {
    fIORequest* r = head;
    if (r) Remove(r);
    return r;
}
