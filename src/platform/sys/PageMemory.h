// Reserve/commit/decommit/release of page memory over mmap.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {
size_t PageSize();
void*  Reserve(size_t bytes);
bool   Commit(void* p, size_t bytes);
bool   Decommit(void* p, size_t bytes);
bool   Release(void* p, size_t bytes);
}  // namespace plat
