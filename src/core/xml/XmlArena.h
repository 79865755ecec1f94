// The node arena of a document.
#pragma once
#include <cstdint>

#include "core/pool/fAllocator.h"
#include "core/pool/fBlockPool.h"

// Pools of element and attribute nodes plus raw blocks for node arrays. It
// is reference counted: the document holds one reference and every node
// taken from it another, so it outlives the document while nodes exist.
class XmlArena {
public:
    static constexpr uint32_t kElementBlockBytes = 65536;
    static constexpr uint32_t kAttributeBlockBytes = 19264;
    static constexpr uint32_t kRawBlockUnit = 16384;

    // A new arena with one reference; null when out of memory.
    static XmlArena* Create();
    void AddRef() { ++m_refs; }
    void Release();
    uint32_t GetRefCount() const { return m_refs; }

    void* AllocElement();
    void FreeElement(void* node);
    void* AllocAttribute();
    void FreeAttribute(void* node);
    // Node arrays: taken from the top of the current raw block; freeing the
    // last allocation moves the top back, anything else waits for the arena.
    void* AllocRaw(uint32_t bytes);
    void FreeRaw(void* p);

private:
    XmlArena();
    ~XmlArena();

    struct RawBlock {
        RawBlock* next;
        uint32_t size;
    };

    fDefaultAllocator m_allocator;
    fBlockPool m_elements;
    fBlockPool m_attributes;
    RawBlock* m_blocks = nullptr;
    char* m_top = nullptr;
    void* m_last = nullptr;
    uint32_t m_free = 0;
    uint32_t m_refs = 1;
};
