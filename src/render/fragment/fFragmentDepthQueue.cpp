/*
 * Renders per-key batches of geometry into a private depth-stencil surface. Callers fetch entries
 * with GetEntry and fill in their camera, vertices, indices and quad records. Draw walks the map
 * in key order. For each entry, DrawEntry clears the surface and builds a view-projection from the
 * entry's camera. It draws the plain index prefix with position-only vertices, then each quad
 * record with the record's colour copied into every vertex. Each drawn entry is emptied, and once
 * drawing ends the surface's native object is released.
 */
#include "render/fragment/fFragmentDepthQueue.h"

#include <cstring>
#include <new>

#include "core/debug/fReport.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentDepthQueueEffect.h"

// Indexed by Handle.
const char* const fFragmentDepthQueue::kHandleNames[kHandleCount] = {"c_worldToClipMatrix", "c_texelSize"};

namespace {
// A quad vertex: the position, then its record's colour.
struct QuadVertex {
    float position[4];
    float colour[4];
};
}  // namespace

fFragmentDepthQueue::fFragmentDepthQueue(f3dDevice* device, f3dxEffectPool* pool, uint32_t size)
    : m_device(device), m_pool(pool) {
    if (!m_device) return;
    // Both formats share this table: the position format takes only its first element, the colour
    // format takes both.
    const f3dVertexElementDesc elements[2] = {{f3dFormat_R32G32B32A32f_In32, "position", 0},
                                              {f3dFormat_R32G32B32A32f_In32, "colour", 0}};
    m_positionFormat = m_device->GetStreamFormats().Create(elements, 1, 0, -1);
    m_colourFormat = m_device->GetStreamFormats().Create(elements, 2, 0, -1);
    if (m_pool) {
        m_effect = f3dxEffectFile::Load(m_pool, kFragmentDepthQueueEffect, kFragmentDepthQueueEffectSize, false,
                                        nullptr);
        if (m_effect) {
            for (uint32_t i = 0; i < kHandleCount; ++i)
                m_handles[i] = m_effect->FindParameter(nullptr, kHandleNames[i], false);
        } else {
            // A failed load leaves m_effect null, so DrawEntry empties entries without drawing
            // them.
            ReportMessage(kReportError, nullptr, "The depth queue's effect did not load", "", 0, __FILE__, __LINE__,
                          "fFragmentDepthQueue::fFragmentDepthQueue");
        }
    }
    m_surface = m_device->CreateSurface(f3dFormat_D24unS8u_In32, 0, size, size, kSurfaceUsage);
}

fFragmentDepthQueue::~fFragmentDepthQueue() {
    // Each entry is emptied first so that the texture references its records hold are released
    // before the entry is deleted.
    for (auto it = m_entries.Begin(); it != m_entries.End(); ++it) {
        Empty(it->value);
        delete it->value;
    }
    m_entries.Clear();
    if (m_surface) m_surface->Release();
    if (m_effect) m_effect->Release();
    if (m_colourFormat) m_colourFormat->Release();
    if (m_positionFormat) m_positionFormat->Release();
}

fFragmentDepthQueueEntry* fFragmentDepthQueue::GetEntry(uint32_t key) {
    auto it = m_entries.Find(key);
    if (it != m_entries.End()) return it->value;
    // A new entry is made only when the key is absent. If allocation or insertion fails, null is
    // returned and the new entry is freed.
    auto* entry = new (std::nothrow) fFragmentDepthQueueEntry;
    if (!entry) return nullptr;
    if (!m_entries.Insert(key, entry).second) {
        delete entry;
        return nullptr;
    }
    return entry;
}

void fFragmentDepthQueue::Empty(fFragmentDepthQueueEntry* entry) {
    // Each record owns one texture reference, released here; null textures are allowed.
    for (fFragmentDepthQuad& quad : entry->quads)
        if (quad.texture) quad.texture->Release();
    entry->quads.Clear();
    entry->vertices.Clear();
    entry->indices.Clear();
    entry->plainIndexCount = 0;
}

void fFragmentDepthQueue::Draw() {
    bool drew = false;
    for (auto it = m_entries.Begin(); it != m_entries.End(); ++it) {
        // Entries with no quad records are skipped and keep their contents, plain geometry
        // included, until a later Draw in which they have quads.
        if (it->value->quads.Count() == 0) continue;
        DrawEntry(it->value);
        drew = true;
    }
    if (!drew || !m_device || !m_surface) return;
    // The surface is unbound before its native object is released, so the device is not left
    // pointing at it.
    if (m_device->GetDepthStencil() == m_surface) m_device->SetDepthStencil(nullptr);
    m_surface->ReleaseNative();
}

