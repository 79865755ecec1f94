// Growable arrays on the kit allocator.
//
// fArray<T> (full form): capacity, minimum capacity, count, storage. Erasing
// shrinks the storage once it falls below half full, never below the minimum.
// fShortArray<T> (short form): capacity, count, storage; never shrinks.
//
// Growth: when count + n exceeds the capacity it becomes
// max(count + n, capacity + capacity / 2), first by resizing the block in
// place (MemResizeInPlace), else by a new block. Elements are relocated by
// plain byte copies, so T must be relocatable: trivially copyable types, the
// reference-counted strings (moving their one pointer neither loses nor
// doubles a reference), or a type that specialises fIsRelocatable.
// Allocation failure leaves the array unchanged and is reported by the
// result (false or null).
#pragma once
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include "core/mem/fMemory.h"
#include "core/str/fString.h"

template <class T> struct fIsRelocatable : std::bool_constant<std::is_trivially_copyable_v<T>> {};
template <> struct fIsRelocatable<fString> : std::true_type {};
template <> struct fIsRelocatable<fWString> : std::true_type {};

template <class T, bool kFullForm>
class fArrayImpl {
    static_assert(fIsRelocatable<T>::value, "fArray elements must be relocatable by byte copies");
    static constexpr bool kTrivial = std::is_trivially_copyable_v<T>;

    // The short form has no minimum-capacity field.
    struct Empty {};
    struct MinField { uint32_t minimum = 0; };

public:
    fArrayImpl() = default;
    fArrayImpl(const fArrayImpl& o) { CopyFrom(o); }
    fArrayImpl(fArrayImpl&& o) noexcept
        : m_capacity(o.m_capacity), m_min(o.m_min), m_count(o.m_count), m_data(o.m_data) {
        o.m_capacity = o.m_count = 0;
        o.m_data = nullptr;
    }
    fArrayImpl& operator=(const fArrayImpl& o) {
        if (this != &o) {
            Free();
            CopyFrom(o);
        }
        return *this;
    }
    fArrayImpl& operator=(fArrayImpl&& o) noexcept {
        if (this != &o) {
            Free();
            m_capacity = o.m_capacity;
            m_min = o.m_min;
            m_count = o.m_count;
            m_data = o.m_data;
            o.m_capacity = o.m_count = 0;
            o.m_data = nullptr;
        }
        return *this;
    }
    ~fArrayImpl() { Free(); }

    uint32_t Count() const { return m_count; }
    uint32_t Capacity() const { return m_capacity; }
    bool IsEmpty() const { return m_count == 0; }
    T* Data() { return m_data; }
    const T* Data() const { return m_data; }
    T& operator[](uint32_t i) { return m_data[i]; }
    const T& operator[](uint32_t i) const { return m_data[i]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_count; }

    uint32_t MinCapacity() const requires kFullForm { return m_min.minimum; }
    void SetMinCapacity(uint32_t n) requires kFullForm { m_min.minimum = n; }

    // Makes room for n elements before index i (filled with zero values) and
    // returns v, re-based when it pointed into the array; the caller then
    // fills the n slots from it. Null (array unchanged) when out of memory.
    T* InsertAt(uint32_t i, uint32_t n, const T* v) {
        if (i > m_count) i = m_count;
        if (n == 0) return const_cast<T*>(v);
        uint64_t needed = (uint64_t)m_count + n;
        if (needed > 0xFFFFFFFFull) return nullptr;
        // Remember where the value source lies in the current storage.
        int64_t vIndex = -1;
        if (v && m_data && v >= m_data && v < m_data + m_count) vIndex = v - m_data;
        if (needed > m_capacity) {
            uint64_t grown = (uint64_t)m_capacity + m_capacity / 2;
            uint64_t cap = needed > grown ? needed : grown;
            if (cap * sizeof(T) > 0xFFFFFFF0ull) cap = needed;
            if (cap * sizeof(T) > 0xFFFFFFF0ull) return nullptr;
            uint32_t bytes = (uint32_t)(cap * sizeof(T));
            if (m_data && MemResizeInPlace(m_data, 16, bytes, 0)) {
                m_capacity = (uint32_t)cap;
            } else {
                T* fresh = static_cast<T*>(MemAllocAligned(16, bytes, 0));
                if (!fresh) return nullptr;
                if (m_data) {
                    // Elements before i keep their place; the rest move up by n.
                    memcpy((void*)fresh, (const void*)m_data, (size_t)i * sizeof(T));
                    memcpy((void*)(fresh + i + n), (const void*)(m_data + i), (size_t)(m_count - i) * sizeof(T));
                    MemFree(m_data);
                }
                m_data = fresh;
                m_capacity = (uint32_t)cap;
                ZeroFill(i, n);
                m_count += n;
                if (vIndex >= 0) v = m_data + vIndex + (vIndex >= i ? n : 0);
                return const_cast<T*>(v);
            }
        }
        memmove((void*)(m_data + i + n), (const void*)(m_data + i), (size_t)(m_count - i) * sizeof(T));
        ZeroFill(i, n);
        m_count += n;
        if (vIndex >= 0) v = m_data + vIndex + (vIndex >= i ? n : 0);
        return const_cast<T*>(v);
    }

