/*
 * Builds and draws a 3D textured ribbon from pairs of edge points that the script supplies. Each
 * AddNode puts a node at the front of a ring, where start marks the newest node; a full ring
 * doubles in place. Old nodes are dropped by summed length in distance mode, or by age through
 * Advance in time-like mode. Render calls BuildVertices, which writes three vertices per node into
 * a vertex buffer borrowed from the shared trail pool, then queues the TrailRenderItem that draws
 * them with the pool's shared indices. Only SetTexture makes the render item, so Render draws
 * nothing until SetTexture has run.
 */
#include "objects/trails/LuaTextureTrail3D.h"

#include <cmath>
#include <cstring>

#include "core/res/fGameResourceScope.h"
#include "core/res/fResScopeSet.h"
#include "objects/trails/TrailPool3D.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDevice.h"
#include "render/fragment/fFragmentPassStateSet.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fGeometryNode.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/res/FragmentMaterial.h"
#include "render/scene/SceneRenderContext.h"

namespace {

// Exact comparison of x, y and z only; w is ignored.
bool SameXYZ(const Vector4& p, const Vector4& q) { return p.x == q.x && p.y == q.y && p.z == q.z; }

// The loaded-data word of a reference without its state bits.
uint32_t DataWord(const fResHandle& handle) {
    const fResEntry* entry = handle.GetEntry();
    // A reference with no entry reads as 0, so two empty references compare equal in SetTexture.
    return entry ? entry->data & ~fResEntry::kStateMask : 0u;
}

}  // namespace

// ---------------------------------------------------------------------------
// TrailRenderItem

TrailRenderItem::TrailRenderItem(fGeometryNode* layer, FragmentMaterial* material)
    : fFragmentHelperObject(layer, material, nullptr) {}

TrailRenderItem::~TrailRenderItem() {
    // The buffer is handed back to the shared pool, not freed, so another trail can borrow it.
    if (vertexBuffer) TrailPool3D::Get().buffers.GiveBack(vertexBuffer);
    vertexBuffer = nullptr;
}

void TrailRenderItem::BeginDraw(f3dDevice* device) {
    if (!vertexBuffer) return;
    // The index buffer belongs to the pool and is shared by every trail; only the vertex stream is
    // per item.
    device->SetIndices(TrailPool3D::Get().indices);
    device->SetStreamSource(0, vertexBuffer->buffer, 0);
}

void TrailRenderItem::Draw(f3dDevice* device) {
    // Draws indexCount / 3 triangles; fewer than 3 indices cannot make even one triangle.
    if (!vertexBuffer || indexCount < 3 || !TrailPool3D::Get().indices) return;
    device->DrawIndexed(kf3dPrimitiveTriangleList, indexCount / 3, 0, vertexCount, 0, 0);
}

// ---------------------------------------------------------------------------
// LuaTextureTrail3D

LuaTextureTrail3D::LuaTextureTrail3D() {
    listNode.object = this;
    // Indexing masks with Count() - 1, which needs a power-of-two ring size; GrowRing's doubling
    // keeps that.
    nodes.Resize(kInitialNodes);
}

LuaTextureTrail3D::~LuaTextureTrail3D() {
    delete renderItem;
    renderItem = nullptr;
}

// Copies the live nodes, newest first, into the upper half of the doubled ring. Example: c = 4 and
// start = 2 move slots 2, 3, 0, 1 to 4..7, and start becomes 4.
bool LuaTextureTrail3D::GrowRing() {
    const uint32_t c = nodes.Count();
    if (c == 0 || !nodes.Resize(2 * c)) return false;
    for (uint32_t k = 0; k < c; ++k) nodes[c + k] = nodes[(start + k) & (c - 1)];
    start = static_cast<uint16_t>(c);
    return true;
}

void LuaTextureTrail3D::AddNode(const Vector4& a, const Vector4& b) {
    if (nodes.Count() == 0) return;  // no ring (out of memory at construction)
    if (!timelike && count > 0) {
        const TrailNode3D& newest = nodes[start];
        // Distance mode ignores a pair when either edge point repeats the newest node's.
        if (SameXYZ(newest.a, a) || SameXYZ(newest.b, b)) return;
    }
    if (count == kMaxNodes) {
        count = kMaxNodes - 1;
    } else if (count == nodes.Count() && !GrowRing()) {
        count = static_cast<uint16_t>(count - 1);  // no room to grow: the oldest goes
    }
    const bool hasPrevious = count > 0;
    // Copied by value before start moves, because the new node takes the slot in front of start.
    const TrailNode3D previous = hasPrevious ? nodes[start] : TrailNode3D{};
    const uint32_t mask = nodes.Count() - 1;
    // Steps the front back with wraparound, e.g. start 0 in 8 slots becomes 7.
    start = static_cast<uint16_t>((start - 1u) & mask);
    ++count;
    TrailNode3D& node = nodes[start];
    node.a = a;
    node.b = b;
    node.measure = 0.0f;
    node.length = 0.0f;
    if (hasPrevious) {
        // These are doubled midpoint differences, so halving the root gives the distance between
        // the old and new midpoints.
        const float dx = (previous.a.x + previous.b.x) - a.x - b.x;
        const float dy = (previous.a.y + previous.b.y) - a.y - b.y;
        const float dz = (previous.a.z + previous.b.z) - a.z - b.z;
        node.length = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
        if (!timelike) node.measure = node.length;
    }
    if (timelike) return;
    // Distance mode uses duration as the length budget. Example: measures 2, 3, 4 with duration 4
    // sum to 2, then 5, so count becomes 2.
    float sum = 0.0f;
    for (uint32_t k = 0; k < count; ++k) {
        sum += Node(k).measure;
        if (!(sum < duration)) {
            count = static_cast<uint16_t>(k + 1);
            break;
        }
    }
}

