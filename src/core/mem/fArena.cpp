/*
 * Holds the arena's base and size in statics and hands out 64 KiB-rounded sub-ranges under one
 * lock: first fit from a sorted list of returned ranges, otherwise from a bump offset that starts
 * one granule in. ReleaseRange decommits the pages before locking, then lowers the bump offset or
 * merges the range into the list. ReserveRange calls Init on demand when no arena exists yet.
 */
#include "core/mem/fArena.h"
#include "platform/sys/CritSec.h"
#include "platform/sys/PageMemory.h"

std::atomic<uintptr_t> fArena::s_base{0};
uint64_t fArena::s_size = 0;

namespace {
// Address space handed out grows from the bottom (a bump offset); ranges
// given back are kept in a sorted list of free ranges, merged with their
// neighbours, and reused first fit.
struct FreeRange {
    uint64_t offset;
    uint64_t size;
};
constexpr uint32_t kMaxFreeRanges = 256;
constinit plat::CritSec g_lock{2048};
FreeRange g_free[kMaxFreeRanges];
uint32_t  g_freeCount = 0;
uint64_t  g_bump = fArena::kGranularity;  // offset 0 stays unused: it means null

}  // namespace

bool fArena::Init(uint64_t size) {
    g_lock.Enter();
    bool ok = Base() != 0;
    if (!ok) {
        uint64_t s = size > kMaxSize ? kMaxSize : size;
        // Rounded up to 64 KiB, e.g. 100000 becomes 131072; a size under 64 MiB never enters the
        // loop, so Init fails.
        s = (s + kGranularity - 1) & ~(uint64_t)(kGranularity - 1);
        while (s >= 0x4000000ull) {
            if (void* p = plat::Reserve((size_t)s)) {
                s_size = s;
                // The release store pairs with the acquire load in Base(), so a thread that sees
                // the base also sees s_size.
                s_base.store(reinterpret_cast<uintptr_t>(p), std::memory_order_release);
                ok = true;
                break;
            }
            s /= 2;
        }
    }
    g_lock.Leave();
    return ok;
}

void* fArena::ReserveRange(size_t size) {
    if (size == 0 || (Base() == 0 && !Init())) return nullptr;
    const uint64_t n = ((uint64_t)size + kGranularity - 1) & ~(uint64_t)(kGranularity - 1);
    void* result = nullptr;
    g_lock.Enter();
    for (uint32_t i = 0; i < g_freeCount; ++i) {
        if (g_free[i].size < n) continue;
        result = reinterpret_cast<void*>(Base() + g_free[i].offset);
        // First fit is cut from the front of the free range, which keeps the list sorted by
        // offset.
        g_free[i].offset += n;
        g_free[i].size -= n;
        if (g_free[i].size == 0) {
            for (uint32_t j = i + 1; j < g_freeCount; ++j) g_free[j - 1] = g_free[j];
            --g_freeCount;
        }
        break;
    }
    if (!result && g_bump + n <= s_size) {
        result = reinterpret_cast<void*>(Base() + g_bump);
        g_bump += n;
    }
    g_lock.Leave();
    return result;
}

void fArena::ReleaseRange(void* p, size_t size) {
    if (!p || size == 0 || !Contains(p)) return;
    const uint64_t off = reinterpret_cast<uintptr_t>(p) - Base();
    const uint64_t n = ((uint64_t)size + kGranularity - 1) & ~(uint64_t)(kGranularity - 1);
    plat::Decommit(p, (size_t)n);
    g_lock.Enter();
    // A range ending at the bump offset lowers it instead of being listed; the list is sorted, so
    // only its last range can end at the new bump offset.
    if (off + n == g_bump) {
        g_bump = off;
        // The last free range may now touch the bump offset too.
        if (g_freeCount && g_free[g_freeCount - 1].offset + g_free[g_freeCount - 1].size == g_bump) {
            g_bump = g_free[g_freeCount - 1].offset;
            --g_freeCount;
        }
    } else {
        uint32_t pos = 0;
        while (pos < g_freeCount && g_free[pos].offset < off) ++pos;
        const bool joinPrev = pos > 0 && g_free[pos - 1].offset + g_free[pos - 1].size == off;
        const bool joinNext = pos < g_freeCount && off + n == g_free[pos].offset;
        if (joinPrev && joinNext) {
            g_free[pos - 1].size += n + g_free[pos].size;
            for (uint32_t j = pos + 1; j < g_freeCount; ++j) g_free[j - 1] = g_free[j];
            --g_freeCount;
        } else if (joinPrev) {
            g_free[pos - 1].size += n;
        } else if (joinNext) {
            g_free[pos].offset = off;
            g_free[pos].size += n;
        } else if (g_freeCount < kMaxFreeRanges) {
            for (uint32_t j = g_freeCount; j > pos; --j) g_free[j] = g_free[j - 1];
            g_free[pos] = FreeRange{off, n};
            ++g_freeCount;
        }
        // With the list full the range stays out of use: address space only.
    }
    g_lock.Leave();
}

uint64_t fArena::FreeBytes() {
    g_lock.Enter();
    // Ranges dropped while the list was full are not counted.
    uint64_t n = s_size > g_bump ? s_size - g_bump : 0;
    for (uint32_t i = 0; i < g_freeCount; ++i) n += g_free[i].size;
    g_lock.Leave();
    return n;
}
