/*
 * Builds and queues animated water boxes, each drawn as a front face with a waving top edge plus a
 * top surface of rippling rows. A WaterBodies table holds up to kCapacity records packed at the
 * front. It also holds one wave phase, advanced by AdvancePhase, and a cursed switch that swaps
 * the colour set. SetCorners and Add mark a record changed, so its next Rebuild sizes its buffers
 * with EnsureBuffers. Every Rebuild then refills all four buffers from the current phase, and
 * Render culls, rebuilds and queues each live record's body node, then its tile node.
 */
#include "lualib/world/WaterBodies.h"

#include <algorithm>
#include <cmath>

#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dColour.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxFrustum.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderView.h"
#include "render/scene/SceneRenderContext.h"

namespace {

WaterBodies* g_currentWaterBodies = nullptr;

// One full turn. AdvancePhase takes it off once the phase passes it.
constexpr float kWaterTwoPi = 6.2831855f;
constexpr float kWaterMinHeight = 0.05f;
// The depth of each top-surface row, including the fixed-depth front row.
constexpr float kWaterRowDepth = 4.0f;
// The number of distinct 16-bit index values. GetTileCounts keeps the top surface's 4 vertices per
// quad within it.
constexpr uint32_t kWaterMaxVertices = 65536;

// Normal (x, y, z, w): each component, at most 1, as the byte c x 127 + 127
// in the red, green, blue and alpha places.
uint32_t WaterPackNormal(float x, float y, float z, float w) {
    // The mapping sends 0 to 127, 1 to 254 and −1 to 0, and anything above 1 is held at 1.
    // Example: (0, 0, −1, 0) packs as w 127, x 127, y 127, z 0, which is 0x7F7F7F00.
    auto b = [](float c) { return uint32_t(uint8_t(std::min(c, 1.0f) * 127.0f + 127.0f)); };
    return (b(w) << 24) | (b(x) << 16) | (b(y) << 8) | b(z);
}

struct WaterColours {
    uint32_t bottom, top, nearTile, farTile;
};

// The set holds the front face's bottom and top colours and the top surface's near and far
// colours. The cursed set uses one colour, at half alpha for the bottom and full alpha elsewhere.
WaterColours WaterColoursFor(bool cursed) {
    if (!cursed) return {0x80FFFFFFu, 0xFF808080u, 0xA4FFFFFFu, 0xFF808080u};
    const uint32_t half = f3dColour::FromRGBA(0.205f, 0.205f, 0.9375f, 0.5f).value;
    const uint32_t full = f3dColour::FromRGBA(0.205f, 0.205f, 0.9375f, 1.0f).value;
    return {half, full, full, full};
}

void WaterPut(WaterBodyVertex& v, float x, float y, float z, uint32_t normal, uint32_t colour, float u, float tv) {
    v.x = x;
    v.y = y;
    v.z = z;
    v.normal = normal;
    v.colour = colour;
    v.u = u;
    v.v = tv;
}

}  // namespace

// ---------------------------------------------------------------------------
// WaterBodyRecord

void WaterBodyRecord::SetCorners(const Vector4& a, const Vector4& b, bool wavesOn) {
    const uint8_t w = wavesOn ? 1 : 0;
    // An unchanged call leaves changed as it was, so repeating the same values costs no buffer
    // work.
    if (a.x == first.x && a.y == first.y && a.z == first.z && b.x == second.x && b.y == second.y &&
        b.z == second.z && w == waves)
        return;
    first = a;
    second = b;
    waves = w;
    // Rebuild reads this flag, resizes the buffers once, and then clears it.
    changed = 1;
}

void WaterBodyRecord::Release() {
    if (built) {
        if (tile) tile->ReleaseBuffers();
        if (body) body->ReleaseBuffers();
        built = 0;
    }
    delete tile;
    delete body;
    tile = body = nullptr;
    bodyIndexCount = tileIndexCount = 0;
    id = -1;
}

bool WaterBodyRecord::GetTileCounts(int32_t* nx, int32_t* nz) const {
    // Columns are 2 units wide and rows 4 deep, both rounded up. Example: width 10 and depth 9
    // give 5 columns and 3 rows.
    const float fx = std::ceil((second.x - first.x) * 0.5f);
    const float fz = std::ceil((second.z - first.z) * 0.25f);
    // Both counts at least 1, and the top surface's vertices (the larger
    // face) addressable by 16-bit indices.
    if (!(fx >= 1.0f) || !(fz >= 1.0f) || !(fx + fz - 1.0f <= float(kWaterMaxVertices / 4))) return false;
    *nx = int32_t(fx);
    *nz = int32_t(fz);
    return true;
}

