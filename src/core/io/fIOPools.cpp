/*
 * Keeps one fObjectPool per kind of asynchronous-file object, each behind its own recursive lock
 * and sized from the kind's struct. Create makes the missing pools, each with one added block.
 * Destroy deletes only the pools with no element in use and reports the others, which stay for the
 * next Create. Alloc, Free, InUse and Exists all take the kind's lock and treat a missing pool as
 * empty: Alloc gives null, Free does nothing and InUse gives 0.
 */
#include "core/io/fIOPools.h"

#include <new>
#include "core/debug/fReport.h"
#include "core/io/fAsyncFile.h"
#include "core/io/fIORequest.h"
#include "core/io/fIOWaiter.h"
#include "core/mem/fMemory.h"
#include "core/pool/fAllocator.h"
#include "core/pool/fObjectPool.h"
#include "core/sync/fRecursiveLock.h"

namespace {

constexpr uint32_t kElementsPerBlock = 128;
constexpr uint32_t kMaxBlocks = 128;
constexpr double kThreshold = 0.8;

// Indexed by fIOPools::Kind, so the order must match the enum: requests, states, cursors, waiters.
const uint32_t kElementSize[fIOPools::kKindCount] = {
    (uint32_t)sizeof(fIORequest), (uint32_t)sizeof(fAsyncFileState), (uint32_t)sizeof(fChunkCursor),
    (uint32_t)sizeof(fIOWaiter)};
const char* const kName[fIOPools::kKindCount] = {"requests", "file states", "chunk cursors", "waiters"};

struct LockedPool {
    fRecursiveLock lock;
    fObjectPool*   pool = nullptr;
};

fDefaultAllocator sAllocator;
LockedPool sPools[fIOPools::kKindCount];

struct Guard {
    explicit Guard(fRecursiveLock& l) : lock(l) { lock.Acquire(); }
    ~Guard() { lock.Release(); }
    fRecursiveLock& lock;
};

// For example, an element of 30 bytes rounds up to 32, giving 128 * 32 + 32 = 4128 bytes per
// block.
uint32_t BlockBytes(uint32_t kind) {
    // The pool rounds its element size up to 4 bytes and at least a pointer.
    uint32_t size = (kElementSize[kind] + 3) & ~3u;
    if (size < sizeof(void*)) size = sizeof(void*);
    return kElementsPerBlock * size + 32;
}

}  // namespace

namespace fIOPools {

bool Create() {
    DefaultHeapScope heap;
    bool ok = true;
    for (uint32_t k = 0; k < kKindCount; ++k) {
        LockedPool& p = sPools[k];
        Guard g(p.lock);
        // An existing pool is kept as it is, which is how a pool left behind by Destroy serves the
        // next start.
        if (p.pool) continue;
        p.pool = new fObjectPool(&sAllocator, kElementSize[k], BlockBytes(k), kMaxBlocks,
                                 fObjectPool::kReleaseBelowThreshold, kThreshold);
        // If this block cannot be added, the pool stays in place but Create reports false.
        if (!p.pool->AddBlock(BlockBytes(k), true)) ok = false;
    }
    return ok;
}

void Destroy() {
    for (uint32_t k = 0; k < kKindCount; ++k) {
        LockedPool& p = sPools[k];
        Guard g(p.lock);
        if (!p.pool) continue;
        // Deleting a pool while elements are live would free memory still in use, so the pool is
        // kept and reported.
        if (uint32_t live = p.pool->GetInUse()) {
            ReportMessage(kReportError, nullptr,
                          TempFormat("fAsyncFile: %u %s still in use when the file system shut down", live, kName[k]),
                          nullptr, 0, __FILE__, __LINE__, __func__);
            continue;
        }
        delete p.pool;
        p.pool = nullptr;
    }
}

bool Exists(Kind kind) {
    LockedPool& p = sPools[kind];
    Guard g(p.lock);
    return p.pool != nullptr;
}

void* Alloc(Kind kind) {
    LockedPool& p = sPools[kind];
    DefaultHeapScope heap;  // a new block outlives the caller's heap
    Guard g(p.lock);
    return p.pool ? p.pool->Alloc() : nullptr;
}

void Free(Kind kind, void* element) {
    if (!element) return;
    LockedPool& p = sPools[kind];
    Guard g(p.lock);
    if (p.pool) p.pool->Free(element);
}

uint32_t InUse(Kind kind) {
    LockedPool& p = sPools[kind];
    Guard g(p.lock);
    return p.pool ? p.pool->GetInUse() : 0;
}

}  // namespace fIOPools
