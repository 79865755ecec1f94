/*
 * Stages GUI vertices and indices, copies them into device vertex stream 0 and the immediate index
 * ring, and draws them with the GUI effect read from kEffectPath. Locks follow a fixed order:
 * LockRing, then LockIndexRing unlocks the vertices and locks the indices, then DrawRings unlocks
 * the indices and draws. The texture reference and the parameter handles persist across draws.
 */
#include "gui/render/GUIVertexBatch.h"

#include <cstring>

#include "core/file/fFile.h"
#include "core/mem/fMemory.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/f3dx/f3dxEffectPool.h"

namespace {
// No effect file comes near this; a larger size is not an effect.
constexpr uint64_t kMaxEffectFileBytes = 16u << 20;
}  // namespace

GUIVertexBatch::GUIVertexBatch(f3dDevice* device, f3dxEffectPool* pool) : m_device(device), m_pool(pool) {
    // Without a device neither a declaration nor an effect is made, so LockRing returns null and
    // every draw is skipped.
    if (!m_device) return;
    const f3dVertexElementDesc elements[3] = {{f3dFormat_R32G32B32f_In32, "position", 0},
                                              {f3dFormat_B8G8R8A8un_In32, "colour", 0},
                                              {f3dFormat_R32G32f_In32, "texcoord", 0}};
    m_declaration = m_device->GetStreamFormats().Create(elements, 3, 0, -1);
    InitEffect();
}

GUIVertexBatch::~GUIVertexBatch() {
    if (m_device) m_device->GetObjectTable().Release(m_texture);
    if (m_effect) m_effect->Release();
    if (m_declaration) m_declaration->Release();
}

bool GUIVertexBatch::InitEffect() {
    // Without a pool, or once loaded, this only reports whether an effect exists.
    if (!m_pool || m_effect) return m_effect != nullptr;
    fFile file(kEffectPath, kFileFlagRead);
    if (!file.IsOk()) return false;
    const uint64_t size = file.GetSize();
    // The size is bounded before it is narrowed to 32 bits for the allocation and the load.
    if (size == 0 || size > kMaxEffectFileBytes) return false;
    auto* image = static_cast<uint8_t*>(MemAllocAligned(16, static_cast<uint32_t>(size), 0));
    if (!image) return false;
    // A short read leaves m_effect null; the image is freed either way.
    if (file.Read(image, size) == static_cast<int64_t>(size))
        m_effect = f3dxEffectFile::Load(m_pool, image, static_cast<uint32_t>(size), false, nullptr);
    MemFree(image);
    file.Close();
    if (!m_effect) return false;
    m_baseTexture = m_effect->FindParameter(nullptr, "t_base", true);
    m_worldViewMatrix = m_effect->FindParameter(nullptr, "c_guiWorldViewMatrix", true);
    m_projectionMatrix = m_effect->FindParameter(nullptr, "c_guiProjectionMatrix", true);
    return true;
}

void GUIVertexBatch::SetTexture(uint32_t handle) {
    // The batch holds exactly one reference on m_texture; the new handle's reference is taken
    // before the old one is dropped.
    if (!m_device || handle == m_texture) return;
    f3dObjectTable& table = m_device->GetObjectTable();
    table.AddRef(handle);
    table.Release(m_texture);
    m_texture = handle;
}

GUIVertex* GUIVertexBatch::LockRing(uint32_t vertices) {
    if (!m_device || !m_declaration) return nullptr;
    return static_cast<GUIVertex*>(m_device->LockStreamVertices(0, m_declaration, vertices));
}

void GUIVertexBatch::Submit() {
    const uint32_t vertices = m_vertexCount, indices = m_indexCount;
    // Counts are reset first, so the batch is empty even when a lock fails or nothing is drawn.
    m_vertexCount = m_indexCount = 0;
    if (vertices == 0 || indices == 0) return;
    GUIVertex* vertexSpace = LockRing(vertices);
    if (!vertexSpace) return;
    std::memcpy(vertexSpace, m_vertices, vertices * sizeof(GUIVertex));
    // Only reached after LockRing succeeded, which is what guarantees the device LockIndexRing
    // uses without a check.
    uint16_t* indexSpace = LockIndexRing(indices);
    if (!indexSpace) return;
    std::memcpy(indexSpace, m_indices, indices * sizeof(uint16_t));
    DrawRings(vertices, indices);
}

uint16_t* GUIVertexBatch::LockIndexRing(uint32_t indices) {
    m_device->UnlockStream(0);
    return static_cast<uint16_t*>(m_device->LockImmediateIndices(f3dFormat_R16u_In16, indices));
}

void GUIVertexBatch::DrawRings(uint32_t vertices, uint32_t indices) {
    m_device->UnlockImmediateIndices(indices);
    if (!m_effect) return;
    m_pool->BeginUpdate();
    // m_boundTexture caches what t_base holds, so an unchanged texture is not set again.
    if (m_baseTexture && m_boundTexture != m_texture) {
        m_effect->SetObjects(m_baseTexture, &m_texture, 1);
        m_boundTexture = m_texture;
    }
    if (m_worldViewMatrix) m_effect->SetMatrix(m_worldViewMatrix, &m_worldView.row[0].x);
    if (m_projectionMatrix) m_effect->SetMatrix(m_projectionMatrix, &m_projection.row[0].x);
    // The GUI effect's one technique holds one pass.
    m_pool->currentEffect = m_effect;
    m_pool->currentTechnique = 0;
    // One triangle per three indices, so 6 indices draw 2 triangles. A failed Commit draws
    // nothing, but the pool update is still ended.
    if (m_effect->Commit()) m_device->DrawIndexed(kf3dPrimitiveTriangleList, indices / 3, 0, vertices, 0, 0);
    m_pool->EndUpdate();
}
