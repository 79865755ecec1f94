// Message blocks, payload holders, the manager and the tick.
#include "game/sync/StateSync.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Sizes below 4 cannot hold the size word. calloc zeroes every byte, and then the first four bytes
// get the total size in host byte order.
StateSyncBlock* StateSyncBlock::Create(uint32_t totalSize) {
    if (totalSize < 4) return nullptr;
    void* p = std::calloc(1, totalSize);
    if (!p) return nullptr;
    std::memcpy(p, &totalSize, 4);
    return static_cast<StateSyncBlock*>(p);
}

void StateSyncBlock::Free(StateSyncBlock* block) { std::free(block); }

uint32_t StateSyncBlock::GetSize() const {
    uint32_t size;
    std::memcpy(&size, Bytes(), 4);
    return size;
}

uint32_t StateSyncBlock::ReadWord(uint32_t offset) const {
    uint32_t v = 0;
    // The 64-bit sum keeps an offset near 0xFFFFFFFF from wrapping. In a 44-byte block, offset 40
    // reads a word and offset 41 gives 0.
    if ((uint64_t)offset + 4 <= GetSize()) std::memcpy(&v, Bytes() + offset, 4);
    return v;
}

uint8_t StateSyncBlock::ReadByte(uint32_t offset) const { return offset < GetSize() ? Bytes()[offset] : 0; }

bool StateSyncBlock::WriteWord(uint32_t offset, uint32_t value) {
    // Refuses offset 0, which holds the size word, and any word that would run past the end of the
    // block.
    if (offset == 0 || (uint64_t)offset + 4 > GetSize()) return false;
    std::memcpy(Bytes() + offset, &value, 4);
    return true;
}

bool StateSyncBlock::WriteByte(uint32_t offset, uint8_t value) {
    // Bytes 0 to 3 form the size word, so byte writes there are refused.
    if (offset < 4 || offset >= GetSize()) return false;
    Bytes()[offset] = value;
    return true;
}

StateSyncRef* StateSyncRef::Create(const uint8_t* data, uint32_t size, uint32_t version) {
    StateSyncRef* ref = new (std::nothrow) StateSyncRef;
    if (!ref) return nullptr;
    // With size 0 no buffer is allocated and m_data stays null. With null data the buffer is
    // zero-filled instead of copied.
    if (size > 0) {
        ref->m_data = static_cast<uint8_t*>(std::malloc(size));
        if (!ref->m_data) {
            delete ref;
            return nullptr;
        }
        if (data) std::memcpy(ref->m_data, data, size);
        else std::memset(ref->m_data, 0, size);
    }
    ref->m_size = size;
    ref->m_version = version;
    return ref;
}

StateSyncRef::~StateSyncRef() { std::free(m_data); }

void StateSyncRef::Release() {
    // The last Release deletes the holder, so the pointer must not be used once the count reaches
    // zero.
    if (m_refCount > 0 && --m_refCount == 0) delete this;
}

bool StateSyncManager::Register(uint32_t index) {
    if (m_shutDown || index >= kMaxIndex) return false;
    // Each index is one bit of a 32-bit mask, so index 5 sets 0x20.
    m_registered |= 1u << index;
    return true;
}

void StateSyncManager::Unregister(uint32_t index) {
    if (index < kMaxIndex) m_registered &= ~(1u << index);
}

void StateSyncManager::Shutdown() {
    m_registered = 0;
    m_shutDown = true;
}

void StateSync::TickAll(const std::vector<StateSyncSource*>& sources) {
    for (StateSyncSource* s : sources)
        if (s) s->Tick();
}
