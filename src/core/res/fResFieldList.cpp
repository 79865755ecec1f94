/*
 * Keeps a growable array of strings in raw memory, constructing and destroying each element by
 * hand, within a fixed capacity.
 */
#include "core/res/fResFieldList.h"

#include <new>
#include <utility>

#include "core/mem/fMemory.h"

fResFieldList::~fResFieldList() {
    for (uint32_t i = 0; i < m_count; ++i) m_items[i].~fString();
    MemFree(m_items);
}

bool fResFieldList::EnsureIndex(uint32_t i) {
    if (i >= m_capacity) return false;
    if (i < m_count) return true;
    const uint32_t needed = i + 1;
    if (needed > m_reserved) {
        // Grows by half in 64 bits so the sum cannot overflow; e.g. reserved 4, index 9: grown 6,
        // raised to needed 10, then clipped to the capacity.
        uint64_t grown = (uint64_t)m_reserved + m_reserved / 2;
        if (grown < needed) grown = needed;
        if (grown > m_capacity) grown = m_capacity;
        auto* items = static_cast<fString*>(MemAlloc((uint32_t)(grown * sizeof(fString))));
        if (!items) return false;
        // Each element is moved into the new block and its old copy destroyed before the old block
        // is freed.
        for (uint32_t k = 0; k < m_count; ++k) {
            new (&items[k]) fString(std::move(m_items[k]));
            m_items[k].~fString();
        }
        MemFree(m_items);
        m_items = items;
        m_reserved = (uint32_t)grown;
    }
    for (; m_count < needed; ++m_count) new (&m_items[m_count]) fString();
    return true;
}

void fResFieldList::Erase(uint32_t first, uint32_t count) {
    if (first >= m_count) return;
    if (count > m_count - first) count = m_count - first;
    for (uint32_t k = first; k + count < m_count; ++k) m_items[k] = std::move(m_items[k + count]);
    for (uint32_t k = m_count - count; k < m_count; ++k) m_items[k].~fString();
    m_count -= count;
}
