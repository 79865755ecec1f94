#include "core/job/fJobQueue.h"

#include <cstring>

#include "core/job/fJobInternal.h"
#include "core/mem/fMemory.h"
#include "core/pool/fLockFreeStack.h"

namespace {

uint32_t RecordLength(const fJobRecord* r) { return fJobQueue::RecordSize(r->parameterBytes); }

}  // namespace

uint32_t fJobQueue::RecordSize(uint32_t parameterBytes) {
    uint64_t n = kJobRecordHeader + ((uint64_t(parameterBytes) + 15) & ~uint64_t(15));
    return n > 0xFFFFFFF0u ? 0 : static_cast<uint32_t>(n);
}

bool fJobQueue::IsTicketComplete(uint32_t ticket) const {
    if (ticket == 0) return true;
    return static_cast<int32_t>(m_completed.load(std::memory_order_acquire) - ticket) >= 0;
}

// The ring: write position W, read position R, wrap mark M, size S. New
// records go at the cursor end P (W when nothing is pending). A record never
// wraps around the end; a record ending exactly at S is refused while R is 0,
// since W would wrap onto R and the ring would look empty.
bool fJobQueue::CanReserve(uint32_t n) const {
    const uint32_t S = m_size, R = m_read, P = m_cursorEnd;
    if (n == 0 || n >= S) return false;
    if (P < R) return P + n < R;
    if (P + n <= S && !(P + n == S && R == 0)) return true;
    return R == P || R > n;
}

bool fJobQueue::Reserve(uint32_t n, uint32_t* offset) {
    const uint32_t S = m_size, R = m_read, P = m_cursorEnd;
    if (n == 0 || n >= S) return false;
    if (P < R) {
        if (P + n >= R) return false;
        *offset = P;
    } else if (P + n <= S && !(P + n == S && R == 0)) {
        *offset = P;
    } else if (R == P) {
        // Empty (R == P means nothing is pending either): start again at 0.
        // Marking the wrap at P would leave the reader sitting on the mark,
        // past the point where it wraps; and a request larger than either
        // free part around R could otherwise never be met.
        m_read = m_write = 0;
        m_wrapMark = S;
        *offset = 0;
    } else if (R > n) {
        m_wrapMark = P;
        *offset = 0;
    } else {
        return false;
    }
    m_cursorEnd = *offset + n;
    return true;
}

// R wraps at the end of the buffer, and at the wrap mark once the writer has
// published data behind it. While R == W == M the records after the wrap
// are not committed yet: R waits on the mark (the ring reads as empty) and
// CommitLocked moves it to 0.
void fJobQueue::Advance(uint32_t length) {
    m_read += length;
    if (m_read == m_size || (m_read == m_wrapMark && m_read != m_write)) m_read = 0;
}

bool fJobQueue::HasSpace(uint32_t totalParameterBytes, uint32_t jobCount) {
    if (jobCount == 0) return true;
    // Any split of the bytes over the jobs rounds up by less than 16 bytes
    // per job; k bounds how many jobs can waste a whole 16-byte unit.
    const uint64_t k = totalParameterBytes < jobCount - 1 ? totalParameterBytes : jobCount - 1;
    const uint64_t units = (totalParameterBytes - k + 15) / 16 + k + uint64_t(jobCount) * (kJobRecordHeader / 16);
    const uint64_t bytes = units * 16;
    if (bytes > 0xFFFFFFF0u) return false;
    fSpinLockGuard guard(&m_lock);
    return CanReserve(static_cast<uint32_t>(bytes));
}

