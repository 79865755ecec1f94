// The allocation entry points, the per-thread heap and tag stacks, the
// thread table, allocation tracking, the global operator new/delete and the
// memory system's start-up and shut-down hooks. They share this translation
// unit on purpose: every program that allocates references MemAlloc or
// operator new, so whatever links the core library links the hooks too.
#include "core/mem/fMemory.h"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include "core/mem/Ptr32.h"
#include "core/mem/fHeapPool.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemoryInternal.h"
#include "core/mem/fMemoryManager.h"
#include "core/mem/fThreadCache.h"
#include "core/sys/fFloatMode.h"
#include "platform/sys/CritSec.h"

#if defined(FE_SANITIZE)
#include <sys/mman.h>
#endif

fMemoryManager* g_memManager = nullptr;
fLockedHeap*    g_memDefaultHeap = nullptr;
uintptr_t       g_memDefaultLo = 0;
uintptr_t       g_memDefaultSpan = 0;

namespace {

constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
constexpr uint32_t kStackDepth = 64;
constexpr uint32_t kThreadTableSize = 32;
constexpr uint32_t kDefaultHeapReserve = 0x8C00000;  // 140 MiB
constexpr uint32_t kDefaultHeapFlags = 0x4000F;      // virtual; the low bits have no effect

struct MemThreadState {
    uint32_t     slot;
    uint32_t     heapDepth;
    fLockedHeap* heapStack[kStackDepth];
    uint32_t     tagDepth;
    uint32_t     tagStack[kStackDepth];
    fThreadCache cache;  // small blocks of the default heap
};
// Constant-initialised, so it is usable from the very first start-up code.
constinit thread_local MemThreadState t_mem = {kNoSlot, 0, {}, 0, {}, {}};

struct ThreadEntry {
    uint32_t id;      // 0 = free entry
    uint32_t word;    // supplied by the registering code
    uint32_t spare[5];
};
ThreadEntry g_threadTable[kThreadTableSize];
constinit plat::CritSec g_threadTableLock{2048};
std::atomic<uint32_t> g_threadIdCounter{0};

// A line each: every thread counts into its own slot on each heap block it
// allocates or frees.
struct alignas(64) SlotCounter {
    uint32_t depth;
    int32_t  net;
};
SlotCounter g_slotCounters[kThreadTableSize];

inline bool IsPow2OrZero(uint32_t x) { return (x & (x - 1)) == 0; }

// Entries with an owner carrying the registry flag are locked heaps; any
// other owner is a heap used without a lock.
enum class OwnerKind { None, Locked, Plain };
inline OwnerKind FindOwner(const void* p, fLockedHeap** locked, fHeap** plain) {
    fMemoryManager* m = g_memManager;
    if (!m) return OwnerKind::None;
    // Most blocks live in the default heap's first range, which no other
    // space's range can overlap: that answer needs no registry scan.
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (a - g_memDefaultLo < g_memDefaultSpan) {
        *locked = g_memDefaultHeap;
        return OwnerKind::Locked;
    }
    fMemorySpace* lockedOwner = nullptr;
    fMemorySpace* owner = m->FindHeap(p, &lockedOwner);
    if (!owner) return OwnerKind::None;
    if (lockedOwner) {
        *locked = static_cast<fLockedHeap*>(lockedOwner);
        return OwnerKind::Locked;
    }
    *plain = static_cast<fHeap*>(owner);
    return OwnerKind::Plain;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sanitizer build: the default heap's work goes to the C library's malloc so
// the sanitizers see every general allocation. Those blocks are recorded in
// a table of their own (address -> size), kept in mmap'ed memory the
// sanitizers do not track. MemFree, MemRealloc, MemResizeInPlace and
// MemBlockSize consult the table before touching a pointer that no heap
// owns, so a pointer from plain malloc, a stack address or a stale pointer
// is recognised as foreign without reading the memory around it (a header
// with a magic word would have to read before the pointer, which the
// sanitizer rightly reports for foreign blocks).
#if defined(FE_SANITIZE)
namespace {

struct SanEntry {
    uintptr_t key;      // 0 = empty
    uint32_t  size;     // usable size reported by MemBlockSize
    uint32_t  counted;  // bytes added to the thread slot counter
};

class SanBlockTable {
public:
    bool Insert(uintptr_t key, uint32_t size, uint32_t counted) {
        m_lock.Enter();
        if ((m_count + 1) * 4 > m_capacity * 3 && !Grow()) {
            m_lock.Leave();
            return false;
        }
        Put(key, size, counted);
        ++m_count;
        m_lock.Leave();
        return true;
    }
    bool Find(uintptr_t key, SanEntry* out) {
        m_lock.Enter();
        const size_t i = Index(key);
        const bool found = i != kNone;
        if (found) *out = m_table[i];
        m_lock.Leave();
        return found;
    }
    bool Erase(uintptr_t key, SanEntry* out) {
        m_lock.Enter();
        size_t i = Index(key);
        if (i == kNone) {
            m_lock.Leave();
            return false;
        }
        *out = m_table[i];
        // Backward-shift deletion keeps the probe sequences intact.
        const size_t mask = m_capacity - 1;
        size_t j = i;
        for (;;) {
            m_table[i].key = 0;
            for (;;) {
                j = (j + 1) & mask;
                if (m_table[j].key == 0) {
                    --m_count;
                    m_lock.Leave();
                    return true;
                }
                const size_t home = Hash(m_table[j].key) & mask;
                if (i <= j ? (home <= i || home > j) : (home <= i && home > j)) break;
            }
            m_table[i] = m_table[j];
            i = j;
        }
    }

private:
    static constexpr size_t kNone = ~size_t(0);
    static size_t Hash(uintptr_t k) { return (size_t)((k >> 4) * 0x9E3779B97F4A7C15ull >> 17); }
    size_t Index(uintptr_t key) const {
        if (!m_table) return kNone;
        const size_t mask = m_capacity - 1;
        for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
            if (m_table[i].key == key) return i;
            if (m_table[i].key == 0) return kNone;
        }
    }
    void Put(uintptr_t key, uint32_t size, uint32_t counted) {
        const size_t mask = m_capacity - 1;
        size_t i = Hash(key) & mask;
        while (m_table[i].key != 0) i = (i + 1) & mask;
        m_table[i] = SanEntry{key, size, counted};
    }
    bool Grow() {
        const size_t cap = m_capacity ? m_capacity * 2 : 4096;
        void* mem = mmap(nullptr, cap * sizeof(SanEntry), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED) return false;
        SanEntry* old = m_table;
        const size_t oldCap = m_capacity;
        m_table = static_cast<SanEntry*>(mem);
        m_capacity = cap;
        for (size_t i = 0; i < oldCap; ++i)
            if (old[i].key) Put(old[i].key, old[i].size, old[i].counted);
        if (old) munmap(old, oldCap * sizeof(SanEntry));
        return true;
    }

    plat::CritSec m_lock{2048};
    SanEntry* m_table = nullptr;
    size_t    m_capacity = 0;
    size_t    m_count = 0;
};

constinit SanBlockTable g_sanBlocks;

// What a heap block of this request would add to the slot counter: nothing
// for what the small pools would serve, else the payload and its header.
uint32_t SanCountedBytes(uint32_t alignment, uint32_t size, uint32_t flags) {
    if (alignment <= 16 && size <= 128 && !(flags & kMemFlagNoPool)) return 0;
    const uint32_t need = size < 16 ? 16 : (size + 7) & ~7u;
    return need + 16;
}

void* SanAlloc(uint32_t alignment, uint32_t size, uint32_t flags) {
    const uint32_t n = size ? size : 1;
    void* p = nullptr;
    if (alignment <= 16) {
        p = malloc(n);
    } else if (posix_memalign(&p, alignment, n) != 0) {
        p = nullptr;
    }
    if (!p) return nullptr;
    const uint32_t counted = SanCountedBytes(alignment, size, flags);
    if (!g_sanBlocks.Insert(reinterpret_cast<uintptr_t>(p), n, counted)) {
        free(p);
        return nullptr;
    }
    MemCountBytes((intptr_t)counted);
    return p;
}

bool SanFree(void* p) {
    SanEntry e;
    if (!g_sanBlocks.Erase(reinterpret_cast<uintptr_t>(p), &e)) return false;
    MemCountBytes(-(intptr_t)e.counted);
    free(p);
    return true;
}

}  // namespace
#endif

// ---------------------------------------------------------------------------
// Allocation

static inline void* AllocFromCurrentHeap(uint32_t alignment, uint32_t size, uint32_t flags) {
#if !defined(FE_SANITIZE)
    // Small blocks of the default heap come from the thread's cache.
    if (t_mem.heapDepth == 0 && alignment <= 16) {
        if (size <= fThreadCache::kMaxRequest) {
            if (!(flags & kMemFlagNoPool))
                if (void* p = t_mem.cache.Alloc(size)) return p;
        } else if (size <= fThreadCache::kMaxMediumRequest) {
            if (void* p = t_mem.cache.AllocMedium(size)) return p;
        }
    }
#endif
    fLockedHeap* heap = GetCurrentHeap();
    if (!heap) return nullptr;
#if defined(FE_SANITIZE)
    if (heap == g_memDefaultHeap) return SanAlloc(alignment < 16 ? 16 : alignment, size, flags);
#endif
    return heap->Alloc(alignment, size, flags);
}

void* MemAlloc(uint32_t size) { return AllocFromCurrentHeap(16, size, 0); }

void* MemAllocAligned(uint32_t alignment, uint32_t size, uint32_t flags) {
    if (!IsPow2OrZero(alignment)) return nullptr;
    return AllocFromCurrentHeap(alignment, size, flags);
}

void* MemAllocInArena(uint32_t size) {
    void* p = MemAllocAligned(16, size, 0);
    if (p && Ptr32<void>::Make(p).IsNull()) {
        MemFree(p);
        return nullptr;
    }
    return p;
}

void MemFree(void* p) {
    if (!p) return;
    fLockedHeap* locked = nullptr;
    fHeap* plain = nullptr;
    switch (FindOwner(p, &locked, &plain)) {
    case OwnerKind::Locked:
        if (locked->GetFlags() & kMemSpaceFreesIgnored) return;
        if (locked == fThreadCache::CachedHeap()) {
            const int idx = locked->Heap().PoolIndexOf(p);
            if (idx >= 0) {
                if (t_mem.cache.Free(p, (uint32_t)idx)) return;
            } else if (t_mem.cache.FreeMedium(p)) {
                return;
            }
        }
        locked->Free(p);
        return;
    case OwnerKind::Plain:
        if (!(plain->GetFlags() & kMemSpaceFreesIgnored)) plain->Free(p);
        return;
    case OwnerKind::None:
#if defined(FE_SANITIZE)
        SanFree(p);
#endif
        return;
    }
}

static void* ResizeBlock(void* p, uint32_t alignment, uint32_t size, uint32_t flags, bool mayMove) {
    if (!p || !IsPow2OrZero(alignment)) return nullptr;
    fLockedHeap* locked = nullptr;
    fHeap* plain = nullptr;
    switch (FindOwner(p, &locked, &plain)) {
    case OwnerKind::Locked:
        return locked->Realloc(p, alignment, size, mayMove, flags);
    case OwnerKind::Plain:
        return plain->Realloc(p, alignment, size, mayMove, flags);
    case OwnerKind::None:
        break;
    }
#if defined(FE_SANITIZE)
    SanEntry e;
    if (!g_sanBlocks.Find(reinterpret_cast<uintptr_t>(p), &e)) return nullptr;
    const uint32_t a = alignment < 16 ? 16 : alignment;
    const bool aligned = (reinterpret_cast<uintptr_t>(p) & (a - 1)) == 0;
    if (aligned && size <= e.size) return p;
    if (!mayMove) return nullptr;
    void* q = SanAlloc(a, size, flags);
    if (!q) return nullptr;
    memcpy(q, p, e.size < size ? e.size : size);
    SanFree(p);
    return q;
#else
    return nullptr;
#endif
}

void* MemRealloc(void* p, uint32_t alignment, uint32_t size, uint32_t flags) {
    return ResizeBlock(p, alignment, size, flags, true);
}

void* MemResizeInPlace(void* p, uint32_t alignment, uint32_t size, uint32_t flags) {
    return ResizeBlock(p, alignment, size, flags, false);
}

uint32_t MemBlockSize(const void* p) {
    if (!p) return 0;
    fLockedHeap* locked = nullptr;
    fHeap* plain = nullptr;
    switch (FindOwner(p, &locked, &plain)) {
    case OwnerKind::Locked:
        return locked->BlockSize(p);
    case OwnerKind::Plain:
        return plain->BlockSize(p);
    case OwnerKind::None:
        break;
    }
#if defined(FE_SANITIZE)
    SanEntry e;
    if (g_sanBlocks.Find(reinterpret_cast<uintptr_t>(p), &e)) return e.size;
#endif
    return 0;
}

void OperatorDelete(void* p) { MemFree(p); }

void MemGiveBackThreadCache() { t_mem.cache.GiveBack(); }
void MemCloseThreadCache() { t_mem.cache.CloseForGood(); }

// ---------------------------------------------------------------------------
// Heap and tag stacks

fLockedHeap* GetCurrentHeap() {
    const uint32_t d = t_mem.heapDepth;
    if (d) return t_mem.heapStack[d - 1];
    return g_memDefaultHeap;
}

void PushHeap(fLockedHeap* heap) {
    if (t_mem.heapDepth < kStackDepth) t_mem.heapStack[t_mem.heapDepth++] = heap;
}

void PopHeap() {
    if (t_mem.heapDepth) --t_mem.heapDepth;
}

void PushMemTag(uint32_t tag) {
    if (t_mem.tagDepth < kStackDepth) t_mem.tagStack[t_mem.tagDepth++] = tag;
}

void PopMemTag() {
    if (t_mem.tagDepth) --t_mem.tagDepth;
}

uint32_t GetHeapDepth() { return t_mem.heapDepth; }
uint32_t GetMemTagDepth() { return t_mem.tagDepth; }
uint32_t GetCurrentMemTag() { return t_mem.tagDepth ? t_mem.tagStack[t_mem.tagDepth - 1] : 0; }

// ---------------------------------------------------------------------------
// Tracking

void MemCountBytes(intptr_t delta) {
    const uint32_t slot = t_mem.slot;
    if (slot < kThreadTableSize)
        g_slotCounters[slot].net = (int32_t)((uint32_t)g_slotCounters[slot].net + (uint32_t)(int32_t)delta);
}

uint32_t MemTrackBegin() {
    const uint32_t slot = t_mem.slot;
    if (slot >= kThreadTableSize) return 0;
    SlotCounter& c = g_slotCounters[slot];
    if (c.depth == 0) c.net = 0;
    ++c.depth;
    return (uint32_t)c.net;
}

uint32_t MemTrackEnd(uint32_t start) {
    const uint32_t slot = t_mem.slot;
    if (slot >= kThreadTableSize) return 0;
    SlotCounter& c = g_slotCounters[slot];
    if (c.depth) --c.depth;
    return (uint32_t)c.net - start;
}

// ---------------------------------------------------------------------------
// Thread table

bool RegisterThread(uint32_t* outId, uint32_t* outSlot, uint32_t word) {
    // A fresh id: never 0 and never one that a table entry holds.
    uint32_t id;
    for (;;) {
        id = g_threadIdCounter.fetch_add(1, std::memory_order_relaxed) + 1;
        if (id == 0) continue;
        bool used = false;
        for (uint32_t i = 0; i < kThreadTableSize; ++i)
            if (__atomic_load_n(&g_threadTable[i].id, __ATOMIC_RELAXED) == id) used = true;
        if (!used) break;
    }
    uint32_t slot = kNoSlot;
    g_threadTableLock.Enter();
    // A thread that registers again gives up its old entry first.
    if (t_mem.slot < kThreadTableSize) {
        ThreadEntry& old = g_threadTable[t_mem.slot];
        old.word = 0;
        for (uint32_t& w : old.spare) w = 0;
        __atomic_store_n(&old.id, 0u, __ATOMIC_RELEASE);
    }
    for (uint32_t i = 0; i < kThreadTableSize; ++i) {
        if (g_threadTable[i].id != 0) continue;
        g_threadTable[i].word = word;
        __atomic_store_n(&g_threadTable[i].id, id, __ATOMIC_RELEASE);
        slot = i;
        break;
    }
    g_threadTableLock.Leave();
    if (slot == kNoSlot) id = kNoSlot;
    if (outId) *outId = id;
    if (outSlot) *outSlot = slot;
    t_mem.slot = slot;
    return slot != kNoSlot;
}

void UnregisterThread() {
    const uint32_t slot = t_mem.slot;
    if (slot >= kThreadTableSize) return;
    g_threadTableLock.Enter();
    ThreadEntry& e = g_threadTable[slot];
    e.word = 0;
    for (uint32_t& w : e.spare) w = 0;
    __atomic_store_n(&e.id, 0u, __ATOMIC_RELEASE);
    g_threadTableLock.Leave();
    t_mem.slot = kNoSlot;
}

uint32_t GetThreadSlot() { return t_mem.slot; }

uint32_t GetThreadIdOfSlot(uint32_t slot) {
    if (slot >= kThreadTableSize) return 0;
    return __atomic_load_n(&g_threadTable[slot].id, __ATOMIC_ACQUIRE);
}

// ---------------------------------------------------------------------------
// Start-up and shut-down
//
// The start-up runs from the executable's .preinit_array: the dynamic loader
// calls those entries before the initialisers of any shared library and
// before the program's own static constructors, so the default heap exists
// before the first global object (of this program or of a library it loads)
// can allocate. The start-up then registers the shut-down as an exit handler
// that belongs to no module (__cxa_atexit with a null module handle): the
// first exit handler registered, it runs last, after every static
// destructor (those are registered later, as their objects are constructed)
// and after the loader's finaliser, which runs the shared libraries' own
// destructors. (atexit would tie the handler to the executable, whose
// finaliser runs before the libraries'.) Nothing the program or a library
// frees at exit can therefore outlive the heaps.
//
// Allocations that come before the start-up or after the shut-down (none in
// a normal run) are served by the C library, and MemFree ignores them as
// blocks that no heap owns.

extern "C" int __cxa_atexit(void (*func)(void*), void* arg, void* moduleHandle);

namespace {
bool     g_memStarted = false;
uint32_t g_memRefCount = 0;
bool     g_floatModesDone = false;

void MemShutdownHook(void*) {
    if (g_memRefCount > 0 && --g_memRefCount == 0) MemSystemShutdown();
}

void MemStartupHook(int, char**, char**) {
    if (g_memStarted) __builtin_trap();  // started twice: the program is broken
    g_memStarted = true;
    if (g_memRefCount++ == 0) {
        MemSystemInit();
        CreateDefaultHeap(kDefaultHeapReserve, nullptr, kDefaultHeapFlags, 0);
    }
    __cxa_atexit(MemShutdownHook, nullptr, nullptr);
    if (!g_floatModesDone) {
        SetFloatingPointModes();
        g_floatModesDone = true;
    }
}

__attribute__((section(".preinit_array"), used)) void (*const g_memStartupEntry)(int, char**, char**) =
    MemStartupHook;
}  // namespace

// ---------------------------------------------------------------------------
// Global operator new and delete

namespace {
// Says which heap ran out and how full it was, so that a failure tells
// exhaustion (little free) from fragmentation (much free, no large block).
[[noreturn]] void OutOfMemory(size_t size) {
    fprintf(stderr, "Out of memory: %zu bytes could not be allocated.\n", size);
    if (fLockedHeap* heap = g_memManager ? GetCurrentHeap() : nullptr) {
        heap->Lock();
        const fHeap::Stats st = heap->Heap().GetStats();
        heap->Unlock();
        char name[48];
        if (heap == g_memDefaultHeap)
            snprintf(name, sizeof name, "the default heap");
        else
            snprintf(name, sizeof name, "the heap at %p", static_cast<void*>(heap));
        fprintf(stderr,
                "In %s: %zu bytes reserved in %u ranges, %zu bytes in use in %u blocks, largest free block %zu "
                "bytes.\n",
                name, st.reserved, heap->Heap().GetRangeCount(), st.bytesInUse, st.blockCount, st.largestFree);
    }
    abort();
}

inline void* NewBlock(size_t size, size_t alignment) {
    if (size > 0xFFFFFF00u || alignment > 0x80000000u) return nullptr;
    if (!g_memManager) {
        // Before start-up or after shut-down.
        void* p = nullptr;
        if (posix_memalign(&p, alignment < 16 ? 16 : alignment, size ? size : 1) != 0) return nullptr;
        return p;
    }
    return MemAllocAligned((uint32_t)alignment, (uint32_t)size, 0);
}
}  // namespace

void* operator new(size_t size) {
    void* p = NewBlock(size, 16);
    if (!p) OutOfMemory(size);
    return p;
}
void* operator new[](size_t size) {
    void* p = NewBlock(size, 16);
    if (!p) OutOfMemory(size);
    return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return NewBlock(size, 16); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return NewBlock(size, 16); }
void* operator new(size_t size, std::align_val_t al) {
    void* p = NewBlock(size, (size_t)al);
    if (!p) OutOfMemory(size);
    return p;
}
void* operator new[](size_t size, std::align_val_t al) {
    void* p = NewBlock(size, (size_t)al);
    if (!p) OutOfMemory(size);
    return p;
}
void* operator new(size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return NewBlock(size, (size_t)al);
}
void* operator new[](size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return NewBlock(size, (size_t)al);
}

void operator delete(void* p) noexcept { MemFree(p); }
void operator delete[](void* p) noexcept { MemFree(p); }
void operator delete(void* p, size_t) noexcept { MemFree(p); }
void operator delete[](void* p, size_t) noexcept { MemFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { MemFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemFree(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { MemFree(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { MemFree(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemFree(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemFree(p); }
