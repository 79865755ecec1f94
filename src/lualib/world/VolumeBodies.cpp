/*
 * Builds and queues the visible faces of box-shaped scenery bodies, each given by two opposite
 * corners. A VolumeBodies table owns up to kCapacity VolumeBody records, keeps the live ones
 * packed at the front of a fixed array, and hands out ids. A file-wide pointer names the current
 * table. Each Render call culls every live body and calls Rebuild, which makes fresh buffers for
 * the front node (two quads down the front face) and the top node (one quad per depth tile).
 * Render then queues both nodes, so colour and tile settings must be in place before it runs.
 */
#include "lualib/world/VolumeBodies.h"

#include <cmath>

#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxFrustum.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderView.h"
#include "render/scene/SceneRenderContext.h"

namespace {

// Set by the latest VolumeBodies constructor and cleared only by that same table's destructor.
VolumeBodies* g_currentVolumeBodies = nullptr;
// Find returns this record for unknown ids so setters always have something to write. It is in no
// table, so nothing written to it is drawn.
VolumeBody g_inertVolumeBody;

// Turns tile units into texture coordinates: one tile becomes 0.0625.
constexpr float kVolumeTexScale = 0.0625f;
constexpr float kVolumeMinHeight = 0.05f;

// The unit vector from the centre to p; (0, 0, 1) when it has no length.
void VolumeNormal(const Vector4& centre, float x, float y, float z, VolumeBodyVertex& v) {
    const float dx = x - centre.x, dy = y - centre.y, dz = z - centre.z;
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    // When the point is the centre, len is 0 and each 0/0 gives NaN. The check below turns that
    // case into (0, 0, 1) without a branch beforehand.
    v.nx = dx / len;
    v.ny = dy / len;
    v.nz = dz / len;
    if (std::isnan(v.nx) || std::isnan(v.ny) || std::isnan(v.nz)) v.nx = 0.0f, v.ny = 0.0f, v.nz = 1.0f;
}

// Normals point away from the body's centre, so corner normals lean outward diagonally rather than
// lying along the face.
void VolumePut(VolumeBodyVertex& v, const Vector4& centre, float x, float y, float z, uint32_t colour, float u,
               float tv) {
    v.x = x;
    v.y = y;
    v.z = z;
    VolumeNormal(centre, x, y, z, v);
    v.colour = colour;
    v.u = u;
    v.v = tv;
}

}  // namespace

// ---------------------------------------------------------------------------
// VolumeBody

void VolumeBody::SetCorners(const Vector4& a, const Vector4& b) {
    if (a.x != first.x || a.y != first.y || a.z != first.z) first = a;
    if (b.x != second.x || b.y != second.y || b.z != second.z) second = b;
}

void VolumeBody::SetFrontColours(uint32_t a, uint32_t b, uint32_t c, float band) {
    colourA = a;
    colourB = b;
    colourC = c;
    bandDepth = band;
}

void VolumeBody::SetTopColours(uint32_t d, uint32_t e) {
    colourD = d;
    colourE = e;
}

void VolumeBody::CreateNodes(const char* frontMaterial, const char*, const char* topMaterial) {
    SceneRenderContext* scene = SceneRenderContext::Get();
    fGeometryNode* layer = scene ? scene->GetGeometryLayer() : nullptr;
    front = new VolumeBodyNode(layer, frontMaterial);
    top = new VolumeBodyNode(layer, topMaterial);
    // The nodes are created even with no scene or layer, but they are registered only when both
    // exist.
    if (scene && layer) {
        scene->RegisterWithLayer(front);
        scene->RegisterWithLayer(top);
    }
}

void VolumeBody::Release() {
    // Rebuild sets built, so a body that was never rebuilt has no buffers to release.
    if (built) {
        if (front) front->ReleaseBuffers();
        if (top) top->ReleaseBuffers();
        built = 0;
    }
    delete front;
    delete top;
    front = top = nullptr;
    id = -1;
}

