// The device's effect set: the table that the renderer's effect files are
// registered in, with its data area. Made with the device and released
// with it. The renderer brings the effect files themselves.
#pragma once
#include <cstdint>

class f3dDevice;

class f3dxEffectSet {
public:
    void AddRef() { ++m_refs; }
    // Drops one reference; the last releases the entries and frees the set.
    void Release();
    uint32_t GetRefCount() const { return m_refs; }
    uint32_t GetDataSize() const { return m_dataSize; }
    const uint8_t* GetData() const { return m_data; }
    uint32_t GetBucketCount() const { return m_bucketCount; }
    uint32_t GetEntryCount() const { return m_entryCount; }
    f3dDevice* GetDevice() const { return m_device; }

private:
    friend class f3dxEffectFile;
    f3dxEffectSet() = default;
    ~f3dxEffectSet();
    void ReleaseEntries();

    uint32_t   m_refs = 1;
    f3dDevice* m_device = nullptr;
    uint8_t*   m_data = nullptr;
    uint32_t   m_dataSize = 0;
    void**     m_buckets = nullptr;
    uint32_t   m_bucketCount = 0;
    uint32_t   m_entryCount = 0;
};

class f3dxEffectFile {
public:
    // The effect set of a device: a zeroed data area of dataSize bytes and a
    // hash table sized to the next prime above 4096 buckets; it holds a
    // reference on the device. Null when memory runs out.
    static f3dxEffectSet* Create(f3dDevice* device, uint32_t dataSize);
};
