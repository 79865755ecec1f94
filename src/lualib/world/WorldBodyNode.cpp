/*
 * Owns the GPU side of one world-body render item: it resolves a named material, keeps dynamic
 * vertex and 16-bit index buffers that CreateBuffers or EnsureBuffers make and ReleaseBuffers
 * frees, binds them in BeginDraw and draws them as one triangle list in Draw. The free functions
 * convert colours between four floats and a packed 32-bit value.
 */
#include "lualib/world/WorldBodyNode.h"

#include "core/res/fGameResourceScope.h"
#include "core/res/fResScopeSet.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dColour.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/res/FragmentMaterial.h"

// A null name is looked up as the empty string, and while the material kind is not registered no
// lookup is made at all.
WorldBodyMaterial::WorldBodyMaterial(const char* name) {
    if (FragmentMaterial::GetResType())
        material = fResRef<FragmentMaterial>(fString(name ? name : ""), GetGameResourceScope(), true);
}

// Bases are built in declaration order, not initialiser-list order, so material is already filled
// when fFragmentHelperObject reads material.Get().
WorldBodyNode::WorldBodyNode(fGeometryNode* layer, const char* materialName)
    : WorldBodyMaterial(materialName), fFragmentHelperObject(layer, material.Get(), nullptr) {}

void WorldBodyNode::ReleaseBuffers() {
    if (vertexBuffer) vertexBuffer->Release();
    if (indexBuffer) indexBuffer->Release();
    vertexBuffer = nullptr;
    indexBuffer = nullptr;
    vertexCount = indexCount = 0;
}

bool WorldBodyNode::CreateBuffers(f3dDevice* device, f3dVertexStreamFormat* format, uint32_t vertices,
                                  uint32_t indices) {
    ReleaseBuffers();
    return EnsureBuffers(device, format, vertices, indices);
}

bool WorldBodyNode::EnsureBuffers(f3dDevice* device, f3dVertexStreamFormat* format, uint32_t vertices,
                                  uint32_t indices) {
    if (!device || !format) return false;
    // Buffers only grow: asking for 100 vertices while holding a 256-vertex buffer keeps that
    // buffer, and vertexCount becomes 100, which is what Draw uses.
    if (!vertexBuffer || vertexBuffer->GetElementCount() < vertices) {
        if (vertexBuffer) vertexBuffer->Release();
        vertexBuffer = device->CreateVertexBuffer(format, vertices, kf3dUsageDynamic);
    }
    if (!indexBuffer || indexBuffer->GetElementCount() < indices) {
        if (indexBuffer) indexBuffer->Release();
        indexBuffer = device->CreateIndexBuffer(f3dFormat_R16u_In16, indices, kf3dUsageDynamic);
    }
    // If either creation failed, both buffers are released, so the node never holds just one of
    // them.
    if (!vertexBuffer || !indexBuffer) {
        ReleaseBuffers();
        return false;
    }
    vertexCount = vertices;
    indexCount = indices;
    return true;
}

void WorldBodyNode::BeginDraw(f3dDevice* device) {
    if (!indexBuffer || !vertexBuffer) return;
    device->SetIndices(indexBuffer);
    device->SetStreamSource(0, vertexBuffer, 0);
}

void WorldBodyNode::Draw(f3dDevice* device) {
    if (!indexBuffer || !vertexBuffer || indexCount == 0) return;
    // Only whole triangles are drawn: 10 indices draw 3 triangles and the last index is ignored.
    device->DrawIndexed(kf3dPrimitiveTriangleList, indexCount / 3, 0, vertexCount, 0, 0);
}

uint32_t WorldBodyPack(const float c[4]) { return f3dColour::FromRGBA(c[0], c[1], c[2], c[3]).value; }

void WorldBodyUnpack(uint32_t packed, float c[4]) {
    const float k = 0.003921569f;
    c[0] = float((packed >> 16) & 0xFF) * k;
    c[1] = float((packed >> 8) & 0xFF) * k;
    c[2] = float(packed & 0xFF) * k;
    c[3] = float(packed >> 24) * k;
}

uint32_t WorldBodyBlend(const float a[4], const float b[4], float t) {
    float c[4];
    for (int i = 0; i < 4; ++i) c[i] = a[i] + (b[i] - a[i]) * t;
    return WorldBodyPack(c);
}
