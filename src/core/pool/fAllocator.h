// The allocator interface through which the pools take their blocks (and the
// script host its memory). The virtual operations keep this order.
#pragma once
#include <cstdint>

class fHeap;

class fAllocator {
public:
    virtual ~fAllocator() = default;
    // True when the block belongs to this allocator.
    virtual bool Owns(const void* p) = 0;
    // At least size bytes, 16-byte aligned, or null.
    virtual void* Alloc(uint32_t size) = 0;
    // Resized block, possibly moved; a null pointer allocates. Null on
    // failure, with the old block unchanged.
    virtual void* Realloc(void* p, uint32_t size) = 0;
    // The same pointer when the block could be resized without moving, else null.
    virtual void* ResizeInPlace(void* p, uint32_t size) = 0;
    virtual void Free(void* p) = 0;
};

// The general allocation interface (MemAlloc and its kin) as an fAllocator.
class fDefaultAllocator : public fAllocator {
public:
    bool Owns(const void* p) override;
    void* Alloc(uint32_t size) override;
    void* Realloc(void* p, uint32_t size) override;
    void* ResizeInPlace(void* p, uint32_t size) override;
    void Free(void* p) override;
};

// One heap as an fAllocator: blocks 16-byte aligned, resizing may move them,
// no resizing in place. The caller serialises access to the heap (holds its
// lock) for as long as it uses the allocator.
class fHeapAllocator : public fAllocator {
public:
    explicit fHeapAllocator(fHeap* heap) : m_heap(heap) {}
    bool Owns(const void* p) override;
    void* Alloc(uint32_t size) override;
    void* Realloc(void* p, uint32_t size) override;
    void* ResizeInPlace(void* p, uint32_t size) override;
    void Free(void* p) override;
    fHeap* GetHeap() const { return m_heap; }

private:
    fHeap* m_heap;
};
