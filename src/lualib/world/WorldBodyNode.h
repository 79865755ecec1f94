// The render item of one face of a volume or water body: a material item
// in one of the scene's geometry layers that owns the face's dynamic vertex
// and 16-bit index buffers and draws them as one indexed triangle list.
#pragma once
#include <cstdint>

#include "core/res/fResRef.h"
#include "render/fragment/fFragmentHelperObject.h"

class f3dDevice;
class f3dIndexBuffer;
class f3dVertexBuffer;
class f3dVertexStreamFormat;

// Holds the material reference so that it exists before the item's base
// takes the material's pass states.
struct WorldBodyMaterial {
    // The FragmentMaterial of that name in the game's resource scope (no
    // reference while the material kind is not registered).
    explicit WorldBodyMaterial(const char* name);
    fResRef<FragmentMaterial> material;
};

class WorldBodyNode : private WorldBodyMaterial, public fFragmentHelperObject {
public:
    // Made in the layer (null: no layer, never drawn) with the named material.
    WorldBodyNode(fGeometryNode* layer, const char* materialName);
    ~WorldBodyNode() override { ReleaseBuffers(); }

    void ReleaseBuffers();
    // New dynamic buffers of exactly these counts (the old ones released).
    bool CreateBuffers(f3dDevice* device, f3dVertexStreamFormat* format, uint32_t vertices, uint32_t indices);
    // Buffers of at least these counts: each is made again only when missing
    // or shorter; the recorded counts become these.
    bool EnsureBuffers(f3dDevice* device, f3dVertexStreamFormat* format, uint32_t vertices, uint32_t indices);

    // The index buffer (base vertex 0) and the vertex buffer on stream 0.
    void BeginDraw(f3dDevice* device) override;
    // index count / 3 triangles over vertex count vertices.
    void Draw(f3dDevice* device) override;

    const fResRef<FragmentMaterial>& GetMaterial() const { return material; }

    f3dVertexBuffer* vertexBuffer = nullptr;
    f3dIndexBuffer* indexBuffer = nullptr;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
};

// Packs float channels (r, g, b, a) with f3dColour::FromRGBA.
uint32_t WorldBodyPack(const float c[4]);
// Unpacks a packed colour into r, g, b, a of byte x 1/255.
void WorldBodyUnpack(uint32_t packed, float c[4]);
// a + t (b - a), channel by channel, packed.
uint32_t WorldBodyBlend(const float a[4], const float b[4], float t);
