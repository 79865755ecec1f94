// fResFieldList: the texts a kind's report slots fill in, one per field
// index. It grows on demand up to its capacity.
#pragma once
#include <cstdint>
#include "core/str/fString.h"

class fResFieldList {
public:
    explicit fResFieldList(uint32_t capacity) : m_capacity(capacity) {}
    ~fResFieldList();
    fResFieldList(const fResFieldList&) = delete;
    fResFieldList& operator=(const fResFieldList&) = delete;

    // False when i is not below the capacity; otherwise the list has at
    // least i + 1 entries (new ones empty) and the answer is true. Storage
    // grows to the larger of the needed size and 1.5 times the old one.
    bool EnsureIndex(uint32_t i);
    // Removes entries [first, first + count) (clipped to the list), moving
    // the later ones down.
    void Erase(uint32_t first, uint32_t count);

    uint32_t GetCount() const { return m_count; }
    uint32_t GetCapacity() const { return m_capacity; }
    fString& operator[](uint32_t i) { return m_items[i]; }
    const fString& operator[](uint32_t i) const { return m_items[i]; }

private:
    fString* m_items = nullptr;
    uint32_t m_count = 0;
    uint32_t m_reserved = 0;
    uint32_t m_capacity;
};
