// The read engine of the I/O queue: the two-buffer window with read-ahead,
// direct transfers into the destination, and coded reads through the
// file's decoders.
#include <cstring>
#include "core/io/fAsyncFile.h"
#include "core/io/fIOQueue.h"
#include "core/io/fStream.h"

namespace {

constexpr uint64_t kNoEnd = ~0ull;

uint64_t Min(uint64_t a, uint64_t b) { return a < b ? a : b; }

uint64_t RoundUp(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

void fChunkLocate(const fChunkTable& table, uint64_t p, fChunkCursor* out) {
    out->entry = -1;
    out->coded = 0;
    out->fileOffset = p;
    out->runEnd = kNoEnd;
    // Entries that end at or before p shift it by their growth; the entry
    // that holds p ends the walk.
    for (uint32_t i = 0; i < table.count; ++i) {
        const fChunkEntry& e = table.entries[i];
        uint64_t end = e.logicalOffset + e.logicalSize;
        if (end <= p) {
            out->fileOffset = e.fileOffset + e.storedSize + (p - end);
        } else if (e.logicalOffset <= p) {
            out->entry = (int32_t)i;
            out->coded = e.tag != 0;
            out->fileOffset = e.tag ? e.fileOffset : e.fileOffset + (p - e.logicalOffset);
            out->runEnd = end;
            break;
        }
    }
    // The stored bytes run on contiguously up to the next entry that starts after p.
    for (uint32_t i = 0; i < table.count; ++i) {
        const fChunkEntry& e = table.entries[i];
        if (e.logicalOffset > p && e.logicalOffset < out->runEnd) out->runEnd = e.logicalOffset;
    }
}

bool fIOQueue::Transfer(fAsyncFileState* st, uint32_t kind, uint64_t offset, uint64_t bytes, void* into,
                        uint64_t need) {
    Trace(kind, st, offset, bytes);
    int64_t got = st->device->Read(st->handle, st->flags, offset, bytes, into);
    return got >= 0 && (uint64_t)got >= need;
}

bool fIOQueue::Refill(fAsyncFileState* st, uint64_t fileOffset) {
    uint64_t end = st->size.load(std::memory_order_relaxed);
    uint64_t cap = st->capacity;
    uint64_t start = fileOffset - fileOffset % cap;
    st->readAheadLoaded = 0;
    st->windowStart = start;
    st->windowValid = 0;
    st->windowOffset = fileOffset - start;
    uint64_t n = end > start ? Min(cap, end - start) : 0;
    if (n == 0) return false;  // past the end: the file is shorter than its table says
    if (!Transfer(st, fIOTraceEvent::kWindow, start, RoundUp(n, cap), st->buffers[st->primary], n)) return false;
    st->windowValid = n;
    StartReadAhead(st);
    return true;
}

void fIOQueue::StartReadAhead(fAsyncFileState* st) {
    uint64_t end = st->size.load(std::memory_order_relaxed);
    uint64_t start = st->windowStart + st->windowValid;
    st->readAheadLoaded = 0;
    if (start >= end) return;
    uint64_t n = Min(st->capacity, end - start);
    if (!Transfer(st, fIOTraceEvent::kReadAhead, start, RoundUp(n, st->capacity), st->buffers[st->primary ^ 1], n))
        return;  // a failed read-ahead is only a lost hint; the next refill reports the failure
    st->readAheadStart = start;
    st->readAheadBytes = n;
    st->readAheadLoaded = 1;
}

void fIOQueue::SwapReadAhead(fAsyncFileState* st) {
    st->primary ^= 1;
    st->windowStart = st->readAheadStart;
    st->windowValid = st->readAheadBytes;
    st->windowOffset = 0;
    st->readAheadLoaded = 0;
}

void fIOQueue::UpdateReadAhead(fAsyncFileState* st) {
    uint64_t end = st->size.load(std::memory_order_relaxed);
    if (st->windowOffset != st->windowValid || st->windowStart + st->windowValid >= end) return;
    // The target is the block of the file's next queued read; a close ends the search.
    const fIORequest* next = nullptr;
    for (const fIORequest* q = st->requests.head; q; q = q->listNext) {
        if (q->operation == kIOSync || q->operation == kIOChunkTable) continue;
        if (q->operation == kIORead) next = q;
        break;
    }
    if (!next) return;
    fChunkCursor at;
    fChunkLocate(st->ioTable, next->filePosition, &at);
    uint64_t target = at.fileOffset - at.fileOffset % st->capacity;
    if (st->readAheadLoaded && target >= st->readAheadStart && target < st->readAheadStart + st->readAheadBytes)
        return;
    if (st->readAheadLoaded) {
        SwapReadAhead(st);
    } else {
        st->windowStart += st->windowValid;
        st->windowValid = st->windowOffset = 0;
    }
    if (target < st->windowStart || target >= st->windowStart + st->windowValid) {
        st->windowStart = target;
        st->windowValid = st->windowOffset = 0;
    }
    StartReadAhead(st);
}

bool fIOQueue::DirectRead(fIORequest* r, uint64_t fileOffset, uint64_t bytes) {
    fAsyncFileState* st = r->file;
    uint8_t* dst = static_cast<uint8_t*>(r->target) + r->done;
    if (!Transfer(st, fIOTraceEvent::kDirect, fileOffset, bytes, dst, bytes)) return false;
    r->done += bytes;
    return true;
}

void fIOQueue::DoRead(fIORequest* r) {
    fAsyncFileState* st = r->file;
    if (!st->handle || !st->buffers[0] || !r->target) {
        Finish(r, kIOStatusFailed);
        return;
    }
    fChunkCursor local;
    fChunkCursor& at = r->cursor ? *r->cursor : local;
    uint8_t* dst = static_cast<uint8_t*>(r->target);
    uint64_t avail = 0;
    // 1. Whatever the window holds of the request's range.
    while (r->done < r->size) {
        uint64_t p = r->filePosition + r->done;
        fChunkLocate(st->ioTable, p, &at);
        if (at.coded) {
            CodedStep(r, at);
            return;
        }
        avail = Min(r->size - r->done, at.runEnd - p);
        uint64_t f = at.fileOffset;
        if (f < st->windowStart || f >= st->windowStart + st->windowValid) break;
        uint64_t n = Min(avail, st->windowStart + st->windowValid - f);
        memcpy(dst + r->done, st->buffers[st->primary] + (f - st->windowStart), n);
        st->windowOffset = f - st->windowStart + n;
        r->done += n;
    }
    // 2. Nothing left.
    if (r->done >= r->size) {
        UpdateReadAhead(st);
        Finish(r, kIOStatusDone);
        return;
    }
    uint64_t f = at.fileOffset;
    uint64_t cap = st->capacity;
    bool noBuffering = (st->flags & 0x10) && !(st->flags & 0x2);
    // 3. Large reads go straight into the destination, 8 MiB at a time.
    if (!st->readAheadLoaded && avail >= cap && !noBuffering) {
        if (!DirectRead(r, f, Min(avail, kMaxDirectRead))) Finish(r, kIOStatusFailed);
        else if (r->done >= r->size) Finish(r, kIOStatusDone);
        else EndStep(r, true);
        return;
    }
    // 4. The read-ahead holds the next byte: it becomes the window.
    if (st->readAheadLoaded && f >= st->readAheadStart && f < st->readAheadStart + st->readAheadBytes) {
        SwapReadAhead(st);
        StartReadAhead(st);
        r->status.store(kIOStatusDone, std::memory_order_relaxed);
        EndStep(r, true);
        return;
    }
    // Whole aligned blocks: straight into the destination (also serves
    // files without system buffering).
    if (avail <= kMaxDirectRead && avail % cap == 0 && f % cap == 0) {
        if (!DirectRead(r, f, avail)) {
            Finish(r, kIOStatusFailed);
            return;
        }
        UpdateReadAhead(st);
        if (r->done >= r->size) Finish(r, kIOStatusDone);
        else EndStep(r, true);
        return;
    }
    // Otherwise the window moves to the next byte.
    EndStep(r, Refill(st, f));
}

void fIOQueue::FailCoded(fIORequest* r, fDecoderSlot* slot) {
    if (slot && slot->decoder->GetState() != fStreamDecoder::kStateReady) slot->decoder->Restart(GetEvent());
    if (slot) slot->entry = -1;
    Finish(r, kIOStatusFailed);
}

void fIOQueue::CodedStep(fIORequest* r, const fChunkCursor& at) {
    fAsyncFileState* st = r->file;
    const fChunkEntry& e = st->ioTable.entries[at.entry];
    // The decoder slot stays put while the lock is released: only this
    // thread removes slots (with the state), and insertions do not move nodes.
    fDecoderSlot* slot = nullptr;
    {
        fSpinLockGuard g(&st->decoderLock);
        auto it = st->decoders.Find(e.tag);
        if (it != st->decoders.End()) slot = &it->value;
    }
    if (!slot || !slot->decoder) {
        // A tag that names no decoder of this file cannot be decoded.
        Finish(r, kIOStatusFailed);
        return;
    }
    fStreamDecoder* d = slot->decoder;
    uint64_t p = r->filePosition + r->done;
    uint32_t state = d->GetState();
    if (state == fStreamDecoder::kStateError || state == fStreamDecoder::kStateBusy) {
        FailCoded(r, slot);
        return;
    }
    // A decoder on another entry, or already past p, starts the entry's
    // stream again (decoders only move forward).
    if (slot->entry != at.entry || e.logicalOffset + d->GetTotalOut() > p) {
        if (!d->Restart(GetEvent())) {
            FailCoded(r, slot);
            return;
        }
        slot->entry = at.entry;
        slot->inputOffset = e.fileOffset;
    }
    uint64_t q = e.logicalOffset + d->GetTotalOut();
    if (d->GetState() == fStreamDecoder::kStateEnd) {
        // The stream ended before the entry's logical end.
        FailCoded(r, slot);
        return;
    }
    // The stored input: the window's bytes from the next unfed one, never
    // past the entry's stored range.
    uint64_t storedEnd = e.fileOffset + e.storedSize;
    const uint8_t* in = nullptr;
    uint64_t inSize = 0;
    uint64_t io = slot->inputOffset;
    if (io < storedEnd) {
        if (io < st->windowStart || io >= st->windowStart + st->windowValid) {
            if (st->readAheadLoaded && io >= st->readAheadStart && io < st->readAheadStart + st->readAheadBytes) {
                SwapReadAhead(st);
                StartReadAhead(st);
            } else if (!Refill(st, io)) {
                FailCoded(r, slot);
                return;
            }
        }
        in = st->buffers[st->primary] + (io - st->windowStart);
        inSize = Min(st->windowStart + st->windowValid, storedEnd) - io;
        st->windowOffset = io - st->windowStart;
    }
    r->status.store(kIOStatusDecoding, std::memory_order_relaxed);
    bool ok;
    uint64_t made;
    if (q < p) {
        Trace(fIOTraceEvent::kSkip, st, q, p - q);
        ok = d->Skip(in, inSize, p - q);
        made = d->GetProduced();
    } else {
        uint64_t want = Min(r->size - r->done, e.logicalOffset + e.logicalSize - p);
        Trace(fIOTraceEvent::kDecode, st, p, want);
        ok = d->Decode(in, inSize, static_cast<uint8_t*>(r->target) + r->done, want);
        made = d->GetProduced();
        r->done += made;
    }
    slot->inputOffset += d->GetConsumed();
    st->windowOffset += d->GetConsumed();
    if (!ok || (made == 0 && d->GetConsumed() == 0 && d->GetState() != fStreamDecoder::kStateEnd)) {
        // A zlib error, or a stream that gives nothing more for its input.
        FailCoded(r, slot);
        return;
    }
    if (r->done >= r->size) Finish(r, kIOStatusDone);
    else EndStep(r, true);
}
