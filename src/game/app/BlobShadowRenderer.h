// BlobShadowRenderer: a soft round shadow under every renderable 3D game
// object, cast along the shadow direction onto the 2D hit-check world and
// drawn into the main scene in one call. Rebuilt once a frame (Update),
// drawn when the main scene node executes (Draw). A renderer whose effect
// file is missing or refused draws nothing.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/math/Vector4.h"
#include "core/res/fResHandle.h"

class f3dDevice;
class f3dSurface;
class f3dVertexStreamFormat;
class f3dxEffect;
class f3dxEffectPool;
struct f3dxCamera;
struct f3dxParameter;

// A blob vertex: position, packed colour (B8G8R8A8) and texture coordinate.
struct BlobVertex {
    float    x, y, z;
    uint32_t colour;
    float    u, v;
};
static_assert(sizeof(BlobVertex) == 24, "a blob vertex is 24 bytes");

class BlobShadowRenderer {
public:
    static constexpr const char* kEffectPath = "effects\\binaries\\win32\\bv2_blobshadow.fxb";
    static constexpr const char* kTextureName = "BlobShadow";
    static constexpr uint32_t kMainRayMask = 0x80100000u;
    static constexpr uint32_t kReverseRayMask = 64u;
    static constexpr float kRayReach = 10.0f;
    static constexpr float kHeightFade = 0.01f;
    static constexpr float kMinHeight = 0.5f;
    static constexpr uint32_t kVerticesPerBlob = 6;

    // Makes the vertex declaration, loads the effect file from the device's
    // effect pool and finds "c_texture" and "c_transform" (globals allowed),
    // and references the blob texture in the game's resource scope, with a
    // reference on its device texture when it is loaded.
    BlobShadowRenderer(f3dDevice* device, f3dxEffectPool* pool, f3dSurface* target, f3dxCamera* camera,
                       uint32_t word);
    ~BlobShadowRenderer();
    BlobShadowRenderer(const BlobShadowRenderer&) = delete;
    BlobShadowRenderer& operator=(const BlobShadowRenderer&) = delete;

    // Rebuilds the blob list from the installed source (BlobShadowSource).
    void Update(float unused = 0.0f);
    // The vertices of one blob at each hit of the rays through the anchor
    // along the light direction.
    void AddBlob(const void* object, const Vector4& anchor, const Vector4& lightDirection, float size,
                 float height);
    // Every blob in one draw of each pass, through the main camera.
    void Draw();

    // Whether the effect loaded (without it nothing is drawn).
    bool HasEffect() const { return m_effect != nullptr; }
    const fArray<BlobVertex>& GetVertices() const { return m_vertices; }
    uint32_t GetTexture() const { return m_texture; }

private:
    void AppendBlob(const Vector4& centre, const float normal[2], float size, float height);

    f3dDevice*             m_device;
    [[maybe_unused]] f3dSurface* m_target;  // held as given; drawing goes to the bound target
    f3dxCamera*            m_camera;
    f3dxEffectPool*        m_pool;
    f3dxEffect*            m_effect = nullptr;
    f3dVertexStreamFormat* m_declaration = nullptr;
    fResHandle             m_textureRef;
    uint32_t               m_texture = 0;  // device texture handle, one reference held
    const f3dxParameter*   m_textureParam = nullptr;
    const f3dxParameter*   m_transformParam = nullptr;
    fArray<BlobVertex>     m_vertices;
    [[maybe_unused]] uint32_t m_word;       // given at creation (0)
};