int32_t VolumeBody::TileCount() const {
    const float t = tileSize;
    const float depth = second.z - first.z;
    // The negated comparisons also reject NaN. Example: depth 10 and tile 4 give ceil(2.5) = 3
    // tiles, the last only 2 deep.
    if (!(t > 0.0f) || !(depth > 0.0f)) return 0;
    const float n = std::ceil(depth / t);
    // At most kMaxTiles tiles means at most 65536 top vertices, so every index fits in uint16_t.
    if (!(n >= 1.0f) || !(n <= float(kMaxTiles))) return 0;
    return int32_t(n);
}

bool VolumeBody::Rebuild(f3dDevice* device, f3dVertexStreamFormat* format) {
    const int32_t n = TileCount();
    if (n == 0 || !front || !top) return false;
    // Buffers are released and remade on every call, so a visible body gets fresh buffers each
    // frame.
    if (built) {
        front->ReleaseBuffers();
        top->ReleaseBuffers();
    }
    built = 1;
    // The front face is two quads, the colour band and the rest down to the bottom, with 4
    // vertices and 6 indices each.
    frontIndexCount = 12;
    frontVertexCount = 8;
    topIndexCount = 6u * uint32_t(n);
    topVertexCount = 4u * uint32_t(n);
    // If either face fails, both faces' buffers are released and Render skips the body.
    if (!front->CreateBuffers(device, format, frontVertexCount, frontIndexCount) ||
        !top->CreateBuffers(device, format, topVertexCount, topIndexCount)) {
        front->ReleaseBuffers();
        top->ReleaseBuffers();
        return false;
    }
    // The four buffers are filled independently. A failed lock leaves that buffer unfilled while
    // the others are still written, and the call returns false.
    bool ok = true;
    if (auto* v = static_cast<VolumeBodyVertex*>(front->vertexBuffer->Lock(0, 0, kf3dLockDiscard))) {
        BuildFrontVertices(v);
        front->vertexBuffer->Unlock();
    } else {
        ok = false;
    }
    if (auto* i = static_cast<uint16_t*>(front->indexBuffer->Lock(0, 0, kf3dLockDiscard))) {
        WriteFrontIndices(i);
        front->indexBuffer->Unlock();
    } else {
        ok = false;
    }
    if (auto* v = static_cast<VolumeBodyVertex*>(top->vertexBuffer->Lock(0, 0, kf3dLockDiscard))) {
        BuildTopVertices(v, n);
        top->vertexBuffer->Unlock();
    } else {
        ok = false;
    }
    if (auto* i = static_cast<uint16_t*>(top->indexBuffer->Lock(0, 0, kf3dLockDiscard))) {
        WriteTopIndices(i, n);
        top->indexBuffer->Unlock();
    } else {
        ok = false;
    }
    return ok;
}

