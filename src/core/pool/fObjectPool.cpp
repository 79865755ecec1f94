/*
 * Splits allocator blocks into fixed-size elements and hands them out through lock-free stacks.
 * AddBlock threads a new block's elements into one chain. That chain goes onto the pool-wide
 * reserve free stack or onto the block's own free stack, and the block joins the matching block
 * list. Alloc drains the reserve first, then the current block, then the on-demand block with the
 * fewest free elements, and only then adds a block. Free finds the owning block by address range
 * and may release empty blocks as the policy says. The block, element and in-use counts are plain
 * fields kept in step by these calls.
 */
#include "core/pool/fObjectPool.h"

#include <cstddef>

#include "core/pool/fAllocator.h"

#ifdef FE_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The block lists link through the header's next field at offset 8, because freeStack occupies the
// header's first word.
constexpr size_t kBlockLink = offsetof(fObjectPoolBlock, next);

char* FirstElement(fObjectPoolBlock* b) { return reinterpret_cast<char*>(b) + sizeof(fObjectPoolBlock); }

fObjectPoolBlock* Next(const fObjectPoolBlock* b) { return b->next; }

}  // namespace

fObjectPool::fObjectPool(fAllocator* allocator, uint32_t elementSize, uint32_t blockBytes,
                         uint32_t maxBlocks, uint32_t releasePolicy, double threshold)
    : m_allocator(allocator),
      m_blockBytes(blockBytes),
      m_maxBlocks(maxBlocks),
      m_releasePolicy(releasePolicy),
      m_threshold(threshold) {
    // Rounding is done in 64 bits so a size near 2^32 cannot wrap: 5 becomes 8 and 13 becomes 16,
    // while 2 becomes 4 and then 8 through the minimum.
    uint64_t size = (uint64_t(elementSize) + 3) & ~uint64_t(3);
    if (size < sizeof(void*)) size = sizeof(void*);  // a free element holds a 64-bit link
    // With this cap no 32-bit block holds an element, so AddBlock refuses every block.
    m_elementSize = size > 0xFFFFFFFCu ? 0xFFFFFFFCu : uint32_t(size);
}

bool fObjectPool::AddBlock(uint32_t bytes, bool reserve) {
    if (!m_allocator) return false;
    // The maximum limits only on-demand blocks; reserve blocks are never refused here.
    if (!reserve && m_blockCount >= m_maxBlocks) return false;
    if (bytes <= sizeof(fObjectPoolBlock)) return false;
    // For example, 4096 bytes with 24-byte elements gives (4096 - 32) / 24 = 169 elements, leaving
    // 8 bytes unused.
    uint32_t capacity = (bytes - uint32_t(sizeof(fObjectPoolBlock))) / m_elementSize;
    if (capacity == 0) return false;
    if (m_elementTotal + capacity < m_elementTotal) return false;  // the count would wrap
    auto* block = static_cast<fObjectPoolBlock*>(m_allocator->Alloc(bytes));
    if (!block) return false;
#ifdef FE_SANITIZE
    // The pool reaches its blocks only through tagged links, which the leak
    // checker cannot follow; a block lives as long as its pool.
    __lsan_ignore_object(block);
#endif

    block->freeStack.Reset();
    block->next = nullptr;
    block->blockSize = bytes;
    block->capacity = capacity;
    block->freeCount = capacity;
    block->unused = 0;

    char* first = FirstElement(block);
    // Capacity is at least 1 here, so last is the final element's start, and the loop links each
    // element to the one after it.
    char* last = first + size_t(capacity - 1) * m_elementSize;
    for (char* e = first; e != last; e += m_elementSize) fLockFreeStack::SetNext(e, 0, e + m_elementSize);
    fLockFreeStack::SetNext(last, 0, nullptr);

    // Reserve elements go to the shared reserve stack and are never counted against their block.
    if (reserve) {
        m_reserveFree.Push(first, last);
        m_reserveBlocks.Push(block, kBlockLink);
    } else {
        block->freeStack.Push(first, last);
        m_blocks.Push(block, kBlockLink);
        ++m_blockCount;
    }
    m_elementTotal += capacity;
    return true;
}

void* fObjectPool::TakeFrom(fObjectPoolBlock* block) {
    // Callers pass only blocks whose freeCount is not 0, so the pop below yields an element; the
    // block becomes the first one tried by the next Alloc.
    m_current = block;
    ++m_inUse;
    --block->freeCount;
    return block->freeStack.Pop();
}

