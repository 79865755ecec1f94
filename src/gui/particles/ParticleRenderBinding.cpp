/*
 * Owns the particle module's shared GPU objects: one stream format, one dynamic vertex pool sized
 * for kParticlePoolQuads quads, and one 16-bit index buffer of the repeating quad pattern.
 * InitParticleRenderer must succeed before anything else here is used, and
 * ShutdownParticleRenderer unlocks, releases and resets it all. Each frame
 * ParticleVertexPool::BeginFrame resets the pool. Each binding's LockVertices then takes a slice
 * of the pool or falls back to its own private buffer, growing the shared index buffer when
 * needed. BindBuffers and DrawQuads choose the pool or the private buffer by whether firstVertex
 * is -1.
 */
#include "gui/particles/ParticleRenderBinding.h"

#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/fragment/fFragmentPassStateSet.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fGeometryNode.h"

namespace {

// A non-null device marks the module as initialised. indexCount is the number of indices written
// into `indices`, which LockVertices compares with capacity x 6 to decide whether to rebuild the
// buffer.
struct ParticleRendererState {
    f3dDevice* device = nullptr;
    f3dVertexStreamFormat* format = nullptr;
    f3dIndexBuffer* indices = nullptr;
    uint32_t indexCount = 0;
};
ParticleRendererState g_particleRenderer;
ParticleVertexPool g_particlePool;

// 500 quads x 4 = 2000 vertices.
constexpr uint32_t kParticlePoolVertices = kParticlePoolQuads * 4;

// A static 16-bit index buffer of `quads` quads: 4k, 4k+1, 4k+2, 4k+2,
// 4k+1, 4k+3 for quad k.
f3dIndexBuffer* MakeParticleQuadIndices(f3dDevice* device, uint32_t quads) {
    const uint32_t count = quads * 6;
    f3dIndexBuffer* buffer = device->CreateIndexBuffer(f3dFormat_R16u_In16, count, 0);
    if (!buffer) return nullptr;
    auto* out = static_cast<uint16_t*>(buffer->Lock(0, count, kf3dLockDiscard));
    // On a failed lock the new buffer is released, so callers never receive a buffer with
    // unwritten indices.
    if (!out) {
        buffer->Release();
        return nullptr;
    }
    for (uint32_t k = 0; k < quads; ++k, out += 6) {
        // The base is truncated to 16 bits. For k = 16383 the base is 65532 and b + 3 = 65535, the
        // last vertex a 16-bit index reaches.
        const uint16_t b = static_cast<uint16_t>(k * 4);
        out[0] = b;
        out[1] = static_cast<uint16_t>(b + 1);
        out[2] = static_cast<uint16_t>(b + 2);
        out[3] = static_cast<uint16_t>(b + 2);
        out[4] = static_cast<uint16_t>(b + 1);
        out[5] = static_cast<uint16_t>(b + 3);
    }
    buffer->Unlock();
    return buffer;
}

}  // namespace

bool InitParticleRenderer(f3dDevice* device) {
    // A null device, or a second call while already initialised, fails without touching the
    // current state.
    if (!device || g_particleRenderer.device) return false;
    const f3dVertexElementDesc elements[3] = {{f3dFormat_R32G32B32f_In32, "position", 0},
                                              {f3dFormat_B8G8R8A8un_In32, "colour", 0},
                                              {f3dFormat_R32G32f_In32, "texcoord", 0}};
    f3dVertexStreamFormat* format = device->GetStreamFormats().Create(elements, 3, 0, -1);
    if (!format) return false;
    f3dVertexBuffer* pool = device->CreateVertexBuffer(format, kParticlePoolVertices, kf3dUsageDynamic);
    // The index buffer is only attempted once the pool exists, so the single null check below
    // covers both failures.
    f3dIndexBuffer* indices = pool ? MakeParticleQuadIndices(device, kParticlePoolQuads) : nullptr;
    if (!indices) {
        if (pool) pool->Release();
        format->Release();
        return false;
    }
    // indexCount starts at 3000, which is what MakeParticleQuadIndices wrote for the pool's 500
    // quads.
    g_particleRenderer = {device, format, indices, kParticleInitialIndexCount};
    g_particlePool = ParticleVertexPool{};
    g_particlePool.buffer = pool;
    return true;
}

void ShutdownParticleRenderer() {
    ParticleVertexPool& pool = g_particlePool;
    if (pool.buffer) {
        if (pool.locked) pool.buffer->Unlock();
        pool.buffer->Release();
    }
    pool = ParticleVertexPool{};
    // Bindings' private buffers are not released here; their destructors do that.
    if (g_particleRenderer.indices) g_particleRenderer.indices->Release();
    if (g_particleRenderer.format) g_particleRenderer.format->Release();
    g_particleRenderer = ParticleRendererState{};
}

f3dDevice* GetParticleDevice() { return g_particleRenderer.device; }
f3dVertexStreamFormat* GetParticleStreamFormat() { return g_particleRenderer.format; }
f3dIndexBuffer* GetParticleIndexBuffer() { return g_particleRenderer.indices; }

// ---------------------------------------------------------------------------
// ParticleVertexPool

ParticleVertexPool& ParticleVertexPool::Get() { return g_particlePool; }

void ParticleVertexPool::BeginFrame() {
    // A lock left open by a frame that never ended is closed first.
    if (locked && buffer) buffer->Unlock();
    // With reserved back at 0, the next Allocate locks again with discard.
    locked = nullptr;
    reserved = 0;
    full = 0;
}

