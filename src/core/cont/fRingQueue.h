// Chained ring queue of u32 entries. Pushing into a full ring either fails or
// chains a new ring 1.5 times as large; the reader drains the older rings
// first and frees each one it leaves.
#pragma once
#include <cstdint>

class fRingQueue {
public:
    struct Ring {
        uint32_t capacity;
        Ring* next;
        uint32_t endMark;     // where the writer left this ring when it filled
        uint32_t writeIndex;
        uint32_t unused;
        uint32_t readIndex;
        uint32_t entries[1];  // capacity entries
    };

    fRingQueue() = default;
    fRingQueue(const fRingQueue&) = delete;
    fRingQueue& operator=(const fRingQueue&) = delete;
    ~fRingQueue() { Free(); }

    // Zero counts; one ring for n entries (at least 1), both the write and
    // the read ring.
    bool Init(uint32_t n);
    // Stores the value; false when the ring is full and growing is not allowed.
    bool Push(uint32_t value, bool mayGrow);
    // Without growing, fails unless the write ring has room for two.
    bool PushPair(uint32_t a, uint32_t b, bool mayGrow);
    // Takes the oldest entry; false when the queue is empty.
    bool Pop(uint32_t* value);
    bool IsEmpty() const;
    void Free();

    // Entries waiting in the write ring, and in the older rings: their sum
    // is the number of entries the queue holds.
    uint32_t PendingCount() const { return m_pending; }
    uint32_t TotalCount() const { return m_total; }
    const Ring* WriteRing() const { return m_write; }

    // Capacity of a ring made for n entries: (((4n + 31) & ~7) - 24) / 4.
    static uint32_t RingCapacityFor(uint32_t n);

private:
    static Ring* MakeRing(uint32_t n);

    uint32_t m_pending = 0;
    uint32_t m_total = 0;
    uint32_t m_unused = 0;
    Ring* m_write = nullptr;
    Ring* m_read = nullptr;
};
