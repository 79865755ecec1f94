// GUIVertexBatch: the GUI's vertices and 16-bit indices on their way to the
// device, and the GUI effect they are drawn with. Submit copies staged
// vertices and indices into the device's rings once; the draw list writes
// them into the rings itself (LockRing, LockIndexRing). Either way they are
// drawn as one indexed triangle list per committed pass; without the effect
// the vertices are consumed and nothing is drawn.
#pragma once
#include <cstdint>

#include "core/math/Matrix44.h"
#include "render/f3d/f3dColour.h"

class f3dDevice;
class f3dVertexStreamFormat;
class f3dxEffect;
class f3dxEffectPool;
struct f3dxParameter;

struct GUIVertex {
    float     x, y, z;  // z is always 0.5
    f3dColour colour;
    float     u, v;
};
static_assert(sizeof(GUIVertex) == 24);

class GUIVertexBatch {
public:
    static constexpr uint32_t kMaxVertices = 4096;
    static constexpr uint32_t kMaxIndices = 8192;
    static constexpr const char* kEffectPath = "effects\\binaries\\win32\\bv2_gui.fxb";

    // Makes the vertex declaration ("position" three floats, "colour" a
    // packed colour, "texcoord" two floats) and loads the effect.
    GUIVertexBatch(f3dDevice* device, f3dxEffectPool* pool);
    // Releases the effect, the declaration and the texture references.
    ~GUIVertexBatch();
    GUIVertexBatch(const GUIVertexBatch&) = delete;
    GUIVertexBatch& operator=(const GUIVertexBatch&) = delete;

    // Reads the effect file whole and loads it; finds "t_base",
    // "c_guiWorldViewMatrix" and "c_guiProjectionMatrix". False when the
    // file is missing or does not load.
    bool InitEffect();
    // Copies the staged vertices and indices into the device's rings and
    // draws them; the batch is empty afterwards.
    void Submit();
    // Vertices and indices written straight into the device's rings, in
    // Submit's order: LockRing takes room for exactly that many vertices
    // (null without a device or declaration, or when the lock fails); after
    // they are written, LockIndexRing unlocks them and takes room for the
    // indices (null when that lock fails: nothing is drawn); after those,
    // DrawRings unlocks them and draws as Submit does.
    GUIVertex* LockRing(uint32_t vertices);
    uint16_t* LockIndexRing(uint32_t indices);
    void DrawRings(uint32_t vertices, uint32_t indices);

    // Whether vertices and indices more still fit.
    bool HasRoom(uint32_t vertices, uint32_t indices) const {
        return m_vertexCount + vertices <= kMaxVertices && m_indexCount + indices <= kMaxIndices;
    }
    // The texture of the batch (an object-table handle, 0 for none); the
    // batch keeps a reference until the next one is set.
    void SetTexture(uint32_t handle);
    void SetMatrices(const Matrix44& worldView, const Matrix44& projection) {
        m_worldView = worldView;
        m_projection = projection;
    }

    GUIVertex* GetVertices() { return m_vertices; }
    uint16_t* GetIndices() { return m_indices; }
    uint32_t GetVertexCount() const { return m_vertexCount; }
    uint32_t GetIndexCount() const { return m_indexCount; }
    // After writing at GetVertices() + GetVertexCount() and likewise for
    // indices, the caller accounts for them here.
    void Commit(uint32_t vertices, uint32_t indices) {
        m_vertexCount += vertices;
        m_indexCount += indices;
    }
    f3dxEffect* GetEffect() const { return m_effect; }
    f3dVertexStreamFormat* GetDeclaration() const { return m_declaration; }

private:
    f3dDevice*             m_device;
    f3dxEffectPool*        m_pool;
    f3dxEffect*            m_effect = nullptr;
    f3dVertexStreamFormat* m_declaration = nullptr;
    const f3dxParameter*   m_baseTexture = nullptr;
    const f3dxParameter*   m_worldViewMatrix = nullptr;
    const f3dxParameter*   m_projectionMatrix = nullptr;
    uint32_t               m_texture = 0;       // the batch's texture (one reference)
    uint32_t               m_boundTexture = 0;  // what "t_base" holds
    Matrix44               m_worldView = Matrix44::Identity();
    Matrix44               m_projection = Matrix44::Identity();
    GUIVertex              m_vertices[kMaxVertices];
    uint16_t               m_indices[kMaxIndices];
    uint32_t               m_vertexCount = 0;
    uint32_t               m_indexCount = 0;
};