void VolumeBody::BuildFrontVertices(VolumeBodyVertex* out) const {
    const float x0 = first.x, y0 = first.y, z0 = first.z;
    const float x1 = second.x, y1 = second.y;
    const float t = tileSize;
    const Vector4 centre = (first + second) * 0.5f;
    // Half the width, counted in tiles. Example: width 8 and tile 4 give w = 1, so u runs from
    // -0.0625 to 0.0625.
    const float w = (x1 - x0) / 2.0f / t;

    const float yT = y1;
    // The band's lower edge is never below the bottom. With bandDepth 0 it equals the top, and the
    // first quad has no height.
    const float yM = std::max(y1 - bandDepth, y0);
    const float yB = y0;

    float a[4], b[4], c[4], gAB[4], gBC[4];
    WorldBodyUnpack(colourA, a);
    WorldBodyUnpack(colourB, b);
    WorldBodyUnpack(colourC, c);
    // These are per-unit colour gradients. Both heights are held at 0.01 or more, so a zero band,
    // or a body no taller than its band, does not divide by zero.
    const float h1 = bandDepth <= 0.01f ? 0.01f : bandDepth;
    float h2 = (y1 - bandDepth) - y0;
    if (h2 <= 0.01f) h2 = 0.01f;
    for (int k = 0; k < 4; ++k) {
        gAB[k] = (b[k] - a[k]) / h1;
        gBC[k] = (c[k] - b[k]) / h2;
    }
    // Example: with y0 = 0, y1 = 10 and band 2, h2 is 8. At y = 8 the colour is b, and at y = 0 it
    // is b + 8 × (c − b) / 8 = c.
    auto colourAt = [&](float y) {
        float r[4];
        if (y >= y1 - bandDepth)
            for (int k = 0; k < 4; ++k) r[k] = a[k] + (y1 - y) * gAB[k];
        else
            for (int k = 0; k < 4; ++k) r[k] = b[k] + ((y1 - bandDepth) - y) * gBC[k];
        return WorldBodyPack(r);
    };

    // In the bottom style, v starts at the fractional tile count of the height, so it ends on a
    // whole number at the bottom edge. Example: height 10 and tile 4 give v = 0.5 at the top and
    // 0.5 − 2.5 = −2 at the bottom.
    float v = tilingStyle == kVolumeBodyTilingBottom ? std::fmod(y1 - y0, t) / t : 0.0f;
    const float uRight = w * kVolumeTexScale, uLeft = -w * kVolumeTexScale;
    const float heights[3] = {yT, yM, yB};
    uint32_t upper = colourA;
    // Each quad's vertices go top-right, top-left, bottom-right, bottom-left, the order the front
    // index pattern expects.
    for (int q = 0; q < 2; ++q, out += 4) {
        const float ya = heights[q], yb = heights[q + 1];
        const uint32_t lower = colourAt(yb);
        const float vLower = v - (ya - yb) / t;
        VolumePut(out[0], centre, x1, ya, z0, upper, uRight, v * kVolumeTexScale);
        VolumePut(out[1], centre, x0, ya, z0, upper, uLeft, v * kVolumeTexScale);
        VolumePut(out[2], centre, x1, yb, z0, lower, uRight, vLower * kVolumeTexScale);
        VolumePut(out[3], centre, x0, yb, z0, lower, uLeft, vLower * kVolumeTexScale);
        // The lower edge's colour and v carry over to the next quad's upper edge, so both quads
        // agree at the band line.
        upper = lower;
        v = vLower;
    }
}

void VolumeBody::BuildTopVertices(VolumeBodyVertex* out, int32_t n) const {
    const float x0 = first.x, z0 = first.z;
    const float x1 = second.x, y1 = second.y, z1 = second.z;
    const float t = tileSize;
    const Vector4 centre = (first + second) * 0.5f;
    const float w = (x1 - x0) / 2.0f / t;
    float d[4], e[4];
    WorldBodyUnpack(colourD, d);
    WorldBodyUnpack(colourE, e);
    for (int32_t i = 0; i < n; ++i, out += 4) {
        const float zA = z0 + float(i) * t;
        // The last tile is clamped to the back edge, so it may be shorter than tileSize.
        const float zB = std::min(zA + t, z1);
        // Tile i's back edge and tile i+1's front edge both use fraction (i+1)/n, so neighbouring
        // tiles share colours where they meet.
        const uint32_t near = WorldBodyBlend(d, e, float(i) / float(n));
        const uint32_t far = WorldBodyBlend(d, e, float(i + 1) / float(n));
        // v restarts at 0 on each tile. A short last tile reaches less than 0.0625: 2 units of a
        // 4-unit tile give 0.5 × 0.0625.
        const float vB = (zB - zA) / t * kVolumeTexScale;
        VolumePut(out[0], centre, x0, y1, zA, near, -w * kVolumeTexScale, 0.0f);
        VolumePut(out[1], centre, x1, y1, zA, near, w * kVolumeTexScale, 0.0f);
        VolumePut(out[2], centre, x0, y1, zB, far, -w * kVolumeTexScale, vB);
        VolumePut(out[3], centre, x1, y1, zB, far, w * kVolumeTexScale, vB);
    }
}

void VolumeBody::WriteFrontIndices(uint16_t* out) {
    for (uint16_t b = 0; b <= 4; b = uint16_t(b + 4), out += 6) {
        out[0] = uint16_t(b + 2), out[1] = uint16_t(b + 1), out[2] = b;
        out[3] = uint16_t(b + 1), out[4] = uint16_t(b + 2), out[5] = uint16_t(b + 3);
    }
}

void VolumeBody::WriteTopIndices(uint16_t* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i, out += 6) {
        // Tile i's vertices start at 4i. Within kMaxTiles the largest base is 65532, so the cast
        // cannot wrap.
        const uint16_t b = uint16_t(4 * i);
        out[0] = uint16_t(b + 3), out[1] = uint16_t(b + 1), out[2] = uint16_t(b + 2);
        out[3] = uint16_t(b + 2), out[4] = uint16_t(b + 1), out[5] = b;
    }
}

