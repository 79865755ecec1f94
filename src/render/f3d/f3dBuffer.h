// Vertex and index buffers. The engine buffer exists without its Direct3D
// buffer, which is made on the first lock (or bind) and held through a
// holder that stream and index slots may share.
#pragma once
#include <cstdint>

#include "render/f3d/f3dDeviceObject.h"

namespace platform::gpu {
class Buffer;
}  // namespace platform::gpu

class f3dVertexStreamFormat;

// Usage flags of buffers.
constexpr uint16_t kf3dUsageDynamic = 0x20;    // default pool, rewritten often; lost with the device
constexpr uint16_t kf3dUsageReadWrite = 0x40;  // the CPU reads it back

// Lock modes.
enum f3dLockMode : uint32_t {
    kf3dLockReadOnly = 0,
    kf3dLockDiscard = 3,      // dynamic buffers only; plain otherwise
    kf3dLockNoOverwrite = 4,  // dynamic buffers only; plain otherwise
};
// The Direct3D lock flags of a mode on a buffer of the usage.
uint32_t f3dBufferLockFlags(uint32_t mode, uint16_t usage);

// A Direct3D buffer with the references that hold it.
struct f3dBufferHolder {
    uint32_t               refs;
    platform::gpu::Buffer* native;
    void AddRef() { ++refs; }
    void Release();
};

class f3dBuffer : public f3dDeviceObject {
public:
    // Locks count elements from first (count 0: to the end) and creates the
    // Direct3D buffer when missing; null when the range lies outside the
    // buffer, the buffer is locked already or cannot be made.
    void* Lock(uint32_t first, uint32_t count, uint32_t mode);
    void Unlock();
    bool EnsureCreated();

    uint32_t GetElementCount() const { return m_count; }
    uint16_t GetElementSize() const { return m_elementSize; }
    uint16_t GetUsage() const { return m_usage; }
    bool IsLocked() const { return m_locked; }
    f3dBufferHolder* GetHolder() const { return m_holder; }
    bool IsIndexBuffer() const { return m_index; }

    void ReleaseNative() override;
    void ReleaseForReset() override;
    uint32_t GetMemorySize() const override { return m_holder ? m_count * m_elementSize : 0; }
    bool HasNative() const override { return m_holder != nullptr; }

protected:
    f3dBuffer(f3dDevice* device, uint32_t count, uint16_t elementSize, uint16_t usage, bool index, uint32_t format)
        : f3dDeviceObject(device), m_count(count), m_elementSize(elementSize), m_usage(usage), m_index(index),
          m_format(format) {}
    ~f3dBuffer() override;

    f3dBufferHolder* m_holder = nullptr;
    uint32_t         m_count;
    uint16_t         m_elementSize;
    uint16_t         m_usage;
    bool             m_index;
    bool             m_locked = false;
    uint32_t         m_format;  // f3dFormat of index buffers
};

class f3dVertexBuffer : public f3dBuffer {
public:
    f3dVertexStreamFormat* GetStreamFormat() const { return m_streamFormat; }
    uint16_t GetStride() const { return m_elementSize; }

private:
    friend class f3dDevice;
    friend class f3dObjectPool<f3dVertexBuffer>;
    f3dVertexBuffer(f3dDevice* device, f3dVertexStreamFormat* format, uint32_t count, uint16_t usage);
    ~f3dVertexBuffer() override;
    void Destroy() override;
    f3dVertexStreamFormat* m_streamFormat;
};

class f3dIndexBuffer : public f3dBuffer {
public:
    uint32_t GetFormat() const { return m_format; }

private:
    friend class f3dDevice;
    friend class f3dObjectPool<f3dIndexBuffer>;
    f3dIndexBuffer(f3dDevice* device, uint32_t format, uint32_t count, uint16_t usage);
    ~f3dIndexBuffer() override;
    void Destroy() override;
};