void* fJobQueue::AllocRecord(uint32_t kind, fJobDescriptor* descriptor, uint32_t parameterBytes, uint32_t flags,
                             bool runForRoom) {
    const uint32_t n = RecordSize(parameterBytes);
    if (n == 0 || n >= m_size) return nullptr;
    uint32_t offset = 0;
    uint32_t idle = 0;
    for (;;) {
        bool ok, nothingCommitted;
        {
            fSpinLockGuard guard(&m_lock);
            ok = Reserve(n, &offset);
            nothingCommitted = m_read == m_write;
        }
        if (ok) break;
        // Only committed records can make room; the caller's own pending
        // records never will.
        fJobThreadRecord* record = fJobCurrentRecord();
        if (!runForRoom || !record || nothingCommitted) return nullptr;
        if (fJobRunOne(record)) idle = 0;
        else fJobWaitPause(idle);
    }
    auto* r = reinterpret_cast<fJobRecord*>(m_buffer + offset);
    r->kind = static_cast<uint16_t>(kind);
    r->flags = static_cast<uint16_t>(flags | (descriptor ? descriptor->flags : 0));
    r->parameterBytes = parameterBytes;
    r->descriptor = descriptor;
    r->batch = m_openBatch;
    m_openBatch->pending.fetch_add(1, std::memory_order_relaxed);
    m_lastRecord = offset;
    ++m_cursorCount;
    ++m_allocsSinceKick;
    return r + 1;
}

void* fJobQueue::AllocJob(fJobDescriptor* descriptor, uint32_t parameterBytes, uint32_t flags) {
    void* p = AllocRecord(kJobRecordJob, descriptor, parameterBytes, flags, true);
    return parameterBytes ? p : nullptr;
}

void* fJobQueue::AllocJobUnchecked(fJobDescriptor* descriptor, uint32_t parameterBytes, uint32_t flags) {
    void* p = AllocRecord(kJobRecordJob, descriptor, parameterBytes, flags, false);
    return parameterBytes ? p : nullptr;
}

void fJobQueue::CommitLocked() {
    if (m_cursorCount == 0) return;
    fJobSystem* system = fJobSystem::Get();
    if (system) system->AddPendingWork(m_threadMask, static_cast<int32_t>(m_cursorCount));
    m_cursorCount = 0;
    // Data written up to or past the wrap mark means the reader has wrapped
    // already: the old mark is spent. Tested before W itself wraps, since
    // records committed together may run from below the mark to the end.
    if (m_cursorEnd >= m_wrapMark) m_wrapMark = m_size;
    m_write = m_cursorEnd;
    if (m_write == m_size) m_write = 0;
    if (m_read == m_wrapMark && m_read != m_write) m_read = 0;  // the reader waited on the mark
    m_cursorEnd = m_write;
    const uint32_t used = m_write >= m_read ? m_write - m_read : (m_wrapMark - m_read) + m_write;
    if (used > m_highWater) m_highWater = used;
}

void fJobQueue::CommitJob() {
    fSpinLockGuard guard(&m_lock);
    CommitLocked();
    // Only kernel workers sleep; without a kernel there is nobody to wake.
}

void fJobQueue::CommitJobSized(uint32_t bytesUsed) {
    fSpinLockGuard guard(&m_lock);
    if (m_cursorCount != 0) {
        auto* r = reinterpret_cast<fJobRecord*>(m_buffer + m_lastRecord);
        if (bytesUsed < r->parameterBytes) {
            r->parameterBytes = bytesUsed;
            m_cursorEnd = m_lastRecord + RecordSize(bytesUsed);
        }
    }
    CommitLocked();
}

uint32_t fJobQueue::Kick() {
    if (m_allocsSinceKick == 0) return m_lastTicket;
    fJobBatch* next = fJobAllocBatch(m_batchFreeList);
    if (!next) {
        // No memory for a new batch: run this batch's jobs now and keep it
        // open; its jobs are done, so the previous ticket covers them.
        DrainOpenBatch();
        return m_lastTicket;
    }
    m_allocsSinceKick = 0;
    fJobBatch* closed = m_openBatch;
    const uint32_t ticket = closed->ticket;
    next->owner = this;
    next->ticket = fJobNextTicket(ticket);
    next->next = nullptr;
    next->pending.store(2, std::memory_order_relaxed);  // its own, and the one the closed batch holds
    closed->next = next;
    m_openBatch = next;
    m_lastTicket = ticket;
    fJobDropBatchReference(closed);
    return ticket;
}

void fJobQueue::DrainOpenBatch() {
    CommitJob();
    uint32_t idle = 0;
    while (m_openBatch->pending.load(std::memory_order_acquire) > 1) {
        fJobThreadRecord* record = fJobCurrentRecord();
        if (record && fJobRunOne(record)) idle = 0;
        else fJobWaitPause(idle);
    }
    m_allocsSinceKick = 0;
}

