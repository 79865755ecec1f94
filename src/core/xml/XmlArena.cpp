/*
 * Runs the reference-counted arena behind a document's nodes. Element and attribute nodes come
 * from two block pools, or from the heap one by one in the sanitizer build. Node arrays come from
 * a bump pointer over a chain of 16-byte-aligned raw blocks. Each node allocation adds a reference
 * and each node free drops one, so the last Release, whether by the document or by the last node,
 * destroys the pools and the raw chain.
 */
#include "core/mem/fMemory.h"
#include "core/xml/XmlArena.h"
#include "core/xml/XmlAttribute.h"
#include "core/xml/XmlElement.h"

#include <new>

XmlArena* XmlArena::Create() {
    void* mem = MemAlloc(sizeof(XmlArena));
    return mem ? new (mem) XmlArena() : nullptr;
}

XmlArena::XmlArena() {
    PoolInit(&m_elements, &m_allocator, sizeof(XmlElement), kElementBlockBytes);
    PoolInit(&m_attributes, &m_allocator, sizeof(XmlAttribute), kAttributeBlockBytes);
}

XmlArena::~XmlArena() {
    PoolClear(&m_elements);
    PoolClear(&m_attributes);
    while (m_blocks) {
        RawBlock* next = m_blocks->next;
        MemFree(m_blocks);
        m_blocks = next;
    }
}

void XmlArena::Release() {
    if (--m_refs != 0) return;
    this->~XmlArena();
    MemFree(this);
}

// In the sanitizer build nodes come from the heap one by one, so the
// sanitizer sees every use after free.
void* XmlArena::AllocElement() {
#ifdef FE_SANITIZE
    void* p = MemAlloc(sizeof(XmlElement));
#else
    void* p = PoolAlloc(&m_elements);
#endif
    // Only a successful allocation takes a reference, which keeps the count balanced with the
    // Release in FreeElement.
    if (p) AddRef();
    return p;
}

void XmlArena::FreeElement(void* node) {
#ifdef FE_SANITIZE
    MemFree(node);
#else
    PoolFree(&m_elements, node);
#endif
    Release();
}

void* XmlArena::AllocAttribute() {
#ifdef FE_SANITIZE
    void* p = MemAlloc(sizeof(XmlAttribute));
#else
    void* p = PoolAlloc(&m_attributes);
#endif
    if (p) AddRef();
    return p;
}

void XmlArena::FreeAttribute(void* node) {
#ifdef FE_SANITIZE
    MemFree(node);
#else
    PoolFree(&m_attributes, node);
#endif
    Release();
}

void* XmlArena::AllocRaw(uint32_t bytes) {
    if (bytes == 0 || bytes > 0x7FFF0000u) return nullptr;
    // Sizes are rounded up to a multiple of 16 so every array stays 16-byte aligned; for example,
    // 20 bytes take 32.
    uint32_t n = (bytes + 15u) & ~15u;
    if (n > m_free) {
        // When the current block's rest is too small, it is abandoned and a new block is started,
        // sized as header plus request rounded up to whole 16384-byte units; a 20000-byte request
        // gets a 32768-byte block.
        const uint32_t header = (sizeof(RawBlock) + 15u) & ~15u;
        uint64_t want = uint64_t(n) + header;
        uint64_t size = (want + kRawBlockUnit - 1) / kRawBlockUnit * kRawBlockUnit;
        if (size > 0xFFFF0000u) return nullptr;
        auto* block = static_cast<RawBlock*>(MemAllocAligned(16, uint32_t(size), 0));
        if (!block) return nullptr;
        block->next = m_blocks;
        block->size = uint32_t(size);
        m_blocks = block;
        m_top = reinterpret_cast<char*>(block) + header;
        m_free = uint32_t(size) - header;
        m_last = nullptr;
    }
    void* p = m_top;
    m_top += n;
    m_free -= n;
    m_last = p;
    return p;
}

void XmlArena::FreeRaw(void* p) {
    // Only the most recent allocation can be given back. Any other pointer, or a second FreeRaw,
    // is ignored until the arena dies.
    if (!p || p != m_last) return;
    uint32_t n = uint32_t(m_top - static_cast<char*>(p));
    m_top = static_cast<char*>(p);
    m_free += n;
    m_last = nullptr;
}
