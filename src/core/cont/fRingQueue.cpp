#include "core/cont/fRingQueue.h"
#include <cstddef>
#include "core/mem/fMemory.h"

uint32_t fRingQueue::RingCapacityFor(uint32_t n) {
    uint64_t bytes = ((uint64_t)n * 4 + 31) & ~7ull;
    return (uint32_t)((bytes - 24) / 4);
}

fRingQueue::Ring* fRingQueue::MakeRing(uint32_t n) {
    if (n > 0x3FFFFFF0u) return nullptr;
    // A ring for no entries would have capacity 0, and every index is taken
    // modulo the capacity: one entry is the least a ring is made for.
    if (n == 0) n = 1;
    uint32_t capacity = RingCapacityFor(n);
    uint64_t bytes = offsetof(Ring, entries) + (uint64_t)capacity * 4;
    if (bytes > 0xFFFFFFF0ull) return nullptr;
    Ring* r = static_cast<Ring*>(MemAllocAligned(16, (uint32_t)bytes, 0));
    if (!r) return nullptr;
    r->capacity = capacity;
    r->next = nullptr;
    r->endMark = 0;
    r->writeIndex = 0;
    r->unused = 0;
    r->readIndex = 0;
    return r;
}

bool fRingQueue::Init(uint32_t n) {
    Free();
    m_pending = m_total = 0;
    m_write = m_read = MakeRing(n);
    return m_write != nullptr;
}

bool fRingQueue::Push(uint32_t value, bool mayGrow) {
    if (!m_write) return false;
    Ring* r = m_write;
    uint32_t next = (r->writeIndex + 1) % r->capacity;
    if (next == r->readIndex) {
        if (!mayGrow) return false;
        Ring* grown = MakeRing((uint32_t)(((uint64_t)r->capacity * 3) / 2));
        if (!grown) return false;
        m_total += m_pending;
        m_pending = 0;
        r->endMark = r->writeIndex;
        r->next = grown;
        m_write = r = grown;
        next = 1;
    }
    r->entries[r->writeIndex] = value;
    r->writeIndex = next;
    ++m_pending;
    return true;
}

bool fRingQueue::PushPair(uint32_t a, uint32_t b, bool mayGrow) {
    if (!m_write) return false;
    if (!mayGrow) {
        const Ring* r = m_write;
        uint32_t used = (r->writeIndex + r->capacity - r->readIndex) % r->capacity;
        if (r->capacity - 1 - used < 2) return false;
    }
    return Push(a, mayGrow) && Push(b, mayGrow);
}

bool fRingQueue::Pop(uint32_t* value) {
    while (m_read) {
        Ring* r = m_read;
        uint32_t end = (r == m_write) ? r->writeIndex : r->endMark;
        if (r->readIndex != end) {
            *value = r->entries[r->readIndex];
            r->readIndex = (r->readIndex + 1) % r->capacity;
            // Older rings' entries are counted in the total, the write
            // ring's in the pending count: their sum is what still waits.
            if (r == m_write) --m_pending;
            else --m_total;
            return true;
        }
        if (r == m_write) return false;
        m_read = r->next;  // this ring is drained and the writer has moved on
        MemFree(r);
    }
    return false;
}

bool fRingQueue::IsEmpty() const {
    for (const Ring* r = m_read; r; r = r->next) {
        uint32_t end = (r == m_write) ? r->writeIndex : r->endMark;
        if (r->readIndex != end) return false;
        if (r == m_write) break;
    }
    return true;
}

void fRingQueue::Free() {
    for (Ring* r = m_read; r;) {
        Ring* next = r->next;
        MemFree(r);
        r = next;
    }
    m_read = m_write = nullptr;
}
