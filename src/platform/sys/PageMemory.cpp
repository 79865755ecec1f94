/*
 * Reserves address space as PROT_NONE with MAP_NORESERVE and commits by granting read-write
 * access. Decommitting first discards the pages with MADV_DONTNEED, so private anonymous pages
 * read zero when committed again.
 */
#include "platform/sys/PageMemory.h"
#include <sys/mman.h>
#include <unistd.h>

namespace plat {
size_t PageSize() {
    static const size_t size = (size_t)sysconf(_SC_PAGESIZE);
    return size;
}
void* Reserve(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
bool Commit(void* p, size_t bytes) { return mprotect(p, bytes, PROT_READ | PROT_WRITE) == 0; }
bool Decommit(void* p, size_t bytes) {
    return madvise(p, bytes, MADV_DONTNEED) == 0 && mprotect(p, bytes, PROT_NONE) == 0;
}
bool Release(void* p, size_t bytes) { return munmap(p, bytes) == 0; }
}  // namespace plat