// ---------------------------------------------------------------------------
// VolumeBodies

VolumeBodies* VolumeBodies::GetCurrent() { return g_currentVolumeBodies; }

VolumeBodies::VolumeBodies(f3dDevice* device) : device_(device) {
    // The table becomes current even without a device. In that case format_ stays null, and
    // Rebuild is handed a null format.
    g_currentVolumeBodies = this;
    if (!device_) return;
    // This layout matches VolumeBodyVertex: three position floats, three normal floats, a 4-byte
    // colour and two texcoord floats, 36 bytes in all.
    const f3dVertexElementDesc elements[4] = {{f3dFormat_R32G32B32f_In32, "position", 0},
                                              {f3dFormat_R32G32B32f_In32, "normal", 0},
                                              {f3dFormat_B8G8R8A8un_In32, "color", 0},
                                              {f3dFormat_R32G32f_In32, "texcoord", 0}};
    format_ = device_->GetStreamFormats().Create(elements, 4, 0, -1);
}

VolumeBodies::~VolumeBodies() {
    // Only records below count_ are live. Removed records were already released when they were
    // removed.
    for (uint32_t i = 0; i < count_; ++i) records_[i].Release();
    count_ = 0;
    if (format_) format_->Release();
    format_ = nullptr;
    if (g_currentVolumeBodies == this) g_currentVolumeBodies = nullptr;
}

int32_t VolumeBodies::Add(const Vector4& first, const Vector4& second, const char* frontMaterial,
                          const char* unused, const char* topMaterial) {
    if (count_ >= kCapacity) return -1;
    VolumeBody& body = records_[count_++];
    // The slot may hold a released record, so it is reset to defaults first.
    body = VolumeBody{};
    // The counter never goes back, so this table never reissues a removed body's id.
    body.id = int32_t(nextId_++);
    body.SetCorners(first, second);
    body.CreateNodes(frontMaterial, unused, topMaterial);
    return body.id;
}

void VolumeBodies::Remove(int32_t id) {
    for (uint32_t i = 0; i < count_; ++i) {
        if (records_[i].id != id) continue;
        records_[i].Release();
        // Moving the released record past the end keeps the live records packed. The last record
        // changes index, so GetRecord indices are not stable across Remove.
        const VolumeBody gone = records_[i];
        records_[i] = records_[count_ - 1];
        records_[count_ - 1] = gone;
        --count_;
        return;
    }
}

VolumeBody& VolumeBodies::Find(int32_t id) {
    for (uint32_t i = 0; i < count_; ++i)
        if (records_[i].id == id) return records_[i];
    g_inertVolumeBody.id = -1;
    return g_inertVolumeBody;
}

void VolumeBodies::SetTileSize(int32_t id, float size) {
    VolumeBody& body = Find(id);
    if (body.tileSize != size) body.tileSize = size;
}

void VolumeBodies::SetTilingStyle(int32_t id, int32_t style) {
    VolumeBody& body = Find(id);
    if (body.tilingStyle != style) body.tilingStyle = style;
}

void VolumeBodies::Render(fRenderView* view) {
    const f3dxFrustum* frustum = view && view->camera ? &view->camera->frustum : nullptr;
    for (uint32_t i = 0; i < count_; ++i) {
        VolumeBody& body = records_[i];
        // Bodies shorter than kVolumeMinHeight are skipped before culling or rebuilding.
        if (body.second.y - body.first.y < kVolumeMinHeight) continue;
        // Culling happens only when the view has a camera.
        if (frustum && f3dxFrustum::TestBox(body.first, body.second, *frustum) == kFrustumOutside) continue;
        if (!body.Rebuild(device_, format_)) continue;
        // With no view, buffers are still rebuilt, but nothing is queued.
        if (!view) continue;
        if (body.front->node) fRenderLayerBase::AddLayerPair(view, body.front, 0xFFFFFFFFu);
        if (body.top->node) fRenderLayerBase::AddLayerPair(view, body.top, 0xFFFFFFFFu);
    }
}