void* fObjectPool::Alloc() {
    if (void* e = m_reserveFree.Pop()) {
        ++m_inUse;
        return e;
    }
    if (m_current && m_current->freeCount != 0) return TakeFrom(m_current);

    // Nearly full blocks fill up first, so nearly empty ones can drain.
    fObjectPoolBlock* best = nullptr;
    for (auto* b = static_cast<fObjectPoolBlock*>(m_blocks.Top()); b; b = Next(b))
        if (b->freeCount != 0 && (!best || b->freeCount < best->freeCount)) best = b;
    if (best) return TakeFrom(best);

    // AddBlock pushed the new block last, so it is now the top of m_blocks.
    if (!AddBlock(m_blockBytes, false)) return nullptr;
    return TakeFrom(static_cast<fObjectPoolBlock*>(m_blocks.Top()));
}

// A linear scan of the list by address range, so its cost grows with the number of blocks.
fObjectPoolBlock* fObjectPool::FindBlock(const fLockFreeStack& list, const void* element) const {
    const char* p = static_cast<const char*>(element);
    for (auto* b = static_cast<fObjectPoolBlock*>(list.Top()); b; b = Next(b)) {
        const char* first = FirstElement(b);
        if (p >= first && p < first + size_t(b->capacity) * m_elementSize) return b;
    }
    return nullptr;
}

void fObjectPool::Free(void* element) {
    if (!element) return;
    // Reserve blocks are searched first, and their elements go back to the shared reserve stack
    // rather than to a per-block stack.
    if (FindBlock(m_reserveBlocks, element)) {
        m_reserveFree.Push(element);
        --m_inUse;
        return;
    }
    fObjectPoolBlock* block = FindBlock(m_blocks, element);
    if (!block) return;
    block->freeStack.Push(element);
    ++block->freeCount;
    --m_inUse;
    // The policy is consulted only when this block has just become completely free.
    if (block->freeCount == block->capacity) ReleaseIfPolicySays();
}

void fObjectPool::ReleaseIfPolicySays() {
    if (m_releasePolicy == kReleaseAtOnce) {
        ReleaseEmptyBlocks();
    } else if (m_releasePolicy == kReleaseBelowThreshold && m_elementTotal != 0) {
        // m_elementTotal includes reserve elements; for example, 3 in use out of 400 is 0.0075, so
        // a threshold of 0.01 releases every empty on-demand block.
        if (double(m_inUse) / double(m_elementTotal) < m_threshold) ReleaseEmptyBlocks();
    }
}

uint32_t fObjectPool::ReleaseEmptyBlocks() {
    // Rebuild the block list without its empty blocks (calls are serialised
    // by the owner, so nothing else walks the list meanwhile).
    auto* b = static_cast<fObjectPoolBlock*>(m_blocks.TakeAll());
    fObjectPoolBlock* keep = nullptr;
    uint32_t released = 0;
    while (b) {
        fObjectPoolBlock* next = b->next;
        // Reserve blocks are not on this list, so they are never freed here.
        if (b->freeCount == b->capacity) {
            // Clearing m_current stops Alloc from taking elements out of freed memory.
            if (b == m_current) m_current = nullptr;
            m_elementTotal -= b->capacity;
            --m_blockCount;
            m_allocator->Free(b);
            ++released;
        } else {
            // Kept blocks are chained in reverse through next.
            b->next = keep;
            keep = b;
        }
        b = next;
    }
    // Push the kept blocks back, restoring their order.
    while (keep) {
        fObjectPoolBlock* next = keep->next;
        m_blocks.Push(keep, kBlockLink);
        keep = next;
    }
    return released;
}

void fObjectPool::Clear() {
    fLockFreeStack* lists[2] = {&m_reserveBlocks, &m_blocks};
    for (fLockFreeStack* list : lists) {
        auto* b = static_cast<fObjectPoolBlock*>(list->TakeAll());
        while (b) {
            fObjectPoolBlock* next = b->next;
            m_allocator->Free(b);
            b = next;
        }
        list->Reset();
    }
    // The reserve free stack points into blocks that were just freed, so it is only reset and
    // never walked.
    m_reserveFree.Reset();
    m_current = nullptr;
    m_blockCount = 0;
    m_elementTotal = 0;
    m_inUse = 0;
}
