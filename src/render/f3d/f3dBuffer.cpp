/*
 * Backs engine vertex and index buffers with native buffers made on demand. Lock calls
 * EnsureCreated, which maps the engine usage flags to a native usage and pool. It then creates the
 * native buffer, wraps it in a pooled holder with one reference and reports its bytes to the
 * device. ReleaseNative unlocks, reports the release and drops that reference; the holder frees
 * the native buffer when its last reference goes. ReleaseForReset gives up dynamic buffers only,
 * and Destroy releases the buffer, notifies the device and returns the object to its pool.
 */
#include "render/f3d/f3dBuffer.h"

#include "platform/gpu/Device.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dVertexStreamFormat.h"

namespace gpu = platform::gpu;

uint32_t f3dBufferLockFlags(uint32_t mode, uint16_t usage) {
    const bool dynamic = (usage & kf3dUsageDynamic) != 0;
    switch (mode) {
        case kf3dLockReadOnly: return gpu::kLockReadOnly;
        case kf3dLockDiscard: return dynamic ? static_cast<uint32_t>(gpu::kLockDiscard) : 0u;
        case kf3dLockNoOverwrite: return dynamic ? static_cast<uint32_t>(gpu::kLockNoOverwrite) : 0u;
        // Unknown modes lock with no flags.
        default: return 0;
    }
}

void f3dBufferHolder::Release() {
    // Other holders of a reference keep the native buffer alive; only the last Release frees it.
    if (--refs != 0) return;
    if (native) native->Release();
    f3dObjectPool<f3dBufferHolder>::Delete(this);
}

f3dBuffer::~f3dBuffer() = default;

bool f3dBuffer::EnsureCreated() {
    if (m_holder) return true;
    f3dDevice* device = GetDevice();
    if (!device) return false;
    // Computed in 64 bits so count × size cannot wrap; e.g. 2^17 elements of 2^16 bytes is 2^33
    // and is refused.
    const uint64_t bytes = static_cast<uint64_t>(m_count) * m_elementSize;
    if (bytes == 0 || bytes > 0xFFFFFFFFu) return false;
    uint32_t usage = gpu::kUsageWriteOnly;
    uint32_t pool = gpu::kPoolManaged;
    // Dynamic takes precedence over read-write when both are set; read-write drops write-only so
    // the CPU can read back.
    if (m_usage & kf3dUsageDynamic) {
        usage = gpu::kUsageDynamic | gpu::kUsageWriteOnly;
        pool = gpu::kPoolDefault;
    } else if (m_usage & kf3dUsageReadWrite) {
        usage = 0;
    }
    gpu::Buffer* native = nullptr;
    gpu::Result r;
    if (m_index) {
        gpu::IndexBuffer* ib = nullptr;
        // An index size of 2 gives 16-bit indices; any other size gives 32-bit.
        const uint32_t format = f3dFormatIndexSize(m_format) == 2 ? gpu::kFmtIndex16 : gpu::kFmtIndex32;
        r = device->GetNative()->CreateIndexBuffer(static_cast<uint32_t>(bytes), usage, format, pool, &ib);
        native = ib;
    } else {
        gpu::VertexBuffer* vb = nullptr;
        r = device->GetNative()->CreateVertexBuffer(static_cast<uint32_t>(bytes), usage, pool, &vb);
        native = vb;
    }
    // m_holder stays null on failure, so the next Lock tries again.
    if (r != gpu::kOk || !native) return false;
    m_holder = f3dObjectPool<f3dBufferHolder>::New();
    if (!m_holder) {
        // Without a holder nothing would own the new native buffer, so it is released here.
        native->Release();
        return false;
    }
    m_holder->refs = 1;
    m_holder->native = native;
    device->CountAllocation(static_cast<uint32_t>(bytes));
    return true;
}

void* f3dBuffer::Lock(uint32_t first, uint32_t count, uint32_t mode) {
    // A lock already held is refused; first >= m_count also refuses any lock on an empty buffer.
    if (m_locked || first >= m_count) return nullptr;
    if (count == 0) count = m_count - first;
    // Written as a subtraction so first + count cannot overflow. Example: 100 elements from 40
    // allow at most 60.
    if (count > m_count - first) return nullptr;
    if (!EnsureCreated()) return nullptr;
    void* bits = nullptr;
    // Creation refused totals above 32 bits, so these byte products fit.
    if (m_holder->native->Lock(first * m_elementSize, count * m_elementSize, &bits, f3dBufferLockFlags(mode, m_usage)) !=
        gpu::kOk)
        return nullptr;
    m_locked = true;
    GetDevice()->CountLock();
    return bits;
}

void f3dBuffer::Unlock() {
    if (!m_locked) return;
    m_locked = false;
    if (m_holder) m_holder->native->Unlock();
    if (f3dDevice* device = GetDevice()) device->CountUnlock();
}

void f3dBuffer::ReleaseNative() {
    if (!m_holder) return;
    Unlock();
    // Reports the same byte count that EnsureCreated passed to CountAllocation.
    if (f3dDevice* device = GetDevice()) device->CountRelease(m_count * m_elementSize);
    m_holder->Release();
    m_holder = nullptr;
}

void f3dBuffer::ReleaseForReset() {
    if (m_usage & kf3dUsageDynamic) ReleaseNative();
}

f3dVertexBuffer::f3dVertexBuffer(f3dDevice* device, f3dVertexStreamFormat* format, uint32_t count, uint16_t usage)
    : f3dBuffer(device, count, format ? format->GetStride() : 1, usage, false, 0), m_streamFormat(format) {
    if (m_streamFormat) m_streamFormat->AddRef();
}

f3dVertexBuffer::~f3dVertexBuffer() {
    if (m_streamFormat) m_streamFormat->Release();
}

void f3dVertexBuffer::Destroy() {
    ReleaseNative();
    if (f3dDevice* device = GetDevice()) device->OnObjectDestroyed(this);
    // The native buffer is released and the device told before the pool deletes the object.
    f3dObjectPool<f3dVertexBuffer>::Delete(this);
}

f3dIndexBuffer::f3dIndexBuffer(f3dDevice* device, uint32_t format, uint32_t count, uint16_t usage)
    : f3dBuffer(device, count, static_cast<uint16_t>(f3dFormatIndexSize(format)), usage, true, format) {}

f3dIndexBuffer::~f3dIndexBuffer() = default;

void f3dIndexBuffer::Destroy() {
    ReleaseNative();
    if (f3dDevice* device = GetDevice()) device->OnObjectDestroyed(this);
    f3dObjectPool<f3dIndexBuffer>::Delete(this);
}
