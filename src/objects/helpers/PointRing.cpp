/*
 * Stores drawn points in a growable circular buffer. Indices are logical and mapped through the
 * head, and growth or copying lays the points out again from slot 0 in order.
 */
#include "objects/helpers/PointRing.h"

#include "core/mem/fMemory.h"

PointRing::PointRing(const PointRing& o) {
    if (o.m_count == 0) return;
    m_data = static_cast<DrawnPoint*>(MemAllocAligned(16, o.m_count * (uint32_t)sizeof(DrawnPoint), 0));
    if (!m_data) return;
    for (uint32_t i = 0; i < o.m_count; ++i) m_data[i] = o[i];
    m_capacity = o.m_count;
    m_count = o.m_count;
}

PointRing::~PointRing() { MemFree(m_data); }

bool PointRing::PushBack(const DrawnPoint& p) {
    if (m_count == m_capacity) {
        // From 2^28 slots on, growth is refused and the ring stays unchanged.
        if (m_capacity >= 0x10000000u) return false;
        uint32_t grown = m_capacity + m_capacity / 2;
        // Example: capacity 0 grows to 1, then 2, 3, 4, 6, 9.
        uint32_t capacity = m_count + 1 > grown ? m_count + 1 : grown;
        DrawnPoint* fresh = static_cast<DrawnPoint*>(MemAllocAligned(16, capacity * (uint32_t)sizeof(DrawnPoint), 0));
        if (!fresh) return false;
        // Copying through operator[] unwraps the ring into logical order, so the head restarts at
        // 0.
        for (uint32_t i = 0; i < m_count; ++i) fresh[i] = (*this)[i];
        MemFree(m_data);
        m_data = fresh;
        m_capacity = capacity;
        m_head = 0;
    }
    m_data[Slot(m_count)] = p;
    ++m_count;
    return true;
}

void PointRing::EraseRange(uint32_t first, uint32_t last) {
    if (last > m_count) last = m_count;
    if (first >= last) return;
    const uint32_t n = last - first;
    const uint32_t before = first;
    const uint32_t after = m_count - last;
    // Example: in a 10-point ring, erasing [0, 3) moves nothing and sets the head 3 slots on;
    // erasing [7, 9) moves point 9 down to 7.
    if (before <= after) {
        // Move the front side up over the range, back to front.
        for (uint32_t i = before; i-- > 0;) (*this)[i + n] = (*this)[i];
        // Slot(n) is taken from the old head, the slot of the new front point.
        m_head = Slot(n);
    } else {
        // Move the back side down over the range, front to back.
        for (uint32_t i = 0; i < after; ++i) (*this)[first + i] = (*this)[last + i];
    }
    m_count -= n;
}
