// Internal state shared by the memory system's own files.
#pragma once
#include <cstddef>
#include <cstdint>

class fMemoryManager;
class fLockedHeap;

// Set by MemSystemInit / CreateDefaultHeap, cleared by MemSystemShutdown.
extern fMemoryManager* g_memManager;
extern fLockedHeap*    g_memDefaultHeap;
// The default heap's first range (start, length); 0 when there is none.
extern uintptr_t       g_memDefaultLo;
extern uintptr_t       g_memDefaultSpan;

// Sanitizer build: heap-internal code reads and writes block headers that
// lie in poisoned (free) memory, so it is not instrumented; free blocks and
// pool elements are poisoned, allocated payloads unpoisoned.
// GCC says so with __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define FE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(FE_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define FE_HEAP_INTERNAL __attribute__((no_sanitize_address))
#define FE_POISON(p, n) ASAN_POISON_MEMORY_REGION(reinterpret_cast<const void*>(p), (size_t)(n))
#define FE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<const void*>(p), (size_t)(n))
// FE_UNPOISON for a range of any size: the shadow pages wholly inside it are
// given back to the system, which hands them out again zeroed (unpoisoned)
// when next touched, as the sanitizer does for the memory it unmaps itself;
// FE_UNPOISON would write every shadow byte, megabytes for a heap's reserve.
void MemUnpoisonRange(uintptr_t start, size_t n);
#define FE_UNPOISON_RANGE(p, n) MemUnpoisonRange((uintptr_t)(p), (size_t)(n))
#else
#define FE_HEAP_INTERNAL
#define FE_POISON(p, n) ((void)0)
#define FE_UNPOISON(p, n) ((void)0)
#define FE_UNPOISON_RANGE(p, n) ((void)0)
#endif