void LuaTextureTrail3D::Advance(float dt) {
    if (!timelike) return;
    const uint32_t mask = nodes.Count() - 1;
    for (uint32_t k = 0; k < count; ++k) {
        TrailNode3D& node = nodes[(start + k) & mask];
        node.measure += dt;
        // The first node whose age reaches duration is the last one kept.
        if (!(node.measure < duration)) {
            count = static_cast<uint16_t>(k + 1);
            break;
        }
    }
}

bool LuaTextureTrail3D::BuildVertices() {
    if (!renderItem || count < 2) return false;
    TrailRenderItem& item = *renderItem;
    // Three vertices per node (edge a, midpoint, edge b) and nine indices for each segment between
    // neighbouring nodes.
    item.vertexCount = 3u * count;
    item.indexCount = 9u * (count - 1u);
    if (!item.vertexBuffer) item.vertexBuffer = TrailPool3D::Get().buffers.Take(kBufferVertices);
    if (!item.vertexBuffer || !item.vertexBuffer->buffer) return false;
    auto* out = static_cast<TrailVertex3D*>(item.vertexBuffer->buffer->Lock(0, item.vertexCount, kf3dLockDiscard));
    if (!out) return false;
    float travelled = 0.0f;
    for (uint32_t k = 0; k < count; ++k, out += 3) {
        const TrailNode3D& n = Node(k);
        const float mx = (n.a.x + n.b.x) * 0.5f;
        const float my = (n.a.y + n.b.y) * 0.5f;
        const float mz = (n.a.z + n.b.z) * 0.5f;
        // In distance mode u follows the summed measures of the newer nodes. Example: measures 2
        // and 3 with duration 10 give node 1 u = 0.2 * kTextureSpan.
        const float t = timelike ? n.measure : travelled;
        // A duration of 0 or less maps the whole ribbon to u = 0.
        const float u = duration > 0.0f ? (t / duration) * kTextureSpan : 0.0f;
        // The oldest node puts both edge vertices on its midpoint, so the ribbon ends in a point.
        if (k + 1 == count) {
            out[0] = {mx, my, mz, u, 0.0f};
            out[2] = {mx, my, mz, u, kTextureSpan};
        } else {
            out[0] = {n.a.x, n.a.y, n.a.z, u, 0.0f};
            out[2] = {n.b.x, n.b.y, n.b.z, u, kTextureSpan};
        }
        // Across the ribbon v runs from 0 at edge a, through half the span at the midpoint, to the
        // full span at edge b.
        out[1] = {mx, my, mz, u, kTextureSpan * 0.5f};
        travelled += n.measure;
    }
    item.vertexBuffer->buffer->Unlock();
    return true;
}

void LuaTextureTrail3D::MakeRenderItem(const fResRef<FragmentMaterial>& bound) {
    SceneRenderContext* scene = SceneRenderContext::Get();
    fGeometryNode* layer = scene ? scene->GetGeometryLayer() : nullptr;
    renderItem = new TrailRenderItem(layer, bound.Get());
    // Without a scene or geometry layer the item is still made but is not registered.
    if (scene && layer) scene->RegisterWithLayer(renderItem);
}

void LuaTextureTrail3D::SetTexture(const char* name) {
    if (!name) return;
    fResRef<FragmentMaterial> found;
    if (const TrailMaterialEntry* entry = TrailPool3D::Get().materials.Find(name)) found = entry->material;
    // Not loaded: the material of that name (without the kind registered
    // no name can be qualified, and the table's reference stays).
    if (!found.IsLoaded() && FragmentMaterial::GetResType())
        found = fResRef<FragmentMaterial>(name, GetGameResourceScope(), true);

    // Loaded data is compared without the state bits. When it matches, the current material stays
    // and only a missing render item is made.
    if (DataWord(found) == DataWord(material)) {
        if (!renderItem) MakeRenderItem(found);
        return;
    }
    material = found;
    if (!renderItem) {
        MakeRenderItem(material);
        return;
    }
    // The item draws with the new material's pass states from now on.
    fFragmentRenderLayer* layer = renderItem->GetLayer();
    if (!layer) return;
    // Without a pass state set for the new material, the item keeps its old source.
    if (fFragmentPassStateSet* set = layer->GetPassStateSet(material.Get(), nullptr, 0, 0)) {
        renderItem->SetSource(set);
        set->Release();  // the item's own reference stays
    }
}

void LuaTextureTrail3D::Render(void* view, bool flag) {
    // A false flag also skips rebuilding the vertices.
    if (!renderItem || !flag) return;
    if (!BuildVertices()) return;
    // The vertices are rebuilt even without a view; only queuing the item needs the view and the
    // item's node.
    if (view && renderItem->node)
        fRenderLayerBase::AddLayerPair(static_cast<fRenderView*>(view), renderItem, 0xFFFFFFFFu);
}
