/*
 * Allocates and frees RefPtrArray storage through the kit allocator, with every element starting
 * null, and releases counted objects, deleting them at zero. The element count is always read from
 * the header, so creation and ReleaseAll agree on the size.
 */
#include "core/cont/RefPtrArray.h"

#include <cstring>

#include "core/mem/fMemory.h"

bool RefCountedObject::Release() {
    if (--m_refCount > 0) return false;
    delete this;
    return true;
}

RefPtrArray* RefPtrArray::Create(uint32_t n) {
    // The count is masked to 14 bits to fit the header: 0x4005 gives 5 slots.
    n &= 0x3FFF;
    return CreateElements(n, (n << 16) | 1);
}

RefPtrArray* RefPtrArray::CreateWithSecondSet(uint32_t n, bool shared) {
    n &= 0x3FFF;
    // A shared second set adds one element: n = 4 gives 5 elements, and 8 unshared.
    return CreateElements(shared ? n + 1 : 2 * n, (n << 16) | 1 | kSecondSet | (shared ? kSharedSecond : 0u));
}

RefPtrArray* RefPtrArray::CreateElements(uint32_t n, uint32_t header) {
    RefPtrArray* array = static_cast<RefPtrArray*>(MemAlloc(sizeof(RefPtrArray)));
    if (!array) return nullptr;
    array->header = header;
    array->items = nullptr;
    // Zero elements allocate nothing, and items stays null.
    if (n) {
        array->items = static_cast<RefCountedObject**>(MemAlloc(n * (uint32_t)sizeof(RefCountedObject*)));
        if (!array->items) {
            MemFree(array);
            return nullptr;
        }
        memset(array->items, 0, n * sizeof(RefCountedObject*));
    }
    return array;
}

void RefPtrArray::Destroy(RefPtrArray* array) {
    if (!array) return;
    array->ReleaseAll();
    MemFree(array->items);
    MemFree(array);
}

void RefPtrArray::ReleaseAll() {
    const uint32_t n = Count();
    for (uint32_t i = 0; i < n; ++i) {
        RefCountedObject* item = items[i];
        items[i] = nullptr;
        if (item) item->Release();
    }
}
