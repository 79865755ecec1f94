// Program entry.
#include "core/mem/fMemory.h"

int main() {
    void* p = MemAlloc(64);
    MemFree(p);
    return 0;
}