    // Inserts n copies of value at index i (value may be an element of this array).
    bool InsertRange(uint32_t i, uint32_t n, const T& value) {
        if (i > m_count) i = m_count;
        uint32_t before = m_count;
        const T* src = InsertAt(i, n, &value);
        if (m_count == before) return n == 0;
        for (uint32_t k = 0; k < n; ++k) m_data[i + k] = *src;
        return true;
    }
    bool Insert(uint32_t i, const T& value) { return InsertRange(i, 1, value); }
    bool PushBack(const T& value) { return InsertRange(m_count, 1, value); }
    // Appends n zero values; returns the first of them or null.
    T* AppendZeroed(uint32_t n) {
        uint32_t before = m_count;
        InsertAt(m_count, n, nullptr);
        return m_count == before + n ? m_data + before : nullptr;
    }

    // Erases [first, last); the full form may then shrink the storage.
    // Returns the position of first in the (possibly new) storage.
    T* EraseRange(uint32_t first, uint32_t last) {
        T* at = EraseRangeNoShrink(first, last);
        if constexpr (kFullForm) {
            if (first < last && m_count < m_capacity / 2) {
                uint32_t half = m_capacity / 2;
                uint32_t grow = m_count + m_count / 2;
                uint32_t cap = half < grow ? half : grow;
                if (cap < m_min.minimum) cap = m_min.minimum;
                if (cap < m_capacity) {
                    uint32_t index = (uint32_t)(at - m_data);
                    SetCapacity(cap);
                    at = m_data + index;
                }
            }
        }
        return at;
    }

    T* EraseRangeNoShrink(uint32_t first, uint32_t last) {
        if (last > m_count) last = m_count;
        if (first >= last) return m_data + (first < m_count ? first : m_count);
        Destroy(first, last);
        memmove((void*)(m_data + first), (const void*)(m_data + last), (size_t)(m_count - last) * sizeof(T));
        m_count -= last - first;
        return m_data + first;
    }

    T* Erase(uint32_t i) { return EraseRange(i, i + 1); }
    void PopBack() { if (m_count) EraseRange(m_count - 1, m_count); }
    void Clear() { EraseRange(0, m_count); }

    // Below the count: erase the tail; above it: append zero values.
    bool Resize(uint32_t n) {
        if (n < m_count) {
            EraseRange(n, m_count);
            return true;
        }
        if (n > m_count) return AppendZeroed(n - m_count) != nullptr;
        return true;
    }

    // Capacity of at least n.
    bool Reserve(uint32_t n) { return n <= m_capacity || SetCapacity(n); }

    // n = 0 frees the storage; otherwise resizes in place when the heap
    // allows, else moves the elements to new storage of n elements.
    bool SetCapacity(uint32_t n) {
        if (n == 0) {
            Free();
            return true;
        }
        if ((uint64_t)n * sizeof(T) > 0xFFFFFFF0ull) return false;
        if (n < m_count) {
            Destroy(n, m_count);
            m_count = n;
        }
        uint32_t bytes = (uint32_t)(n * sizeof(T));
        if (m_data && MemResizeInPlace(m_data, 16, bytes, 0)) {
            m_capacity = n;
            return true;
        }
        T* fresh = static_cast<T*>(MemAllocAligned(16, bytes, 0));
        if (!fresh) return false;
        if (m_data) {
            memcpy((void*)fresh, (const void*)m_data, (size_t)m_count * sizeof(T));
            MemFree(m_data);
        }
        m_data = fresh;
        m_capacity = n;
        return true;
    }

    // Releases every element and frees the storage.
    void Free() {
        Destroy(0, m_count);
        MemFree(m_data);
        m_data = nullptr;
        m_capacity = m_count = 0;
    }

private:
    void ZeroFill(uint32_t i, uint32_t n) {
        if constexpr (kTrivial)
            memset((void*)(m_data + i), 0, (size_t)n * sizeof(T));
        else
            for (uint32_t k = 0; k < n; ++k) new (m_data + i + k) T();
    }
    void Destroy(uint32_t first, uint32_t last) {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (uint32_t k = first; k < last; ++k) m_data[k].~T();
    }
    void CopyFrom(const fArrayImpl& o) {
        m_min = o.m_min;
        if (o.m_count == 0 || !SetCapacity(o.m_count)) return;
        if constexpr (kTrivial)
            memcpy((void*)m_data, (const void*)o.m_data, (size_t)o.m_count * sizeof(T));
        else
            for (uint32_t k = 0; k < o.m_count; ++k) new (m_data + k) T(o.m_data[k]);
        m_count = o.m_count;
    }

    uint32_t m_capacity = 0;
    [[no_unique_address]] std::conditional_t<kFullForm, MinField, Empty> m_min;
    uint32_t m_count = 0;
    T* m_data = nullptr;
};

template <class T> using fArray = fArrayImpl<T, true>;
template <class T> using fShortArray = fArrayImpl<T, false>;

// Instances that other modules name.
using PtrArray = fArray<void*>;
using ByteArray = fArray<uint8_t>;
using FloatArray = fArray<float>;
using RefArray = fArray<fString>;
using U32Array = fShortArray<uint32_t>;
using U16Array = fShortArray<uint16_t>;
