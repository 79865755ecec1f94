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
// is ((n & 0x3FFF) << 16) | 1: the count in bits 16-29, one reference.
// Material tables may hold a second set of n (bit 30), or of one element
// shared by every slot (bits 30 and 31), right after the first n.
struct RefPtrArray {
    enum : uint32_t { kSecondSet = 1u << 30, kSharedSecond = 1u << 31 };

    uint32_t           header;
    RefCountedObject** items;

    // Null when out of memory.
    static RefPtrArray* Create(uint32_t n);
    // n slots and a second set (of n, or of one with shared set): 2n or
    // n + 1 elements, the header's set bits set.
    static RefPtrArray* CreateWithSecondSet(uint32_t n, bool shared);
    static void Destroy(RefPtrArray* array);  // releases every element first
    // Slots of one set.
    uint32_t SlotsPerSet() const { return (header >> 16) & 0x3FFF; }
    // Elements held: the first set and the second, when there is one.
    uint32_t Count() const {
        const uint32_t n = SlotsPerSet();
        if (!(header & kSecondSet)) return n;
        return n + ((header & kSharedSecond) ? 1u : n);
    }
    // Releases every element and clears its slot.
    void ReleaseAll();

private:
    static RefPtrArray* CreateElements(uint32_t n, uint32_t header);
};