void fFragmentDepthQueue::DrawEntry(fFragmentDepthQueueEntry* entry) {
    // Without any of these resources the entry is still emptied, so its textures are released.
    if (!m_device || !m_surface || !m_effect || !m_pool) {
        Empty(entry);
        return;
    }
    m_device->SetRenderTarget(0, nullptr);
    m_device->SetDepthStencil(m_surface);
    // Depth clears to 1 and stencil to 0 before each entry, so no entry sees another's depth.
    m_device->Clear(kf3dClearDepth | kf3dClearStencil, f3dColour{0xFFFFFFFFu}, 1.0f, 0);

    // The camera is copied, so the far scaling does not alter the entry's own camera. Example:
    // farScale 0 keeps the far distance and farScale 1 doubles it. The dirty flags force the
    // projection and view-projection to be rebuilt.
    m_camera.Assign(entry->camera);
    m_camera.dirty |= kCameraDirtyProjection | kCameraDirtyView | kCameraDirtyViewProjection;
    m_camera.farDistance *= entry->farScale + 1.0f;
    m_camera.UpdateViewProjection();
    if (m_handles[kWorldToClipMatrix]) m_effect->SetMatrix(m_handles[kWorldToClipMatrix], &m_camera.viewProjection.row[0].x);
    if (m_handles[kTexelSize]) {
        // Example: a 1024 x 1024 surface gives 1/1024 on both axes.
        const float texel[4] = {1.0f / float(m_surface->GetWidth()), 1.0f / float(m_surface->GetHeight()), 0.0f,
                                0.0f};
        m_effect->SetValue(m_handles[kTexelSize], texel);
    }

    const uint32_t vertexCount = entry->vertices.Count();
    const uint32_t indexCount = entry->indices.Count();
    // Clamped so that a plain count larger than the index array cannot read past it.
    const uint32_t plain = entry->plainIndexCount <= indexCount ? entry->plainIndexCount : indexCount;
    m_pool->currentEffect = m_effect;
    // At least one triangle is needed, and plain / 3 drops any partial triangle; for example, 8
    // indices draw 2 triangles.
    if (plain >= 3 && vertexCount && m_positionFormat) {
        m_pool->currentTechnique = kTechniqueGeometry;
        if (m_effect->Commit()) {
            void* v = m_device->LockStreamVertices(0, m_positionFormat, vertexCount);
            if (v) {
                std::memcpy(v, entry->vertices.Data(), size_t(vertexCount) * sizeof(fFragmentDepthVertex));
                m_device->UnlockStream(0);
                void* ix = m_device->LockImmediateIndices(f3dFormat_R16u_In16, plain);
                if (ix) {
                    // Indices are 16-bit, two bytes each, and only the plain prefix is copied.
                    std::memcpy(ix, entry->indices.Data(), size_t(plain) * 2);
                    m_device->UnlockImmediateIndices(plain);
                    m_device->DrawIndexed(kf3dPrimitiveTriangleList, plain / 3, 0, vertexCount, 0, 0);
                }
            }
        }
    }

    m_pool->currentTechnique = kTechniqueQuads;
    // Commit is reached only when there is data, and the quad technique is committed with the same
    // world-to-clip matrix.
    if (vertexCount && indexCount && m_colourFormat && m_effect->Commit()) {
        auto* v = static_cast<QuadVertex*>(m_device->LockStreamVertices(0, m_colourFormat, vertexCount));
        if (v) {
            // Zeroing gives any vertex no record covers a zero position and colour. Where records
            // overlap, the later record's colour wins.
            std::memset(v, 0, size_t(vertexCount) * sizeof(QuadVertex));
            for (const fFragmentDepthQuad& quad : entry->quads) {
                // Comparing the count against vertexCount - firstVertex keeps the sum from
                // wrapping on large values.
                if (quad.firstVertex > vertexCount || quad.vertexCount > vertexCount - quad.firstVertex) continue;
                for (uint32_t i = quad.firstVertex; i < quad.firstVertex + quad.vertexCount; ++i) {
                    std::memcpy(v[i].position, entry->vertices.Data()[i].position, 16);
                    std::memcpy(v[i].colour, quad.colour, 16);
                }
            }
            m_device->UnlockStream(0);
            void* ix = m_device->LockImmediateIndices(f3dFormat_R16u_In16, indexCount);
            if (ix) {
                // The whole index array is uploaded, so each record can draw from its own
                // indexStart.
                std::memcpy(ix, entry->indices.Data(), size_t(indexCount) * 2);
                m_device->UnlockImmediateIndices(indexCount);
                for (const fFragmentDepthQuad& quad : entry->quads) {
                    // A record reaching past the entry's arrays is not drawn.
                    if (quad.indexStart > indexCount || quad.indexCount > indexCount - quad.indexStart) continue;
                    if (quad.firstVertex > vertexCount || quad.vertexCount > vertexCount - quad.firstVertex) continue;
                    // Fewer than three indices make no triangle.
                    if (quad.indexCount < 3) continue;
                    m_device->DrawIndexed(kf3dPrimitiveTriangleList, quad.indexCount / 3, quad.firstVertex,
                                          quad.firstVertex + quad.vertexCount, quad.indexStart, 0);
                }
            }
        }
    }
    // Cleared so that later pool work does not treat this effect as current.
    m_pool->currentEffect = nullptr;
    Empty(entry);
}
