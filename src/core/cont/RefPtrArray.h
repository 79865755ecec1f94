// A counted array of pointers to reference-counted objects, shared by every
// layer that keeps per-slot objects alive (material tables among them).
#pragma once
#include <cstdint>

// An object that RefPtrArray can hold: a reference count, deleted through
// its virtual destructor when the count reaches 0.
class RefCountedObject {
public:
    RefCountedObject() = default;
    virtual ~RefCountedObject() = default;
    RefCountedObject(const RefCountedObject&) = delete;
    RefCountedObject& operator=(const RefCountedObject&) = delete;
    void AddRef() { ++m_refCount; }
    // One reference less; deletes the object at 0. True when it was deleted.
    bool Release();
    int32_t GetRefCount() const { return m_refCount; }

private:
    int32_t m_refCount = 1;
};

// A counted array of n object pointers, all null at first. The header word
// is ((n & 0x3FFF) << 16) | 1: the count in the high half, one reference.
struct RefPtrArray {
    uint32_t           header;
    RefCountedObject** items;

    // Null when out of memory.
    static RefPtrArray* Create(uint32_t n);
    static void Destroy(RefPtrArray* array);  // releases every element first
    uint32_t Count() const { return header >> 16; }
    // Releases every element and clears its slot.
    void ReleaseAll();
};
