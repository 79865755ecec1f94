// A running position over one loaded landscape block. Every array, gap and
// skip is taken through it and fails once the block's bytes are used up, so
// a fix-up never reads or writes past its block.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/mem/Ptr32.h"

class frLandscapeCursor {
public:
    frLandscapeCursor(uint8_t* base, uint32_t size) : m_base(base), m_size(size) {}

    // Steps over `bytes`; false when they pass the end.
    bool Skip(uint64_t bytes) {
        if (m_at > m_size || bytes > m_size - m_at) return false;
        m_at += bytes;
        return true;
    }
    bool Gap() { return Skip(4); }
    bool AlignTo(uint64_t alignment) {
        const uint64_t to = (m_at + alignment - 1) & ~(alignment - 1);
        return to <= m_size ? (m_at = to, true) : false;
    }
    // Takes `count` records of T at the position and points *field at them
    // (null for none); false when they pass the end.
    template <class T>
    bool Take(uint64_t count, Ptr32<T>* field) {
        T* at = reinterpret_cast<T*>(m_base + m_at);
        if (!Skip(count * sizeof(T))) return false;
        *field = count ? Ptr32<T>::Make(at) : Ptr32<T>::Null();
        return true;
    }
    // The same for records whose size is not sizeof(T).
    template <class T>
    bool TakeSized(uint64_t count, uint32_t recordSize, Ptr32<T>* field) {
        T* at = reinterpret_cast<T*>(m_base + m_at);
        if (!Skip(count * recordSize)) return false;
        *field = count ? Ptr32<T>::Make(at) : Ptr32<T>::Null();
        return true;
    }

    uint8_t* Here() const { return m_base + m_at; }
    uint64_t Offset() const { return m_at; }
    uint32_t Remaining() const { return m_at < m_size ? uint32_t(m_size - m_at) : 0; }

private:
    uint8_t* m_base;
    uint64_t m_size;
    uint64_t m_at = 0;
};
