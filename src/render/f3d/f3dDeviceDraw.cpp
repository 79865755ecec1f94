// f3dDevice: stream and index binding, the immediate-mode rings, draws
// (with the quad path and instancing), clears and copies.
#include <cstring>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/PixelConvert.h"
#include "platform/gpu/shader/ShaderAssembler.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"

namespace gpu = platform::gpu;

namespace {

// Turns f3d draw, clear and copy calls into calls on the native gpu device. Stream slots and the
// index binding hold references to user buffers and their f3dBufferHolders. Immediate-mode locks
// instead take space from two alternating dynamic vertex rings and from one index ring per index
// width. Draws first flush pending target and state changes, then issue native draws. Quads use a
// shared generated index buffer, and instancing uses either stream frequencies or per-instance
// rebinding. Float clears draw a quad through a recorded state block and then restore the sent
// state. In the table below, codes 0 and 6 map to 0, which means no native primitive.
constexpr uint32_t kPrimitives[8] = {0, gpu::kPrimPointList, gpu::kPrimLineList, gpu::kPrimLineStrip,
                                     gpu::kPrimTriangleList, gpu::kPrimTriangleStrip, 0, gpu::kPrimLineStrip};
// Floor for a grown vertex ring, 1 MiB. Growth doubles from the current capacity but never starts
// below this.
constexpr uint32_t kMinVertexRing = 1u << 20;    // bytes
// Floor in indices, not bytes. The byte size of an index ring is this times 2 or 4.
constexpr uint32_t kMinIndexRing = 1048576;      // indices
// Smallest quad index buffer that DrawQuads builds, counted in quads of six indices each. Larger
// batches double it.
constexpr uint32_t kMinQuadCapacity = 512;

// Out-of-range codes give 0, the same value the table uses for codes with no native type, so
// callers drop the draw.
uint32_t MapPrimitive(uint32_t primitive) { return primitive < 8 ? kPrimitives[primitive] : 0; }

// Vertex shader for the float-clear quad, which copies the input position straight to the output
// position.
constexpr const char* kClearVertexShader = "vs_1_1\ndcl_position v0\nmov oPos, v0\n";
// Writes constant c0, which ClearF loads with the unclamped clear colour.
constexpr const char* kClearPixelShader = "ps_2_0\nmov oC0, c0\n";

// Wraps a native buffer in a pooled holder with one reference owned by the caller. If the pool is
// exhausted, the native buffer is released here, so callers only test for null.
f3dBufferHolder* NewHolder(gpu::Buffer* native) {
    f3dBufferHolder* holder = f3dObjectPool<f3dBufferHolder>::New();
    if (!holder) {
        native->Release();
        return nullptr;
    }
    holder->refs = 1;
    holder->native = native;
    return holder;
}

// Releases one reference and nulls the pointer, so nothing keeps pointing at a released holder.
// Null is accepted.
void Drop(f3dBufferHolder*& holder) {
    if (holder) holder->Release();
    holder = nullptr;
}

// Same as Drop, for any refcounted f3d buffer type.
template <class T>
void DropBuffer(T*& buffer) {
    if (buffer) buffer->Release();
    buffer = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Streams and indices

void f3dDevice::SetStreamSource(uint32_t slot, f3dVertexBuffer* buffer, uint32_t firstVertex,
                                f3dVertexStreamFormat* format) {
    // Out-of-range slots are ignored silently.
    if (slot >= kf3dVertexStreamSlots) return;
    // The stride comes from the explicit format, else the buffer's stream format, else the
    // buffer's raw stride. For example, stride 32 and firstVertex 10 give byte offset 320.
    f3dVertexStreamFormat* used = format ? format : buffer ? buffer->GetStreamFormat() : nullptr;
    const uint32_t stride = used ? used->GetStride() : buffer ? buffer->GetStride() : 0;
    SetStreamSourceBytes(slot, buffer, stride * firstVertex, format);
}

void f3dDevice::SetStreamSourceBytes(uint32_t slot, f3dVertexBuffer* buffer, uint32_t byteOffset,
                                     f3dVertexStreamFormat* format) {
    if (slot >= kf3dVertexStreamSlots) return;
    StreamSlot& s = m_streams[slot];
    // AddRef comes before the old references are dropped, so rebinding the buffer already in the
    // slot cannot release it to zero in between.
    if (buffer) buffer->AddRef();
    Drop(s.holder);
    DropBuffer(s.buffer);
    // Clears the format and offsets as well. An unbound slot is still marked dirty, so the next
    // flush unbinds it.
    s = StreamSlot{};
    m_stateDirty |= kf3dDirtyVertex;
    if (!buffer) return;
    s.buffer = buffer;
    s.format = format ? format : buffer->GetStreamFormat();
    s.offset = s.lockOffset = byteOffset;
    // If the native buffer cannot be created yet, the slot keeps the buffer with no holder, and
    // StreamHolder retries at draw time.
    if (buffer->EnsureCreated()) {
        s.holder = buffer->GetHolder();
        s.holder->AddRef();
    }
}

// Drops only a ring holder left by LockStreamVertices. Slots bound to a user buffer are left alone
// because their holder belongs to that buffer.
void f3dDevice::DropStreamRing(uint32_t slot) {
    StreamSlot& s = m_streams[slot];
    if (s.buffer) return;
    if (s.holder) m_stateDirty |= kf3dDirtyVertex;
    Drop(s.holder);
}

// Replaces both vertex rings with fresh buffers of the given byte size. Slots still referencing
// old rings keep them alive through their own references. On failure both rings are dropped and
// capacity stays 0.
bool f3dDevice::GrowVertexRing(uint32_t capacity) {
    Drop(m_vertexRings[0]);
    Drop(m_vertexRings[1]);
    m_vertexRingPosition = 0;
    m_vertexRingCurrent = 0;
    m_vertexRingCapacity = 0;
    for (f3dBufferHolder*& ring : m_vertexRings) {
        gpu::VertexBuffer* native = nullptr;
        if (m_native->CreateVertexBuffer(capacity, gpu::kUsageDynamic | gpu::kUsageWriteOnly, gpu::kPoolDefault,
                                         &native) != gpu::kOk ||
            !(ring = NewHolder(native))) {
            Drop(m_vertexRings[0]);
            Drop(m_vertexRings[1]);
            return false;
        }
    }
    m_vertexRingCapacity = capacity;
    return true;
}

void* f3dDevice::LockStreamVertices(uint32_t slot, f3dVertexStreamFormat* format, uint32_t count) {
    if (slot >= kf3dVertexStreamSlots || !format) return nullptr;
    StreamSlot& s = m_streams[slot];
    DropStreamRing(slot);
    // Rounds the byte size up to a multiple of 16: 3 vertices of stride 20 give 60, rounded to 64.
    // A zero-size request, or one over 256 MiB, fails before the ring is touched.
    const uint64_t bytes = (uint64_t(count) * format->GetStride() + 15u) & ~uint64_t(15);
    if (bytes == 0 || bytes > 0x10000000u) return nullptr;
    const uint32_t size = static_cast<uint32_t>(bytes);
    // Without a ring to write into, both rings go and the slot is left empty.
    auto fail = [&]() -> void* {
        Drop(m_vertexRings[0]);
        Drop(m_vertexRings[1]);
        m_vertexRingCapacity = 0;
        m_vertexRingPosition = 0;
        Drop(s.holder);
        DropBuffer(s.buffer);
        s = StreamSlot{};
        m_stateDirty |= kf3dDirtyVertex;
        return nullptr;
    };

    uint32_t flags = 0;
    uint32_t end = 0;
    for (;;) {
        end = m_vertexRingPosition + size;
        // The ring is used only while it can hold at least four locks of this size; otherwise it
        // grows. Appends use no-overwrite, so draws still reading earlier parts of the ring are
        // undisturbed.
        if (m_vertexRingCapacity >= 4u * size) {
            flags = gpu::kLockNoOverwrite;
            if (end > m_vertexRingCapacity) {
                // On wrap, the other ring is taken only if the ring array holds its sole
                // reference, meaning no slot still points at it. That ring is then discarded and
                // written from offset 0.
                f3dBufferHolder* other = m_vertexRings[m_vertexRingCurrent ^ 1u];
                if (other && other->refs == 1) {
                    m_vertexRingCurrent ^= 1u;
                    m_vertexRingPosition = 0;
                    end = size;
                    flags = gpu::kLockDiscard;
                }
            }
            // If the other ring is still referenced, control falls through to growth, which
            // replaces both rings.
            if (end <= m_vertexRingCapacity) break;
        }
        // Growth example: a 1 MiB ring and a 300 KiB request need 1200 KiB, so the capacity
        // doubles to 2 MiB. Going past 1 GiB, or a failed rebuild, ends in fail().
        uint64_t capacity = uint64_t(m_vertexRingCapacity) * 2;
        if (capacity < kMinVertexRing) capacity = kMinVertexRing;
        while (capacity < 4ull * size) capacity *= 2;
        if (capacity > 0x40000000u || !GrowVertexRing(static_cast<uint32_t>(capacity))) return fail();
    }
    f3dBufferHolder* ring = m_vertexRings[m_vertexRingCurrent];
    // This is the lock start: the old position when appending, or 0 after switching rings.
    const uint32_t offset = end - size;
    void* bits = nullptr;
    if (ring->native->Lock(offset, size, &bits, flags) != gpu::kOk) return fail();
    CountLock();
    // The position advances by the full locked size; unlocking does not return unused space.
    m_vertexRingPosition = end;
    // The slot now references the ring instead of any user buffer. The ring's refcount rises above
    // 1, which stops the wrap logic from discarding it while it is bound.
    Drop(s.holder);
    DropBuffer(s.buffer);
    s.holder = ring;
    ring->AddRef();
    s.format = format;
    s.offset = s.lockOffset = offset;
    m_stateDirty |= kf3dDirtyVertex;
    return bits;
}

// Unlocks whatever holder the slot has, ring or user buffer. A successful unlock is counted to
// pair with CountLock.
void f3dDevice::UnlockStream(uint32_t slot) {
    if (slot >= kf3dVertexStreamSlots || !m_streams[slot].holder) return;
    if (m_streams[slot].holder->native->Unlock() == gpu::kOk) CountUnlock();
}

void f3dDevice::SetIndices(f3dIndexBuffer* buffer) {
    // Same AddRef-before-drop order as for stream slots. m_indexBase is nonzero only after an
    // immediate index lock.
    if (buffer) buffer->AddRef();
    Drop(m_indexHolder);
    DropBuffer(m_indexBuffer);
    m_indexBuffer = buffer;
    m_indexFormat = 0;
    m_indexBase = 0;
    m_stateDirty |= kf3dDirtyIndices;
    if (!buffer || !buffer->EnsureCreated()) return;
    m_indexHolder = buffer->GetHolder();
    m_indexHolder->AddRef();
    m_indexFormat = buffer->GetFormat();
}

// Drops only an index-ring reference taken by LockImmediateIndices. A bound user index buffer
// keeps its holder.
void f3dDevice::DropIndexRing() {
    if (m_indexBuffer) return;
    if (m_indexHolder) m_stateDirty |= kf3dDirtyIndices;
    Drop(m_indexHolder);
    m_indexFormat = 0;
}

// Capacity is counted in indices, and the byte size is capacity times 2 or 4. The old ring is
// dropped first, so on failure the ring is empty with capacity 0.
bool f3dDevice::CreateIndexRing(bool wide, uint32_t capacity) {
    IndexRing& ring = m_indexRings[wide];
    Drop(ring.holder);
    ring.capacity = 0;
    ring.position = 0;
    gpu::IndexBuffer* native = nullptr;
    if (m_native->CreateIndexBuffer(capacity * (wide ? 4u : 2u), gpu::kUsageDynamic | gpu::kUsageWriteOnly,
                                    wide ? gpu::kFmtIndex32 : gpu::kFmtIndex16, gpu::kPoolDefault,
                                    &native) != gpu::kOk ||
        !(ring.holder = NewHolder(native)))
        return false;
    ring.capacity = capacity;
    return true;
}

void* f3dDevice::LockImmediateIndices(uint32_t format, uint32_t count) {
    // Any user index buffer is unbound, because the immediate indices become the current index
    // source.
    DropIndexRing();
    Drop(m_indexHolder);
    DropBuffer(m_indexBuffer);
    const bool wide = f3dFormatIndexSize(format) == 4;
    const uint32_t size = wide ? 4u : 2u;
    // Counts round up to a multiple of 8 (13 becomes 16), the same rounding unlock applies, so
    // ring positions stay aligned. Requests over 64Mi indices fail.
    const uint64_t n = (uint64_t(count) + 7u) & ~uint64_t(7);
    IndexRing& ring = m_indexRings[wide];
    if (n == 0 || n > 0x4000000u) return nullptr;
    // The ring grows when it cannot hold four such requests. For example, 300000 indices need
    // 1200000, so an empty ring becomes 1048576 and then doubles to 2097152.
    if (uint64_t(ring.capacity) < 4 * n) {
        uint64_t capacity = uint64_t(ring.capacity) * 2;
        if (capacity < kMinIndexRing) capacity = kMinIndexRing;
        while (capacity < 4 * n) capacity *= 2;
        if (!CreateIndexRing(wide, static_cast<uint32_t>(capacity))) {
            m_indexFormat = 0;
            return nullptr;
        }
    }
    uint32_t flags = gpu::kLockNoOverwrite;
    // Wrapping discards this ring and restarts at 0, since there is only one ring per index width.
    if (ring.position + n > ring.capacity) {
        ring.position = 0;
        flags = gpu::kLockDiscard;
    }
    void* bits = nullptr;
    // Offset and length are in bytes: the index position and count times 2 or 4.
    if (ring.holder->native->Lock(ring.position * size, static_cast<uint32_t>(n) * size, &bits, flags) != gpu::kOk) {
        Drop(ring.holder);
        ring.capacity = ring.position = 0;
        m_indexFormat = 0;
        return nullptr;
    }
    CountLock();
    m_indexHolder = ring.holder;
    m_indexHolder->AddRef();
    // Indexed draws add this base to their firstIndex, so callers index from 0 within the region
    // they locked.
    m_indexBase = ring.position;
    m_indexFormat = format;
    m_lockedIndexRing = wide ? 1u : 0u;
    m_indexRingLocked = true;
    m_stateDirty |= kf3dDirtyIndices;
    return bits;
}

// Advances the ring by the used count rounded to 8, not by the locked count, so unused locked
// space goes to the next lock. Does nothing without a matching lock.
void f3dDevice::UnlockImmediateIndices(uint32_t used) {
    if (!m_indexRingLocked) return;
    m_indexRingLocked = false;
    IndexRing& ring = m_indexRings[m_lockedIndexRing];
    ring.position += (used + 7u) & ~7u;
    if (ring.holder && ring.holder->native->Unlock() == gpu::kOk) CountUnlock();
}

void f3dDevice::ReleaseRings() {
    // No ring stays referenced by a slot across frames.
    for (uint32_t slot = 0; slot < kf3dVertexStreamSlots; ++slot) DropStreamRing(slot);
    DropIndexRing();
}

void f3dDevice::ReleaseRingBuffers() {
    ReleaseRings();
    // Slots let go of dynamic user buffers too, so the device can be reset;
    // the next flush takes their new buffers.
    for (StreamSlot& s : m_streams)
        if (s.buffer && (s.buffer->GetUsage() & kf3dUsageDynamic)) Drop(s.holder);
    // Dynamic index buffers are handled the same way; BindIndices fetches the new holder at the
    // next indexed draw.
    if (m_indexBuffer && (m_indexBuffer->GetUsage() & kf3dUsageDynamic)) Drop(m_indexHolder);
    // Ring capacities are kept, so RecreateRings can rebuild at the same sizes.
    Drop(m_vertexRings[0]);
    Drop(m_vertexRings[1]);
    for (IndexRing& ring : m_indexRings) Drop(ring.holder);
    // Also drops the reference behind the native index binding, so SetNativeIndices rebinds on the
    // next draw.
    Drop(m_sentIndices);
}

// Rebuilds rings at their last capacities. A failed rebuild sets capacity to 0, so the next lock
// grows from the minimum.
void f3dDevice::RecreateRings() {
    if (m_vertexRingCapacity && !GrowVertexRing(m_vertexRingCapacity)) m_vertexRingCapacity = 0;
    m_vertexRingPosition = 0;
    for (uint32_t wide = 0; wide < 2; ++wide) {
        IndexRing& ring = m_indexRings[wide];
        if (ring.capacity && !CreateIndexRing(wide != 0, ring.capacity)) ring.capacity = 0;
        ring.position = 0;
    }
}

// ---------------------------------------------------------------------------
// Draws

bool f3dDevice::EnsureTargetsCreated() {
    // Tries every bound target even after one fails, and stops at the first empty colour slot.
    bool ok = true;
    if (m_depth) ok = m_depth->EnsureCreated() && ok;
    for (uint32_t i = 0; i < kf3dRenderTargetSlots && m_targets[i]; ++i) ok = m_targets[i]->EnsureCreated() && ok;
    return ok;
}

// Does nothing when no target state is dirty. Creation failures are not reported from here.
void f3dDevice::PrologueTargets() {
    if (m_targetDirty == 0) return;
    EnsureTargetsCreated();
    FlushTargets();
}

void f3dDevice::SetNativeIndices(f3dBufferHolder* holder) {
    // The record holds a reference, so the buffer it names stays alive.
    if (holder == m_sentIndices) return;
    m_native->SetIndices(holder ? static_cast<gpu::IndexBuffer*>(holder->native) : nullptr);
    if (holder) holder->AddRef();
    Drop(m_sentIndices);
    m_sentIndices = holder;
}

// Returns to single-instance state before non-instanced draws. With hardware instancing,
// per-vertex streams go back to frequency 1; otherwise per-instance streams are rebound at
// instance 0. Either way it is skipped when already reset.
void f3dDevice::ResetInstance() {
    if (!m_declaration) return;
    const uint32_t perVertex = m_declaration->GetPerVertexStreamCount();
    if (m_caps.hardwareInstancing) {
        if (m_instanceCount == 0) return;
        m_instanceCount = 0;
        for (uint32_t i = 0; i < perVertex; ++i) SetFrequency(i, 1);
        return;
    }
    if (m_instanceIndex == 0) return;
    BindInstance(0);
}

// Emulates instancing by offsetting each per-instance stream by stride times the instance: stride
// 64 and instance 3 start 192 bytes past the slot offset. Streams from GetPerVertexStreamCount()
// onward are the per-instance ones. Empty slots get the default stream at offset 0. m_declaration
// must be non-null.
void f3dDevice::BindInstance(uint32_t instance) {
    m_instanceIndex = instance;
    const uint32_t count = m_declaration->GetStreamCount();
    for (uint32_t i = m_declaration->GetPerVertexStreamCount(); i < count; ++i) {
        const uint32_t s = m_declaration->GetStreamSlot(i);
        if (s < kf3dVertexStreamSlots && StreamHolder(s)) {
            const StreamSlot& slot = m_streams[s];
            const uint32_t stride = slot.format ? slot.format->GetStride() : 0;
            m_native->SetStreamSource(i, static_cast<gpu::VertexBuffer*>(slot.holder->native),
                                      slot.offset + stride * instance, 0);
        } else {
            f3dBufferHolder* holder = m_defaultStream ? m_defaultStream->GetHolder() : nullptr;
            m_native->SetStreamSource(i, holder ? static_cast<gpu::VertexBuffer*>(holder->native) : nullptr, 0, 0);
        }
    }
}

void f3dDevice::Draw(uint32_t primitive, uint32_t primitiveCount, uint32_t firstVertex) {
    PrologueTargets();
    if (m_stateDirty) FlushState();
    ResetInstance();
    // Quads have no native primitive, so they take their own path after state is flushed.
    if (primitive == kf3dPrimitiveQuadList) {
        DrawQuads(primitiveCount, firstVertex);
        return;
    }
    const uint32_t type = MapPrimitive(primitive);
    if (type == 0 || primitiveCount == 0) return;
    m_native->DrawPrimitive(type, firstVertex, primitiveCount);
}

void f3dDevice::DrawQuads(uint32_t quads, uint32_t firstVertex) {
    if (quads == 0) return;
    // The index buffer is sized for one batch, capped at kf3dQuadsPerDraw, not for the total quad
    // count.
    const uint32_t batch = quads < kf3dQuadsPerDraw ? quads : kf3dQuadsPerDraw;
    if (batch > m_quadCapacity) {
        // Capacity doubles up from 512: a 700-quad batch builds a 1024-quad buffer of 6144
        // indices.
        uint32_t capacity = kMinQuadCapacity;
        while (capacity < batch) capacity *= 2;
        ReleaseQuadIndexBuffer();
        m_quadIndices = CreateIndexBuffer(f3dFormat_R16u_In16, capacity * 6, 0);
        auto* indices = m_quadIndices ? static_cast<uint16_t*>(m_quadIndices->Lock(0, 0, 0)) : nullptr;
        if (!indices) {
            ReleaseQuadIndexBuffer();
            return;
        }
        for (uint32_t q = 0; q < capacity; ++q) {
            // Quad q uses vertices 4q..4q+3 as triangles (v, v+1, v+2) and (v, v+2, v+3).
            const auto v = static_cast<uint16_t>(4 * q);
            uint16_t* out = indices + 6 * q;
            out[0] = v;
            out[1] = static_cast<uint16_t>(v + 1);
            out[2] = static_cast<uint16_t>(v + 2);
            out[3] = v;
            out[4] = static_cast<uint16_t>(v + 2);
            out[5] = static_cast<uint16_t>(v + 3);
        }
        m_quadIndices->Unlock();
        m_quadCapacity = capacity;
    }
    // Binds the shared quad indices natively without touching m_indexHolder. The next indexed draw
    // rebinds the user indices, because SetNativeIndices then sees a different holder.
    SetNativeIndices(m_quadIndices->GetHolder());
    // Each batch advances the base vertex by 4*n, so the same indices 0..4n-1 serve every batch.
    int32_t base = static_cast<int32_t>(firstVertex);
    for (uint32_t remaining = quads; remaining;) {
        const uint32_t n = remaining < kf3dQuadsPerDraw ? remaining : kf3dQuadsPerDraw;
        m_native->DrawIndexedPrimitive(gpu::kPrimTriangleList, base, 0, 4 * n, 0, 2 * n);
        base += static_cast<int32_t>(4 * n);
        remaining -= n;
    }
}

// Resetting capacity to 0 makes the next quad draw rebuild the buffer.
void f3dDevice::ReleaseQuadIndexBuffer() {
    if (m_quadIndices) m_quadIndices->Release();
    m_quadIndices = nullptr;
    m_quadCapacity = 0;
}

// Fetches a holder on demand for a user buffer that was not created at bind time or was dropped by
// ReleaseRingBuffers. Returns null if the slot is empty or creation still fails.
f3dBufferHolder* f3dDevice::StreamHolder(uint32_t slot) {
    StreamSlot& s = m_streams[slot];
    if (!s.holder && s.buffer && s.buffer->EnsureCreated()) {
        s.holder = s.buffer->GetHolder();
        s.holder->AddRef();
    }
    return s.holder;
}

// Same on-demand fetch for the index buffer. Returning false makes indexed draws skip when there
// is no index source.
bool f3dDevice::BindIndices() {
    if (!m_indexHolder && m_indexBuffer && m_indexBuffer->EnsureCreated()) {
        m_indexHolder = m_indexBuffer->GetHolder();
        m_indexHolder->AddRef();
    }
    if (!m_indexHolder) return false;
    SetNativeIndices(m_indexHolder);
    return true;
}

void f3dDevice::DrawIndexed(uint32_t primitive, uint32_t primitiveCount, uint32_t lowestVertex, uint32_t vertexEnd,
                            uint32_t firstIndex, int32_t baseVertex) {
    PrologueTargets();
    if (m_stateDirty) FlushState();
    ResetInstance();
    const uint32_t type = MapPrimitive(primitive);
    if (type == 0 || primitiveCount == 0 || !BindIndices()) return;
    // vertexEnd is exclusive, so the native vertex count is vertexEnd - lowestVertex. The start
    // index includes m_indexBase from an immediate index lock.
    m_native->DrawIndexedPrimitive(type, baseVertex, lowestVertex, vertexEnd - lowestVertex, m_indexBase + firstIndex,
                                   primitiveCount);
}

void f3dDevice::DrawIndexedInstanced(uint32_t primitive, uint32_t primitiveCount, uint32_t instanceCount,
                                     uint32_t lowestVertex, uint32_t vertexEnd, uint32_t firstIndex,
                                     int32_t baseVertex) {
    PrologueTargets();
    if (m_stateDirty) FlushState();
    const uint32_t type = MapPrimitive(primitive);
    if (type == 0 || primitiveCount == 0 || !BindIndices()) return;
    const uint32_t start = m_indexBase + firstIndex;
    const uint32_t vertices = vertexEnd - lowestVertex;
    // Hardware path: per-vertex streams get the indexed-data flag combined with the instance
    // count, and one draw covers all instances. A count of 0 resets the frequency to 1.
    if (m_caps.hardwareInstancing) {
        if (instanceCount != m_instanceCount && m_declaration) {
            m_instanceCount = instanceCount;
            const uint32_t frequency = instanceCount ? (gpu::kStreamIndexedData | instanceCount) : 1u;
            for (uint32_t i = 0; i < m_declaration->GetPerVertexStreamCount(); ++i) SetFrequency(i, frequency);
        }
        m_native->DrawIndexedPrimitive(type, baseVertex, lowestVertex, vertices, start, primitiveCount);
        return;
    }
    // Software path: one draw per instance, rebinding per-instance streams unless already at that
    // instance. m_instanceIndex is left at the last instance until ResetInstance restores 0. An
    // instanceCount of 0 draws nothing.
    for (uint32_t k = 0; k < instanceCount; ++k) {
        if (k != m_instanceIndex && m_declaration) BindInstance(k);
        m_native->DrawIndexedPrimitive(type, baseVertex, lowestVertex, vertices, start, primitiveCount);
    }
}

// ---------------------------------------------------------------------------
// Clears

uint32_t f3dDevice::OccupiedColourSlots() const {
    uint32_t mask = 0;
    // Slots are taken as packed: the mask stops at the first empty slot, so targets in slots 0, 1
    // and 3 give 0b11.
    for (uint32_t i = 0; i < kf3dRenderTargetSlots && m_targets[i]; ++i) mask |= 1u << i;
    return mask;
}

uint32_t f3dDevice::DepthClearFlags(uint32_t flags) const {
    if (!m_depth) return 0;
    uint32_t d3d = 0;
    if (flags & kf3dClearDepth) d3d |= gpu::kClearZBuffer;
    // Stencil is cleared only if the depth format has stencil bits. Without a depth surface,
    // neither depth nor stencil is cleared.
    if ((flags & kf3dClearStencil) && gpu::HasStencil(f3dFormatToD3D(m_depth->GetFormat()))) d3d |= gpu::kClearStencil;
    return d3d;
}

void f3dDevice::ClearNative(uint32_t d3dFlags, uint32_t colour, float depth, uint8_t stencil) {
    // Zero flags skip the native call.
    if (d3dFlags) m_native->Clear(0, nullptr, d3dFlags, colour, depth, stencil);
}

void f3dDevice::Clear(uint32_t flags, f3dColour colour, float depth, uint8_t stencil) {
    PrologueTargets();
    const uint32_t depthFlags = DepthClearFlags(flags);
    const uint32_t occupied = OccupiedColourSlots();
    const uint32_t requested = flags & kf3dClearColourTargets & occupied;
    // When every occupied slot is requested, or none is, one native clear does everything.
    // Occupied 0b0011 with request 0b0001 takes the split path instead.
    if (requested == occupied) {
        ClearNative(depthFlags | (requested ? uint32_t(gpu::kClearTarget) : 0u), colour.value, depth, stencil);
        return;
    }
    // Some occupied slots only: depth and stencil first on their own, then
    // the requested targets compacted to targets 0, 1, ...
    ClearNative(depthFlags, colour.value, depth, stencil);
    if (requested == 0) return;
    gpu::Surface* sent[kf3dRenderTargetSlots];
    // Copies the natively bound targets so they can be put back after the compacted clear.
    std::memcpy(sent, m_sentTargets, sizeof(sent));
    uint32_t next = 0;
    // Example: occupied 0b0111 with request 0b0101. Target 0 stays in slot 0, target 2 moves to
    // slot 1, and slot 2 is unbound before the clear.
    for (uint32_t i = 0; i < kf3dRenderTargetSlots; ++i)
        if (requested & (1u << i)) m_native->SetRenderTarget(next++, sent[i]);
    for (uint32_t i = next; i < kf3dRenderTargetSlots; ++i)
        if (sent[i]) m_native->SetRenderTarget(i, nullptr);
    // Only the target flag is set, so the depth 1.0 and stencil 0 have no effect.
    m_native->Clear(0, nullptr, gpu::kClearTarget, colour.value, 1.0f, 0);
    // Restores slot 0 always, plus every previously bound slot and every slot the compacted clear
    // used, each getting its original surface or null.
    for (uint32_t i = 0; i < kf3dRenderTargetSlots; ++i)
        if (i == 0 || sent[i] || i < next) m_native->SetRenderTarget(i, sent[i]);
    // Binding target 0 reset the platform viewport.
    m_targetDirty |= kf3dDirtyViewport;
}

// Only the state-block path keeps colour values outside 0..1. Without a block, the colour is
// clamped and sent through Clear.
void f3dDevice::ClearF(uint32_t flags, const f3dColourF& colour, float depth, uint8_t stencil) {
    PrologueTargets();
    if (!m_clearBlock) {
        auto clamp = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
        Clear(flags, f3dColour::FromRGBA(clamp(colour.r), clamp(colour.g), clamp(colour.b), clamp(colour.a)), depth,
              stencil);
        return;
    }
    // Depth and stencil are cleared natively first. Each requested colour target is then drawn as
    // target 0, one at a time.
    ClearNative(DepthClearFlags(flags), 0, depth, stencil);
    const uint32_t requested = flags & kf3dClearColourTargets & OccupiedColourSlots();
    if (requested == 0) return;
    bool first = true;
    for (uint32_t i = 0; i < kf3dRenderTargetSlots; ++i) {
        if (!(requested & (1u << i))) continue;
        if (first) {
            first = false;
            // Before the first quad only: depth and extra targets are unbound so that only the
            // target being cleared is written, and the textures of used samplers are unbound.
            m_native->SetDepthStencilSurface(nullptr);
            for (uint32_t j = 1; j < kf3dRenderTargetSlots; ++j)
                if (m_sentTargets[j]) m_native->SetRenderTarget(j, nullptr);
            // Walks the set bits of m_usedSamplers from the lowest; used &= used - 1 clears the
            // lowest bit on each pass.
            for (uint32_t used = m_usedSamplers; used; used &= used - 1)
                m_native->SetTexture(NativeSampler(static_cast<uint32_t>(__builtin_ctz(used))), nullptr);
            m_clearBlock->Apply();
            // Records the clear shaders as the sent ones, so the next state flush sees the real
            // shaders as changed and rebinds them.
            m_sentVertexShader = m_clearVertexShader;
            m_sentPixelShader = m_clearPixelShader;
            const float value[4] = {colour.r, colour.g, colour.b, colour.a};
            m_native->SetPixelShaderConstantF(0, value, 1);
        }
        f3dSurface* surface = m_targets[i];
        m_native->SetRenderTarget(0, surface->GetNative());
        // The viewport spans the whole surface so the two-triangle strip covers it.
        m_native->SetViewport(gpu::Viewport{0, 0, surface->GetWidth(), surface->GetHeight(), 0.0f, 1.0f});
        m_native->DrawPrimitive(gpu::kPrimTriangleStrip, 0, 2);
    }
    // Puts back scissor and clip-plane state from the last sent values; the rest of the state the
    // block changed is marked dirty below.
    m_native->SetRenderState(gpu::kRsScissorTestEnable, m_sentScissorEnable);
    m_native->SetRenderState(gpu::kRsClipPlaneEnable, m_sentClipMask);
    // Restores pixel constant 0, which the clear colour overwrote, from the shadow constants.
    m_native->SetPixelShaderConstantF(0, reinterpret_cast<const float*>(m_constants[kf3dPixelConstantsF]), 1);
    m_native->SetStreamSourceFreq(0, m_sentFrequency[0]);
    m_native->SetDepthStencilSurface(m_sentDepth);
    for (uint32_t j = 0; j < kf3dRenderTargetSlots; ++j)
        if (j == 0 || m_sentTargets[j]) m_native->SetRenderTarget(j, m_sentTargets[j]);
    m_targetDirty |= kf3dDirtyViewport;
    m_stateDirty |= kf3dDirtyRaster | kf3dDirtyBlend | kf3dDirtyVertex | kf3dDirtyPixel | m_usedSamplers;
    if (m_sentStreamCount == 0) m_sentStreamCount = 1;  // the block bound stream 0
}

// Assembles the clear shaders, builds a float2 position declaration and records a block that binds
// them with the default stream at offset 4, stride 8. Any failure releases everything and leaves
// m_clearBlock null, so ClearF falls back to a clamped Clear.
void f3dDevice::BuildClearStateBlock() {
    ReleaseClearStateBlock();
    std::vector<uint32_t> vs, ps;
    if (!gpu::shader::AssembleShader(kClearVertexShader, std::strlen(kClearVertexShader), &vs).ok ||
        !gpu::shader::AssembleShader(kClearPixelShader, std::strlen(kClearPixelShader), &ps).ok)
        return;
    const gpu::VertexElement elements[2] = {
        {0, 0, gpu::kDeclFloat2, gpu::kDeclMethodDefault, gpu::shader::kUsagePosition, 0}, gpu::kVertexElementEnd};
    f3dBufferHolder* stream = m_defaultStream && m_defaultStream->EnsureCreated() ? m_defaultStream->GetHolder() : nullptr;
    if (!stream || m_native->CreateVertexShader(vs.data(), vs.size() * 4, &m_clearVertexShader) != gpu::kOk ||
        m_native->CreatePixelShader(ps.data(), ps.size() * 4, &m_clearPixelShader) != gpu::kOk ||
        m_native->CreateVertexDeclaration(elements, &m_clearDeclaration) != gpu::kOk) {
        ReleaseClearStateBlock();
        return;
    }
    m_clearBlock = RecordBlock([&] {
        m_native->SetVertexShader(m_clearVertexShader);
        m_native->SetPixelShader(m_clearPixelShader);
        m_native->SetVertexDeclaration(m_clearDeclaration);
        m_native->SetStreamSource(0, static_cast<gpu::VertexBuffer*>(stream->native), 4, 8);
        if (m_caps.hardwareInstancing) m_native->SetStreamSourceFreq(0, 1);
        m_native->SetRenderState(gpu::kRsFillMode, gpu::kFillSolid);
        m_native->SetRenderState(gpu::kRsCullMode, gpu::kCullNone);
        m_native->SetRenderState(gpu::kRsScissorTestEnable, 0);
        m_native->SetRenderState(gpu::kRsClipPlaneEnable, 0);
        m_native->SetRenderState(gpu::kRsAlphaBlendEnable, 0);
        m_native->SetRenderState(gpu::kRsAlphaTestEnable, 0);
        m_native->SetRenderState(gpu::kRsColorWriteEnable, 0xF);
    });
    if (!m_clearBlock) ReleaseClearStateBlock();
}

void f3dDevice::ReleaseClearStateBlock() {
    if (m_clearBlock) m_clearBlock->Release();
    if (m_clearVertexShader) m_clearVertexShader->Release();
    if (m_clearPixelShader) m_clearPixelShader->Release();
    if (m_clearDeclaration) m_clearDeclaration->Release();
    m_clearBlock = nullptr;
    m_clearVertexShader = nullptr;
    m_clearPixelShader = nullptr;
    m_clearDeclaration = nullptr;
}

// ---------------------------------------------------------------------------
// Copies

void f3dDevice::CopyRect(gpu::Surface* source, const f3dRect* sourceRect, gpu::Surface* destination,
                         const f3dPoint* point) {
    // A null source rect means the whole source, and a null point means the origin. The
    // destination rect takes the source rect's size, so nothing is scaled: source (10,10)-(74,42)
    // at (100,0) gives (100,0)-(164,32).
    if (!source || !destination) return;
    const gpu::SurfaceDesc sd = source->GetDesc();
    gpu::Rect sr{0, 0, static_cast<int32_t>(sd.width), static_cast<int32_t>(sd.height)};
    if (sourceRect) sr = gpu::Rect{sourceRect->left, sourceRect->top, sourceRect->right, sourceRect->bottom};
    const f3dPoint at = point ? *point : f3dPoint{};
    const gpu::Rect dr{at.x, at.y, at.x + (sr.right - sr.left), at.y + (sr.bottom - sr.top)};
    m_native->StretchRect(source, &sr, destination, &dr, gpu::kFilterNone);
}

// The trailing unnamed parameters are accepted and ignored. Copies from the currently bound target
// after pending target changes are flushed.
void f3dDevice::ResolveTarget(uint32_t slot, const f3dRect* source, f3dSurface* destination, const f3dPoint* point,
                              uint32_t, uint32_t, uint32_t) {
    if (!destination || slot >= kf3dRenderTargetSlots || !destination->EnsureCreated()) return;
    PrologueTargets();
    f3dSurface* bound = m_targets[slot];
    if (!bound || !bound->GetNative()) return;
    CopyRect(bound->GetNative(), source, destination->GetNative(), point);
}

void f3dDevice::ResolveToTexture(uint32_t slot, const f3dRect* source, f3dTexture* destination, const f3dPoint* point,
                                 uint32_t face, uint32_t level, uint32_t, uint32_t) {
    if (!destination || slot >= kf3dRenderTargetSlots || !destination->EnsureCreated()) return;
    PrologueTargets();
    f3dSurface* bound = m_targets[slot];
    if (!bound || !bound->GetNative()) return;
    // face is used only for cube textures. The level surface returned here is released after the
    // copy.
    gpu::Surface* levelSurface = destination->GetLevelNative(destination->GetKind() == kf3dTextureCube ? face : 0, level);
    if (!levelSurface) return;
    CopyRect(bound->GetNative(), source, levelSurface, point);
    levelSurface->Release();
}

void f3dDevice::CopySurface(f3dSurface* source, const f3dRect* sourceRect, f3dSurface* destination,
                            const f3dRect* destinationRect) {
    if (!source || !destination || !destination->EnsureCreated() || !source->EnsureCreated()) return;
    PrologueTargets();
    gpu::Rect sr, dr;
    const gpu::Rect* srp = nullptr;
    const gpu::Rect* drp = nullptr;
    if (sourceRect) srp = &(sr = gpu::Rect{sourceRect->left, sourceRect->top, sourceRect->right, sourceRect->bottom});
    if (destinationRect)
        drp = &(dr = gpu::Rect{destinationRect->left, destinationRect->top, destinationRect->right,
                               destinationRect->bottom});
    // Render-target and depth-stencil destinations use StretchRect. Other surfaces are loaded with
    // gpu::LoadSurfaceFromSurface using default filtering. Null rects mean whole surfaces.
    if (destination->GetKind() & (kf3dSurfaceRenderTarget | kf3dSurfaceDepthStencil))
        m_native->StretchRect(source->GetNative(), srp, destination->GetNative(), drp, gpu::kFilterNone);
    else
        gpu::LoadSurfaceFromSurface(destination->GetNative(), drp, source->GetNative(), srp, gpu::kFilterDefault, 0);
}
