#include "render/f3dx/f3dxEffectFile.h"

#include <cstring>
#include <new>

#include "render/f3d/f3dDevice.h"
#include "core/cont/NextPrime.h"
#include "core/mem/fMemory.h"

f3dxEffectSet* f3dxEffectFile::Create(f3dDevice* device, uint32_t dataSize) {
    if (!device) return nullptr;
    const uint32_t buckets = NextPrime(4096);
    void* mem = MemAlloc(sizeof(f3dxEffectSet));
    auto* data = static_cast<uint8_t*>(MemAlloc(dataSize));
    auto* table = static_cast<void**>(MemAlloc(buckets * sizeof(void*)));
    if (!mem || !data || !table) {
        MemFree(mem);
        MemFree(data);
        MemFree(table);
        return nullptr;
    }
    std::memset(data, 0, dataSize);
    std::memset(table, 0, buckets * sizeof(void*));
    auto* set = new (mem) f3dxEffectSet;
    set->m_device = device;
    set->m_data = data;
    set->m_dataSize = dataSize;
    set->m_buckets = table;
    set->m_bucketCount = buckets;
    device->AddRef();
    return set;
}

void f3dxEffectSet::ReleaseEntries() {
    // Effect files register nothing in this device layer.
    for (uint32_t i = 0; i < m_bucketCount; ++i) m_buckets[i] = nullptr;
    m_entryCount = 0;
}

f3dxEffectSet::~f3dxEffectSet() {
    MemFree(m_buckets);
    MemFree(m_data);
    if (m_device) m_device->Release();
}

void f3dxEffectSet::Release() {
    if (m_refs == 0 || --m_refs != 0) return;
    ReleaseEntries();
    this->~f3dxEffectSet();
    MemFree(this);
}