// Quads are handed out one after another. With reserved 120, a request for 30 returns locked + 480
// with first vertex 480, and reserved becomes 150. With reserved 490, a request for 20 (510 > 500)
// ends the frame, so every later request also fails and those bindings use private buffers. A
// request too large for an empty pool fails without marking the pool full.
ParticleVertex* ParticleVertexPool::Allocate(uint32_t quads, int32_t* firstVertex) {
    *firstVertex = -1;
    if (full || !buffer) return nullptr;
    if (reserved + quads > kParticlePoolQuads) {
        if (reserved) EndFrame();
        return nullptr;
    }
    if (reserved == 0) {
        // The pool is locked once per frame over all of it. If that lock fails, reserved stays 0
        // and the next call tries again.
        locked = static_cast<ParticleVertex*>(buffer->Lock(0, kParticlePoolVertices, kf3dLockDiscard));
        if (!locked) return nullptr;
    }
    *firstVertex = static_cast<int32_t>(reserved * 4);
    ParticleVertex* out = locked + reserved * 4;
    reserved += quads;
    return out;
}

void ParticleVertexPool::EndFrame() {
    // A pool holding no quads is never marked full.
    if (full || reserved == 0) return;
    if (locked && buffer) buffer->Unlock();
    locked = nullptr;
    full = 1;
}

// ---------------------------------------------------------------------------
// ParticleRenderBinding

ParticleRenderBinding::ParticleRenderBinding(fGeometryNode* owner, int32_t particles)
    : fRenderNodeBinding(owner),
      capacity(particles <= 0 ? 0u
                              : (static_cast<uint32_t>(particles) > kParticleMaxQuads ? kParticleMaxQuads
                                                                                      : static_cast<uint32_t>(particles))) {}

ParticleRenderBinding::~ParticleRenderBinding() {
    if (privateBuffer) {
        if (privateBuffer->IsLocked()) privateBuffer->Unlock();
        privateBuffer->Release();
    }
    privateBuffer = nullptr;
}

void ParticleRenderBinding::AttachMaterial(FragmentMaterial* material) {
    auto* layer = node ? dynamic_cast<fFragmentRenderLayer*>(node->layer) : nullptr;
    if (!layer) return;
    // Blended quads that write no depth draw after the opaque scene.
    fFragmentPassStateSet* set = layer->GetPassStateSet(material, nullptr, kFragmentBlendedPass, 0);
    if (!set) return;
    SetSource(set);
    set->Release();  // the binding's own reference stays
}

ParticleVertex* ParticleRenderBinding::LockVertices(uint32_t quads) {
    // Clearing first means every failure path leaves quadCount 0 and firstVertex -1, which
    // BindBuffers and DrawQuads skip.
    Clear();
    if (quads == 0 || quads > capacity) return nullptr;
    quadCount = quads;
    // On failure Allocate sets firstVertex to -1, which selects the private-buffer path.
    ParticleVertex* pooled = g_particlePool.Allocate(quads, &firstVertex);
    if (pooled) return pooled;

    f3dDevice* device = g_particleRenderer.device;
    if (!device || !g_particleRenderer.format) {
        Clear();
        return nullptr;
    }
    // The private buffer is made once at full capacity and reused in later frames; if creation
    // fails, it is retried on the next call.
    if (!privateBuffer)
        privateBuffer = device->CreateVertexBuffer(g_particleRenderer.format, capacity * 4, kf3dUsageDynamic);
    // For capacity 800, 4800 indices are needed but 3000 exist, so the shared buffer is rebuilt
    // for 800 quads. The old buffer is released only when the new one was made. Its first 3000
    // indices repeat the same pattern, so pool draws still work.
    if (g_particleRenderer.indexCount < capacity * 6) {
        f3dIndexBuffer* grown = MakeParticleQuadIndices(device, capacity);
        if (grown) {
            if (g_particleRenderer.indices) g_particleRenderer.indices->Release();
            g_particleRenderer.indices = grown;
            g_particleRenderer.indexCount = capacity * 6;
        }
    }
    ParticleVertex* out = nullptr;
    // The index check covers a failed rebuild: quads beyond the shared index buffer are not
    // locked.
    if (privateBuffer && g_particleRenderer.indexCount >= quads * 6)
        out = static_cast<ParticleVertex*>(privateBuffer->Lock(0, quads * 4, kf3dLockDiscard));
    if (!out) Clear();
    return out;
}

void ParticleRenderBinding::UnlockPrivate() {
    if (privateBuffer && privateBuffer->IsLocked()) privateBuffer->Unlock();
}

void ParticleRenderBinding::BindBuffers(f3dDevice* device) {
    if (quadCount == 0) return;
    // firstVertex -1 means the vertices were written to the private buffer.
    if (firstVertex != -1)
        device->SetStreamSource(0, g_particlePool.buffer, 0);
    else if (privateBuffer)
        device->SetStreamSource(0, privateBuffer, 0);
    device->SetIndices(g_particleRenderer.indices);
}

void ParticleRenderBinding::DrawQuads(f3dDevice* device) {
    if (quadCount == 0 || (!privateBuffer && firstVertex == -1)) return;
    const int32_t base = firstVertex != -1 ? firstVertex : 0;
    // For 10 quads at pool vertex 480 this draws 20 triangles over 40 vertices. The pool offset is
    // passed as base so the shared indices, which start at 0, reach that slice.
    device->DrawIndexed(kf3dPrimitiveTriangleList, quadCount * 2, 0, quadCount * 4, 0, base);
}