void fJobQueue::KickAndWait(uint32_t mode) { Wait(Kick(), mode); }

uint32_t fJobQueue::KickAndFence() {
    const uint32_t ticket = Kick();
    AddDependency(this, ticket);
    return ticket;
}

void fJobQueue::AddDependency(fJobQueue* awaited, uint32_t ticket) {
    if (!awaited || ticket == 0) return;
    void* p = AllocRecord(kJobRecordBarrier, nullptr, kJobBarrierBytes, 0, true);
    if (!p) {
        // No room for the barrier: waiting here keeps the order it stands
        // for, since nothing later has been allocated yet.
        awaited->Wait(ticket, 0);
        return;
    }
    auto* b = static_cast<fJobBarrierParameters*>(p);
    b->awaited = awaited;
    b->ticket = ticket;
    CommitJob();
}

bool fJobQueue::TryTake(fJobTaken* taken) {
    if (!SpinLockTry(&m_lock)) return false;
    fJobSystem* system = fJobSystem::Get();
    for (;;) {
        if (m_read == m_write) break;
        auto* r = reinterpret_cast<fJobRecord*>(m_buffer + m_read);
        fJobBatch* batch = r->batch;
        if (r->kind == kJobRecordBarrier) {
            auto* b = reinterpret_cast<fJobBarrierParameters*>(r + 1);
            if (!b->awaited->IsTicketComplete(b->ticket)) break;  // nothing behind it may run
            Advance(RecordLength(r));
            if (system) system->AddPendingWork(m_threadMask, -1);
            fJobDropBatchReference(batch);
            continue;
        }
        const uint32_t bytes = r->parameterBytes;
        taken->descriptor = r->descriptor;
        taken->batch = batch;
        taken->queue = this;
        taken->flags = r->flags;
        taken->heap = nullptr;
        taken->parameters = nullptr;
        if (bytes != 0) {
            void* target = taken->inlineParameters;
            if (bytes > kJobInlineParameters) {
                taken->heap = MemAllocAligned(16, bytes, 0);
                target = taken->heap;
            }
            if (target) {
                std::memcpy(target, r + 1, bytes);
                taken->parameters = target;
            }
        }
        Advance(RecordLength(r));
        if (system) system->AddPendingWork(m_threadMask, -1);
        SpinLockRelease(&m_lock);
        return true;
    }
    SpinLockRelease(&m_lock);
    return false;
}

void fJobQueue::RunInPlace(uint32_t ticket) {
    fSpinLockGuard guard(&m_lock);
    fJobSystem* system = fJobSystem::Get();
    while (m_read != m_write) {
        auto* r = reinterpret_cast<fJobRecord*>(m_buffer + m_read);
        fJobBatch* batch = r->batch;
        if (static_cast<int32_t>(batch->ticket - ticket) > 0) break;
        if (r->kind == kJobRecordBarrier) {
            auto* b = reinterpret_cast<fJobBarrierParameters*>(r + 1);
            if (!b->awaited->IsTicketComplete(b->ticket)) break;
        } else if (r->descriptor) {
            r->descriptor->ExecuteInPlace(r->parameterBytes ? r + 1 : nullptr);
        }
        Advance(RecordLength(r));
        if (system) system->AddPendingWork(m_threadMask, -1);
        fJobDropBatchReference(batch);
    }
}

void fJobQueue::Wait(uint32_t ticket, uint32_t mode) {
    if (mode > 2 || IsTicketComplete(ticket)) return;
    fJobThreadRecord* record = fJobCurrentRecord();
    if (mode == 2) RunInPlace(ticket);
    const bool onlyThis =
        mode == 1 && record && (m_threadMask & record->mask) != 0 && !fJobIsRunningQueue(record, this);
    uint32_t idle = 0;
    while (!IsTicketComplete(ticket)) {
        bool ran = false;
        if (record) ran = onlyThis ? fJobRunFromQueue(record, this) : fJobRunOne(record);
        if (ran) idle = 0;
        else fJobWaitPause(idle);
    }
}
