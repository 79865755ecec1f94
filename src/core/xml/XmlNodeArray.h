// The node arrays of XmlNodeList and XmlAttributeList. Internal to the
// xml module's files.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/mem/fMemory.h"
#include "core/xml/XmlArena.h"

namespace XmlNodeArray {

// Node arrays: from the arena when there is one, else from the heap. They
// grow to twice their capacity (at least 4 entries) by a new block and a copy.
inline void* ArrayAlloc(XmlArena* arena, uint32_t bytes) { return arena ? arena->AllocRaw(bytes) : MemAlloc(bytes); }

inline void ArrayFree(XmlArena* arena, void* p) {
    if (!p) return;
    if (arena) arena->FreeRaw(p);
    else MemFree(p);
}

template <class T>
bool GrowArray(XmlArena* arena, T**& items, uint32_t count, uint32_t& capacity, uint32_t needed) {
    if (needed <= capacity) return true;
    uint64_t grown = capacity ? uint64_t(capacity) * 2 : 4;
    while (grown < needed) grown *= 2;
    if (grown * sizeof(T*) > 0x7FFF0000u) return false;
    auto** fresh = static_cast<T**>(ArrayAlloc(arena, uint32_t(grown * sizeof(T*))));
    if (!fresh) return false;
    if (count) std::memcpy(fresh, items, count * sizeof(T*));
    ArrayFree(arena, items);
    items = fresh;
    capacity = uint32_t(grown);
    return true;
}

}  // namespace XmlNodeArray