float WaterBodyRecord::FrontWave(float x, float phase) const {
    // The front edge waves only when the flag is on; otherwise it lies flat at the top height.
    const float amplitude = waves ? 0.05f : 0.0f;
    return second.y + amplitude * std::sin(0.5f * x + 12.0f * phase);
}

float WaterBodyRecord::RowWave(float z, float phase) const {
    // Rows ripple with a fixed 0.04 amplitude whatever the waves flag says. The phase of the
    // ripple is measured from the front edge.
    return second.y + 0.04f * std::sin(0.2f * (z - first.z) + 6.0f * phase);
}

bool WaterBodyRecord::Rebuild(float phase, bool cursed, f3dDevice* device, f3dVertexStreamFormat* format) {
    int32_t nx = 0, nz = 0;
    if (!body || !tile || !GetTileCounts(&nx, &nz)) return false;
    // The front row has nx quads and each of the nz − 1 rows behind it has one, so the 5 × 3
    // example gives 7 quads, 28 vertices and 42 indices.
    const uint32_t tileQuads = uint32_t(nx + nz - 1);
    // Buffers are resized only after a change. Otherwise the existing buffers are reused and only
    // refilled.
    if (changed) {
        changed = 0;
        const bool bodyOk = body->EnsureBuffers(device, format, 4u * uint32_t(nx), 6u * uint32_t(nx));
        const bool tileOk = tile->EnsureBuffers(device, format, 4u * tileQuads, 6u * tileQuads);
        bodyIndexCount = 6u * uint32_t(nx);
        tileIndexCount = 6u * tileQuads;
        built = 1;
        if (!bodyOk || !tileOk) changed = 1;  // try again next frame
    }
    // A record whose buffers were never made stops here, including after a failed first
    // EnsureBuffers.
    if (!body->vertexBuffer || !tile->vertexBuffer) return false;
    bool ok = true;
    // Only the used range of each buffer is locked. Any failed lock makes the result false, but
    // the other buffers are still filled.
    if (auto* v = static_cast<WaterBodyVertex*>(body->vertexBuffer->Lock(0, 4u * uint32_t(nx), kf3dLockDiscard))) {
        BuildBodyVertices(v, nx, phase, cursed);
        body->vertexBuffer->Unlock();
    } else {
        ok = false;
    }
    if (auto* i = static_cast<uint16_t*>(body->indexBuffer->Lock(0, bodyIndexCount, kf3dLockDiscard))) {
        WriteBodyIndices(i, nx);
        body->indexBuffer->Unlock();
    } else {
        ok = false;
    }
    if (auto* v = static_cast<WaterBodyVertex*>(tile->vertexBuffer->Lock(0, 4u * tileQuads, kf3dLockDiscard))) {
        BuildTileVertices(v, nx, nz, phase, cursed);
        tile->vertexBuffer->Unlock();
    } else {
        ok = false;
    }
    if (auto* i = static_cast<uint16_t*>(tile->indexBuffer->Lock(0, tileIndexCount, kf3dLockDiscard))) {
        WriteTileIndices(i, nx, nz);
        tile->indexBuffer->Unlock();
    } else {
        ok = false;
    }
    return ok;
}

void WaterBodyRecord::BuildBodyVertices(WaterBodyVertex* out, int32_t nx, float phase, bool cursed) const {
    const float x0 = first.x, y0 = first.y, z0 = first.z, x1 = second.x, y1 = second.y;
    const WaterColours colours = WaterColoursFor(cursed);
    // A single −z normal, packed once and shared by every front-face vertex.
    const uint32_t normal = WaterPackNormal(0.0f, 0.0f, -1.0f, 0.0f);
    auto columnX = [&](int32_t i) { return x0 + (x1 - x0) * float(i) / float(nx); };
    // The left edge keeps the flat top height, and every other column top follows FrontWave. The
    // top surface's front row uses the same heights, so the two faces meet.
    auto top = [&](int32_t i) { return i == 0 ? y1 : FrontWave(columnX(i), phase); };
    for (int32_t i = 1; i <= nx; ++i, out += 4) {
        const float xl = columnX(i - 1), xr = columnX(i);
        const float ur = float(i) / float(nx);
        // The first column's left u starts at 1/(16 nx) rather than 0. With nx = 4, u runs 1/64,
        // 0.25, 0.5, 0.75, 1 across the face.
        const float ul = i == 1 ? 1.0f / (16.0f * float(nx)) : float(i - 1) / float(nx);
        WaterPut(out[0], xl, y0, z0, normal, colours.bottom, ul, 0.0f);
        WaterPut(out[1], xr, y0, z0, normal, colours.bottom, ur, 0.0f);
        WaterPut(out[2], xl, top(i - 1), z0, normal, colours.top, ul, 0.0625f);
        WaterPut(out[3], xr, top(i), z0, normal, colours.top, ur, 0.0625f);
    }
}

