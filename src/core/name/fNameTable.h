// Interned, reference-counted names. Equal texts intern to the same 16-bit
// handle, so modules store and compare two bytes instead of strings.
//
// Each entry is one block of the table's handle heap: {u32 reference count,
// u16 next handle in the bucket chain, the text with its terminator}, n + 7
// bytes for a text of length n, rounded up to 16. A count of 0xFFFFFFFF pins
// the entry; 0 marks an entry being removed. The bucket array (u16 heads) is
// a block of the same heap.
//
// Interning, finding and unlinking run under the table's lock; AddRef and
// the count drop of Release use compare-exchange without it, so names can
// be copied and dropped on any thread.
#pragma once
#include <cstdint>
#include "core/sync/fCriticalSection.h"

class fHandleHeap;

class fNameTable {
public:
    static constexpr uint32_t kPinned = 0xFFFFFFFFu;

    // A handle heap of reserveBytes (alignment 16, 8-byte slots) and a zeroed
    // bucket array of max(bucketCount, 128) heads.
    fNameTable(uint32_t reserveBytes, uint32_t bucketCount, bool caseSensitive);
    ~fNameTable();  // frees every entry whatever its count
    fNameTable(const fNameTable&) = delete;
    fNameTable& operator=(const fNameTable&) = delete;

    bool IsUsable() const { return m_buckets != nullptr; }

    // djb2 of the text; A-Z folded to a-z first unless the table is case-sensitive.
    uint32_t Hash(const char* text) const;

    // The text's handle with one more reference (or pinned); 0 for an empty
    // text or when the heap is full. hash must come from this table's Hash.
    uint16_t Intern(const char* text, uint32_t hash, bool pin);
    // The handle of an entry with an equal text without adding a reference; 0 when none.
    uint16_t Find(const char* text, uint32_t hash);
    // count + 1 (or pinned) for a handle whose count is neither 0 nor pinned.
    void AddRef(uint16_t handle, bool pin);
    // Drops one reference; at 0 the entry is removed. Pinned entries and
    // handle 0 are left alone; a handle that names no entry, or whose count
    // is already 0, is reported and ignored.
    void Release(uint16_t handle);
    // The entry's text; "" for handle 0.
    const char* Text(uint16_t handle) const;

    uint32_t GetBucketCount() const { return m_bucketCount; }
    uint32_t GetRefCount(uint16_t handle) const;
    fHandleHeap* GetHeap() const { return m_heap; }

private:
    struct Entry;
    Entry* EntryOf(uint16_t handle) const;
    bool SameText(const char* a, const char* b) const;
    bool IsEntryHandle(uint16_t handle) const;

    fHandleHeap* m_heap = nullptr;
    fCriticalSection m_lock;
    uint16_t m_bucketHandle = 0;
    uint16_t* m_buckets = nullptr;
    uint32_t m_bucketCount;
    uint8_t m_caseSensitive;
};
