/*
 * Interns 0-terminated texts as reference-counted entries in a handle heap. The entries are
 * chained from a bucket array that is itself a heap block, so a name is the 16-bit handle of its
 * entry. Intern and Find walk a chain under m_lock, while AddRef and the decrement in Release
 * change counts by compare-and-swap without it. The release that takes a count from 1 to 0 then
 * takes the lock, unlinks the entry and frees it. Handle 0 is the heap's head slot, never a block,
 * so it ends chains and stands for the empty name.
 */
#include "core/name/fNameTable.h"
#include <cstddef>
#include <cstring>
#include <new>
#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "core/name/fHandleHeap.h"
#include "core/str/fHash.h"
#include "core/str/fTextUtil.h"

struct fNameTable::Entry {
    uint32_t count;  // holders; kPinned = never released; 0 = being removed
    uint16_t next;   // next entry of the bucket chain, 0 at the end
    char text[2];    // the text as first interned, 0-terminated (n + 7 bytes in all)
};

fNameTable::fNameTable(uint32_t reserveBytes, uint32_t bucketCount, bool caseSensitive)
    : m_bucketCount(bucketCount < 128 ? 128 : (bucketCount > 65535 ? 65535 : bucketCount)),
      m_caseSensitive(caseSensitive ? 1 : 0) {
    // The entry size used by Intern relies on this: 6 header bytes plus the text and its 0 give
    // length + 7.
    static_assert(offsetof(Entry, text) == 6, "entry layout: count, next, text");
    void* mem = MemAlloc(sizeof(fHandleHeap));
    // Any failure here leaves m_buckets null, which makes Intern and Find return 0 and
    // IsEntryHandle false.
    if (!mem) return;
    m_heap = new (mem) fHandleHeap(reserveBytes, 16, nullptr, 0, nullptr);
    if (!m_heap->IsUsable()) return;
    // Two bytes per bucket, so 1024 buckets take a 2048-byte block.
    const uint16_t h = m_heap->Alloc(m_bucketCount * 2);
    if (h == fHandleHeap::kNoHandle) return;
    m_bucketHandle = h;
    m_buckets = static_cast<uint16_t*>(m_heap->Block(h));
    memset(m_buckets, 0, (size_t)m_bucketCount * 2);
}

fNameTable::~fNameTable() {
    if (m_buckets) {
        for (uint32_t b = 0; b < m_bucketCount; ++b) {
            // Every chained entry is freed, pinned or not.
            for (uint16_t h = m_buckets[b]; h;) {
                const uint16_t next = EntryOf(h)->next;
                m_heap->Free(h);
                h = next;
            }
        }
        m_heap->Free(m_bucketHandle);
    }
    if (m_heap) {
        m_heap->~fHandleHeap();
        MemFree(m_heap);
    }
}

fNameTable::Entry* fNameTable::EntryOf(uint16_t handle) const { return static_cast<Entry*>(m_heap->Block(handle)); }

bool fNameTable::IsEntryHandle(uint16_t handle) const {
    // Every heap block except the bucket array is an entry.
    return m_buckets && handle != m_bucketHandle && m_heap->IsBlock(handle);
}

// The hash given to Intern and Find must come from here, because Release recomputes the bucket
// from the stored text.
uint32_t fNameTable::Hash(const char* text) const { return m_caseSensitive ? HashString(text) : HashStringNoCase(text); }

bool fNameTable::SameText(const char* a, const char* b) const { return (m_caseSensitive ? strcmp(a, b) : StrICmp(a, b)) == 0; }