void WaterBodyRecord::BuildTileVertices(WaterBodyVertex* out, int32_t nx, int32_t nz, float phase,
                                        bool cursed) const {
    const float x0 = first.x, z0 = first.z, x1 = second.x, y1 = second.y, z1 = second.z;
    const WaterColours colours = WaterColoursFor(cursed);
    const uint32_t normal = WaterPackNormal(0.0f, -1.0f, 0.0f, 0.0f);
    // u is measured from the middle of the width, at 32 units per texture repeat.
    const float xc = (x0 + x1) / 2.0f;
    float nearC[4], farC[4];
    WorldBodyUnpack(colours.nearTile, nearC);
    WorldBodyUnpack(colours.farTile, farC);
    // Rows never reach past the back edge in colour: the front row of a body
    // under 4 deep takes the far colour at its back.
    auto colourAt = [&](float z) { return WorldBodyBlend(nearC, farC, std::min((z - z0) / (z1 - z0), 1.0f)); };
    auto columnX = [&](int32_t i) { return x0 + (x1 - x0) * float(i) / float(nx); };
    auto front = [&](int32_t i) { return i == 0 ? y1 : FrontWave(columnX(i), phase); };

    // The front row: nx quads, always 4 units deep.
    const float zBack = z0 + kWaterRowDepth;
    // The front row's back edge uses RowWave at z0 + 4. The first further row uses the same value
    // at its front, so the rows join without a gap.
    const float b = RowWave(zBack, phase);
    const uint32_t backColour = colourAt(zBack);
    // v advances 1 per 512 units of depth.
    const float vBack = kWaterRowDepth / 512.0f;
    for (int32_t i = 1; i <= nx; ++i, out += 4) {
        const float xl = columnX(i - 1), xr = columnX(i);
        WaterPut(out[0], xl, front(i - 1), z0, normal, colours.nearTile, (xl - xc) / 32.0f, 0.0f);
        WaterPut(out[1], xr, front(i), z0, normal, colours.nearTile, (xr - xc) / 32.0f, 0.0f);
        WaterPut(out[2], xl, b, zBack, normal, backColour, (xl - xc) / 32.0f, vBack);
        WaterPut(out[3], xr, b, zBack, normal, backColour, (xr - xc) / 32.0f, vBack);
    }
    // Further rows, each one quad across the width.
    for (int32_t k = 1; k < nz; ++k, out += 4) {
        // Row k starts 4k behind the front. The last row is clamped to the back edge and may be
        // shorter.
        const float zA = z0 + kWaterRowDepth * float(k);
        const float zB = std::min(zA + kWaterRowDepth, z1);
        const float wA = RowWave(zA, phase), wB = RowWave(zB, phase);
        const uint32_t cA = colourAt(zA), cB = colourAt(zB);
        const float vB = (zB - zA) / 512.0f;
        WaterPut(out[0], x0, wA, zA, normal, cA, (x0 - xc) / 32.0f, 0.0f);
        WaterPut(out[1], x1, wA, zA, normal, cA, (x1 - xc) / 32.0f, 0.0f);
        WaterPut(out[2], x0, wB, zB, normal, cB, (x0 - xc) / 32.0f, vB);
        WaterPut(out[3], x1, wB, zB, normal, cB, (x1 - xc) / 32.0f, vB);
    }
}

void WaterBodyRecord::WriteBodyIndices(uint16_t* out, int32_t nx) {
    for (int32_t i = 0; i < nx; ++i, out += 6) {
        // Quad i uses vertices 4i to 4i+3, ordered bottom-left, bottom-right, top-left, top-right.
        const uint16_t b = uint16_t(4 * i);
        out[0] = b, out[1] = uint16_t(b + 2), out[2] = uint16_t(b + 1);
        out[3] = uint16_t(b + 2), out[4] = uint16_t(b + 3), out[5] = uint16_t(b + 1);
    }
}

void WaterBodyRecord::WriteTileIndices(uint16_t* out, int32_t nx, int32_t nz) {
    for (int32_t i = 0; i < nx; ++i, out += 6) {
        const uint16_t b = uint16_t(4 * i);
        out[0] = b, out[1] = uint16_t(b + 2), out[2] = uint16_t(b + 1);
        out[3] = uint16_t(b + 2), out[4] = uint16_t(b + 3), out[5] = uint16_t(b + 1);
    }
    for (int32_t k = 1; k < nz; ++k, out += 6) {
        // The further rows come after the nx front-row quads, so row k starts at vertex 4(nx + k −
        // 1). Example: nx = 5 and k = 1 give 20.
        const uint16_t b = uint16_t(4 * (nx + k - 1));
        out[0] = b, out[1] = uint16_t(b + 1), out[2] = uint16_t(b + 2);
        out[3] = uint16_t(b + 2), out[4] = uint16_t(b + 1), out[5] = uint16_t(b + 3);
    }
}

