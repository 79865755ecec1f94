// A growable ring (double-ended queue) of drawn pointer samples. Logical
// point i lives in slot head + i, wrapped at the capacity. Storage is 16-byte
// aligned from the kit allocator; a failed allocation leaves the ring as it
// was and is reported by the result.
#pragma once
#include <cstdint>

struct DrawnPoint {
    float x, y;
    float t;  // time since the oldest kept point
};

class PointRing {
public:
    PointRing() = default;
    // Allocates exactly Count() slots and lays the points out from slot 0
    // (an empty ring allocates nothing; a failed allocation gives an empty ring).
    PointRing(const PointRing& o);
    PointRing& operator=(const PointRing&) = delete;
    ~PointRing();

    uint32_t Count() const { return m_count; }
    uint32_t Capacity() const { return m_capacity; }
    uint32_t Head() const { return m_head; }
    bool IsEmpty() const { return m_count == 0; }

    DrawnPoint& operator[](uint32_t i) { return m_data[Slot(i)]; }
    const DrawnPoint& operator[](uint32_t i) const { return m_data[Slot(i)]; }
    DrawnPoint& Back() { return (*this)[m_count - 1]; }
    const DrawnPoint& Back() const { return (*this)[m_count - 1]; }

    // Appends at the back; when full the storage grows to the larger of
    // count + 1 and capacity + capacity / 2, points copied from slot 0.
    bool PushBack(const DrawnPoint& p);
    // Removes logical points [first, last): from the front only the head
    // moves; otherwise the shorter side of the range is moved over it.
    void EraseRange(uint32_t first, uint32_t last);
    void PopFront(uint32_t n) { EraseRange(0, n); }
    // Removes every point; the storage stays.
    void Clear() {
        m_head = 0;
        m_count = 0;
    }

private:
    uint32_t Slot(uint32_t i) const {
        uint32_t s = m_head + i;
        return s >= m_capacity ? s - m_capacity : s;
    }

    DrawnPoint* m_data = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_head = 0;
    uint32_t m_count = 0;
};