uint16_t fNameTable::Intern(const char* text, uint32_t hash, bool pin) {
    if (!text || !*text || !m_buckets) return 0;
    const size_t length = strlen(text);
    if (length > 0x7FFFFF00u) return 0;
    m_lock.Enter();
    uint16_t* head = &m_buckets[hash % m_bucketCount];
    // Ends as the chain's tail, where a new entry is appended.
    uint16_t last = 0;
    for (uint16_t h = *head; h; h = EntryOf(h)->next) {
        last = h;
        Entry* e = EntryOf(h);
        if (!SameText(e->text, text)) continue;
        uint32_t c = __atomic_load_n(&e->count, __ATOMIC_ACQUIRE);
        for (;;) {
            if (c == kPinned) {
                m_lock.Leave();
                return h;
            }
            if (c == 0) break;  // being removed by another thread: look further
            // A pin replaces any count with kPinned; otherwise the count gains one holder.
            if (__atomic_compare_exchange_n(&e->count, &c, pin ? kPinned : c + 1, false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE)) {
                m_lock.Leave();
                return h;
            }
        }
    }
    // Example: "abc" needs 3 + 7 = 10 bytes, which the heap's 16-byte alignment rounds to 16.
    const uint16_t h = m_heap->Alloc((uint32_t)length + 7);
    if (h == fHandleHeap::kNoHandle) {
        m_lock.Leave();
        return 0;
    }
    Entry* e = EntryOf(h);
    e->next = 0;
    memcpy(e->text, text, length + 1);
    // Stored last, with release order, after the text and link are in place.
    __atomic_store_n(&e->count, pin ? kPinned : 1u, __ATOMIC_RELEASE);
    if (last)
        EntryOf(last)->next = h;
    else
        *head = h;
    m_lock.Leave();
    return h;
}

uint16_t fNameTable::Find(const char* text, uint32_t hash) {
    if (!text || !*text || !m_buckets) return 0;
    m_lock.Enter();
    uint16_t found = 0;
    // Takes no reference, and can return an entry whose count has already dropped to 0 and waits
    // for removal.
    for (uint16_t h = m_buckets[hash % m_bucketCount]; h; h = EntryOf(h)->next) {
        if (SameText(EntryOf(h)->text, text)) {
            found = h;
            break;
        }
    }
    m_lock.Leave();
    return found;
}

void fNameTable::AddRef(uint16_t handle, bool pin) {
    if (handle == 0 || !IsEntryHandle(handle)) return;
    Entry* e = EntryOf(handle);
    uint32_t c = __atomic_load_n(&e->count, __ATOMIC_ACQUIRE);
    // Entries at 0, which are being removed, and pinned entries are left unchanged.
    while (c != 0 && c != kPinned &&
           !__atomic_compare_exchange_n(&e->count, &c, pin ? kPinned : c + 1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
    }
}

void fNameTable::Release(uint16_t handle) {
    if (handle == 0) return;
    if (!IsEntryHandle(handle)) {
        ReportMessage(kReportError, nullptr, TempFormat("Release of name handle %u, which names no entry", handle),
                      "fName", 0, __FILE__, __LINE__, "fNameTable::Release");
        return;
    }
    Entry* e = EntryOf(handle);
    uint32_t c = __atomic_load_n(&e->count, __ATOMIC_ACQUIRE);
    for (;;) {
        if (c == kPinned) return;
        if (c == 0) {
            // A further decrement would wrap to the pinned value.
            ReportMessage(kReportError, nullptr,
                          TempFormat("Release of name \"%s\" (handle %u), which holds no reference", e->text, handle),
                          "fName", 0, __FILE__, __LINE__, "fNameTable::Release");
            return;
        }
        if (__atomic_compare_exchange_n(&e->count, &c, c - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
    }
    // c still holds the value from before the exchange, so only the release that moved the count
    // from 1 to 0 goes on.
    if (c != 1) return;

    // The count is now 0: unlink the entry from its chain and free it.
    m_lock.Enter();
    // Only an entry still at 0 is unlinked.
    if (__atomic_load_n(&e->count, __ATOMIC_ACQUIRE) == 0) {
        uint16_t* link = &m_buckets[Hash(e->text) % m_bucketCount];
        while (*link && *link != handle) link = &EntryOf(*link)->next;
        if (*link == handle) {
            *link = e->next;
            m_heap->Free(handle);
        }
    }
    m_lock.Leave();
}

const char* fNameTable::Text(uint16_t handle) const {
    if (handle == 0 || !IsEntryHandle(handle)) return "";
    // The text lies inside the entry's heap block and is gone once the entry is freed.
    return EntryOf(handle)->text;
}

uint32_t fNameTable::GetRefCount(uint16_t handle) const {
    if (handle == 0 || !IsEntryHandle(handle)) return 0;
    // Raw value: kPinned for a pinned entry, 0 for one being removed.
    return __atomic_load_n(&EntryOf(handle)->count, __ATOMIC_ACQUIRE);
}