// ---------------------------------------------------------------------------
// WaterBodies

WaterBodies* WaterBodies::GetCurrent() { return g_currentWaterBodies; }

WaterBodies::WaterBodies(f3dDevice* device) : device_(device) {
    // The table becomes current even without a device, leaving format_ null.
    g_currentWaterBodies = this;
    if (!device_) return;
    // This layout matches WaterBodyVertex: three position floats, a 4-byte packed normal, a 4-byte
    // colour and two texcoord floats, 28 bytes in all.
    const f3dVertexElementDesc elements[4] = {{f3dFormat_R32G32B32f_In32, "position", 0},
                                              {f3dFormat_B8G8R8A8un_In32, "normal", 0},
                                              {f3dFormat_B8G8R8A8un_In32, "color", 0},
                                              {f3dFormat_R32G32f_In32, "texcoord", 0}};
    format_ = device_->GetStreamFormats().Create(elements, 4, 0, -1);
}

WaterBodies::~WaterBodies() {
    for (uint32_t i = 0; i < count_; ++i) records_[i].Release();
    count_ = 0;
    if (format_) format_->Release();
    format_ = nullptr;
    if (g_currentWaterBodies == this) g_currentWaterBodies = nullptr;
}

int32_t WaterBodies::Add(const Vector4& first, const Vector4& second, bool) {
    if (count_ >= kCapacity) return -1;
    WaterBodyRecord& r = records_[count_++];
    r = WaterBodyRecord{};
    r.id = int32_t(nextId_++);
    SceneRenderContext* scene = SceneRenderContext::Get();
    // The top surface goes in the second geometry layer and the front face in the first. Each node
    // is registered only when it exists.
    r.tile = new WaterBodyNode(scene ? scene->GetSecondGeometryLayer() : nullptr, "WaterTile");
    r.body = new WaterBodyNode(scene ? scene->GetGeometryLayer() : nullptr, "WaterBody");
    if (scene) {
        if (r.tile->node) scene->RegisterWithLayer(r.tile);
        if (r.body->node) scene->RegisterWithLayer(r.body);
    }
    // waves starts at 0 and true is passed, so SetCorners always stores the corners here. Setting
    // changed as well guarantees that the first Rebuild makes buffers.
    r.changed = 1;
    r.SetCorners(first, second, true);
    return r.id;
}

WaterBodyRecord* WaterBodies::FindLive(int32_t id) {
    for (uint32_t i = 0; i < count_; ++i)
        if (records_[i].id == id) return &records_[i];
    return nullptr;
}

void WaterBodies::Modify(int32_t id, const Vector4& first, const Vector4& second, bool waves) {
    if (WaterBodyRecord* r = FindLive(id)) r->SetCorners(first, second, waves);
}

void WaterBodies::Remove(int32_t id) {
    WaterBodyRecord* r = FindLive(id);
    if (!r) return;
    r->Release();
    // Swapping keeps the live records packed. The released record, with id −1 and no nodes, ends
    // up past count_.
    const WaterBodyRecord gone = *r;
    *r = records_[count_ - 1];
    records_[count_ - 1] = gone;
    --count_;
}

void WaterBodies::AdvancePhase(float dt) {
    // One subtraction is enough as long as one step adds at most a full turn. Example: 6.2 plus a
    // step of 0.1 gives 6.3, which becomes about 0.0168.
    phase_ = phase_ + dt * (1.0f / 3.0f);
    if (phase_ > kWaterTwoPi) phase_ -= kWaterTwoPi;
}

void WaterBodies::Render(fRenderView* view) {
    const f3dxFrustum* frustum = view && view->camera ? &view->camera->frustum : nullptr;
    // The cursed flag comes from the current table when there is one, not necessarily from this
    // table.
    const WaterBodies* current = g_currentWaterBodies ? g_currentWaterBodies : this;
    for (uint32_t i = 0; i < count_; ++i) {
        WaterBodyRecord& r = records_[i];
        if (r.id == -1 || r.second.y - r.first.y < kWaterMinHeight) continue;
        if (frustum && f3dxFrustum::TestBox(r.first, r.second, *frustum) == kFrustumOutside) continue;
        // Rebuild runs even with no view, so buffers are refilled although nothing is queued.
        if (!r.Rebuild(phase_, current->cursed_ != 0, device_, format_)) continue;
        if (!view) continue;
        if (r.body->node) fRenderLayerBase::AddLayerPair(view, r.body, 0xFFFFFFFFu);
        if (r.tile->node) fRenderLayerBase::AddLayerPair(view, r.tile, 0xFFFFFFFFu);
    }
}
