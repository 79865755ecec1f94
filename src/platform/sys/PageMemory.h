// Page memory over mmap: reserve address space, commit pages for use,
// decommit them again (contents dropped, access faults) and release ranges.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {
// The system page size (a power of two).
size_t PageSize();
// Reserves bytes of address space at an address of the system's choosing;
// nothing is accessible until committed. Null on failure.
void*  Reserve(size_t bytes);
// Makes whole pages readable and writable; newly committed pages read zero.
bool   Commit(void* p, size_t bytes);
// Drops the pages' contents and makes them inaccessible again.
bool   Decommit(void* p, size_t bytes);
// Gives a reserved range back to the system.
bool   Release(void* p, size_t bytes);
}  // namespace plat
