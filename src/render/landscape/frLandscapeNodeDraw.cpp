// The landscape node's gather (sorted tile, prop and hull lists of a pass
// group) and drawing.
#include <bit>
#include <cstring>

#include "core/job/fJobQueue.h"
#include "core/math/Quaternion.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dQuery.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderPassStateSet.h"
#include "render/fragment/fRenderView.h"
#include "render/fragment/frMeshRefSet.h"
#include "render/landscape/frLandscapeData.h"
#include "render/landscape/frLandscapeInstance.h"
#include "render/landscape/frLandscapeNode.h"
#include "render/landscape/frLandscapeViewBinding.h"

namespace {

constexpr uint32_t kItemsPerChunk = 64;

// Draw items from the arena, 64 at a time.
template <class T>
class ItemSource {
public:
    explicit ItemSource(fRenderArena& a) : arena(a) {}
    // Hands out consecutive slots of the current block, and takes a fresh block of 64 items from
    // the arena when the block is used up. Items therefore live as long as the arena and are never
    // freed one by one. Returns null once the arena cannot supply a block, and gathering then
    // stops.
    T* Next() {
        if (left == 0) {
            block = static_cast<T*>(arena.Take(uint32_t(sizeof(T) * kItemsPerChunk), 8));
            if (!block) return nullptr;
            left = kItemsPerChunk;
        }
        --left;
        return block++;
    }
    fRenderArena& arena;
    T* block = nullptr;
    uint32_t left = 0;
};

// The key bits of a product of counts; 0 when the product is 0 or does not
// fit in a key.
uint32_t KeyBits(uint64_t product) {
    if (product == 0 || product > 0xFFFFFFFFull) return 0;
    // Keys run from 0 to product-1, and the bit width of the product gives enough bits for all of
    // them: a product of 120 gives 7 bits, covering keys up to 127.
    return uint32_t(std::bit_width(product));
}

// The first radix pass gets at most kBitsPerPass of the key bits; the rest are kept in
// remainingBits for the passes SortContinue runs.
void ResetBuckets(fRenderSortBuckets& buckets, uint32_t bits) {
    const uint32_t first = bits < fRenderSortBuckets::kBitsPerPass ? bits : fRenderSortBuckets::kBitsPerPass;
    buckets.Reset(first);
    buckets.remainingBits = bits - first;
}

// Resolves a device object handle. Handle 0, and a handle whose object is of another kind, both
// give null, so callers skip the draw rather than use the wrong object.
template <class T>
T* DeviceObject(f3dDevice* device, uint32_t handle, f3dObjectKind want) {
    if (!handle) return nullptr;
    f3dObjectKind kind = kf3dObjectNone;
    void* object = device->GetObjectTable().Get(handle, &kind);
    return kind == want ? static_cast<T*>(object) : nullptr;
}

// Looks up the header's stream-format handle by index; null when the index is at or past the
// header's count or the table is absent.
f3dVertexStreamFormat* StreamFormat(f3dDevice* device, const frLandscapeHeader* h, uint32_t index) {
    if (index >= h->streamFormatCount || h->streamFormats.IsNull()) return nullptr;
    return DeviceObject<f3dVertexStreamFormat>(device, h->streamFormats.Get()[index], kf3dObjectStreamFormat);
}

// The entries of a level item's range, or null when the range passes the
// descriptor's entries (the two come from blocks loaded apart).
const frLandscapeLevelEntry* EntryRange(const frLandscapeLevelDescriptor* level, uint32_t first, uint32_t end) {
    if (!level || end <= first || end > level->entryCount || level->entries.IsNull()) return nullptr;
    // The pointer is the start of the entry array, not of the range, so callers index it with the
    // item's own first..end values.
    return level->entries.Get();
}

// The instance's material for pass group g; null without a material table or for a group index at
// or beyond kRenderItemGroups.
fRenderMaterial* GroupMaterial(const frLandscapeInstance* instance, uint32_t g) {
    return instance->groupMaterials && g < kRenderItemGroups ? instance->groupMaterials->entries[g] : nullptr;
}

// The range of the sort indices of the instances' materials in a group's
// keys: the group's own material count, or more when a material belongs to
// another group and stands in this one too (a scene's lighting material,
// numbered in the main group, drawn in the depth and shadow groups).
uint64_t MaterialRange(const frLandscapeViewBinding* binding, const fRenderPassGroup* group) {
    uint64_t range = group->materialCount;
    for (uint32_t s = 0; s < binding->instances.count; ++s) {
        const fRenderMaterial* material = GroupMaterial(binding->instances[s].instance, group->index);
        if (material && material->group && material->group->materialCount > range)
            range = material->group->materialCount;
    }
    return range;
}

// Goes from a level entry's material index to its pass-state set and picks the state for group g;
// null wherever a link is missing.
fRenderPassState* MaterialState(const frLandscapeInstance* instance, uint32_t material, uint32_t g) {
    const fRenderPassStateSet* set = instance->materialSet ? instance->materialSet->Get(material) : nullptr;
    return set && g < kRenderItemGroups ? set->entries[g] : nullptr;
}

// Drops the items of passes before this one from the front of the list.
template <class T>
T* SkipEarlierPasses(fRenderSortRecord* list, uint32_t number) {
    // Pass is the top digit of every key, so a list sorted by key keeps each pass's items together
    // in pass order, and items numbered below the current pass are passed over.
    auto* item = static_cast<T*>(list);
    while (item && item->pass < number) item = static_cast<T*>(item->next);
    return item;
}

Matrix44 PropMatrix(const frLandscapeProp& prop) {
    // Rotation components are stored as integers scaled by 32767, so 32767 becomes 1.0 and -32767
    // becomes -1.0; the position is used as stored.
    const float s = 1.0f / 32767.0f;
    const Quaternion q(prop.rotation[0] * s, prop.rotation[1] * s, prop.rotation[2] * s, prop.rotation[3] * s);
    return Matrix44FromQuaternionPosition(q, Vector4(prop.position[0], prop.position[1], prop.position[2], 1.0f));
}

}  // namespace

// Builds the three sorted draw lists for one pass group, which ExecutePass then consumes pass by
// pass. The lists are cleared first, so a missing binding or group leaves nothing to draw.
void frLandscapeNode::BeginPass(fRenderView* view, fRenderPassGroup* group) {
    tileList = propList = hullList = nullptr;
    // A shadow-map view draws the ground submitted for the view of the
    // scene it shadows (the tiles and props chosen and culled there), in
    // its own pass group's techniques.
    frLandscapeViewBinding* binding = GetViewBinding(view && view->casterSource ? view->casterSource : view);
    if (!binding || !group) return;
    fJobQueue* queue = fragmentLayer ? fragmentLayer->GetJobQueue() : nullptr;
    // Waits for the job recorded in the binding's ticket before its lists are read; clearing the
    // ticket keeps later pass groups from waiting on it again.
    if (queue && binding->ticket) {
        queue->Wait(binding->ticket, 0);
        binding->ticket = 0;
    }
    // Tiles that cannot cast into a shadow-map view are left out of it.
    tileList = GatherTiles(binding, group, view && view->casterSource ? view->casterVolume : nullptr);
    binding->SelectPropLevels();
    propList = GatherProps(binding, group);
    hullList = GatherHulls(binding, group);
}

// Turns each tile submission's level entries into one item per drawable sub-mesh. Each item's key
// is a mixed-radix number whose digits are, most significant first: pass (P), material sort index
// (M), pass state (S) and submission (N).
fRenderSortRecord* frLandscapeNode::GatherTiles(frLandscapeViewBinding* binding, fRenderPassGroup* group,
                                                const f3dxFrustum* casterVolume) {
    const uint32_t g = group->index;
    const uint64_t N = binding->tiles.count, S = group->maxPassStates, M = MaterialRange(binding, group),
                   P = group->numberedPassCount;
    const uint32_t bits = KeyBits(P * M * S * N);
    // A group index of 32 or more cannot be tested against the 32-bit group masks, and a key space
    // of zero or over 32 bits gives no list.
    if (bits == 0 || g >= 32) return nullptr;
    fRenderSortBuckets buckets;
    ResetBuckets(buckets, bits);
    ItemSource<frLandscapeTileItem> source(layer->Arena());
    for (uint32_t s = 0; s < binding->tiles.count; ++s) {
        const frLandscapeTileSubmission& sub = binding->tiles[s];
        if (!(sub.groupMask & (1u << g))) continue;
        fRenderMaterial* material = GroupMaterial(sub.instance, g);
        // A sort index outside the material range would give a key beyond the bucket bits.
        if (!material || material->sortIndex >= M) continue;
        const frLandscapeHeader* h = sub.instance->header;
        // Against a caster volume, a tile wholly outside it is dropped; a volume with no planes
        // culls nothing.
        if (casterVolume && casterVolume->planeCount && h && !h->tiles.IsNull() && sub.tile < h->tileCount &&
            frLandscapeTestTile(*sub.instance, h->tiles.Get()[sub.tile], *casterVolume) == kFrustumOutside)
            continue;
        const frLandscapeTileLevelItem& item = *sub.item;
        const frLandscapeChunk* chunk = frLandscapeChunkOf(h, sub.level);
        const frLandscapeLevelEntry* entries = EntryRange(sub.level, item.first, item.end);
        // A chunk, the entries, the cull results and the sub-mesh table are all needed; a
        // submission lacking any of them is skipped whole.
        if (!chunk || !entries || !sub.results || chunk->tileSubMeshes.IsNull()) continue;
        for (uint32_t e = item.first; e < item.end; ++e) {
            const frLandscapeLevelEntry& entry = entries[e];
            if (entry.subMesh >= chunk->tileSubMeshCount) continue;
            const frLandscapeTileSubMesh* mesh = &chunk->tileSubMeshes.Get()[entry.subMesh];
            // A sub-mesh culled by a sub-tree outside the item's range has
            // no result.
            if (mesh->subTree < item.subTreeFirst || mesh->subTree >= item.subTreeEnd) continue;
            // Results are stored per sub-tree counting from subTreeFirst, so sub-tree 7 of an item
            // starting at sub-tree 5 reads result 2; a count of 0 means nothing of it survived
            // culling.
            const frLandscapeCullResult* result = &sub.results[mesh->subTree - item.subTreeFirst];
            if (result->count == 0) continue;
            fRenderPassState* state = MaterialState(sub.instance, entry.material, g);
            // A pass number or state index out of range would overflow its key digit.
            if (!state || !state->pass || state->pass->number >= P || state->index >= S) continue;
            frLandscapeTileItem* out = source.Next();
            // When the arena runs out, the items gathered so far are still sorted and returned.
            if (!out) return fRenderLayerBase::SortContinue(buckets);
            const uint32_t pass = state->pass->number;
            // Example with P=2, M=3, S=4, N=5 (product 120): pass 1, sort index 2, state 3 and
            // submission 4 give 1*60 + 2*20 + 3*5 + 4 = 119, the largest key.
            out->key = uint32_t(pass * (M * S * N) + material->sortIndex * (S * N) + state->index * N + s);
            out->instance = sub.instance;
            out->state = state;
            out->material = material;
            out->result = result;
            out->chunk = chunk;
            out->subMesh = mesh;
            out->pass = pass;
            out->tile = uint16_t(sub.tile);
            out->level = sub.level->globalLevel;
            out->subMeshIndex = entry.subMesh;
            buckets.Add(out, 0);
        }
    }
    return fRenderLayerBase::SortContinue(buckets);
}

fRenderSortRecord* frLandscapeNode::GatherProps(frLandscapeViewBinding* binding, fRenderPassGroup* group) {
    const uint32_t g = group->index;
    const uint64_t instances = binding->instances.count;
    // N nests an instance digit inside a sub-mesh digit, so the lowest key digit is
    // subMesh*instances + instanceSubmission.
    const uint64_t N = instances * binding->maxPropSubMeshes, S = group->maxPassStates,
                   M = MaterialRange(binding, group), P = group->numberedPassCount;
    const uint32_t bits = KeyBits(P * M * S * N);
    if (bits == 0 || g >= 32 || binding->props.count == 0) return nullptr;
    fRenderSortBuckets buckets;
    ResetBuckets(buckets, bits);
    ItemSource<frLandscapePropItem> source(layer->Arena());
    for (uint32_t s = 0; s < binding->props.count; ++s) {
        const frLandscapePropSubmission& sub = binding->props[s];
        if (!(sub.groupMask & (1u << g))) continue;
        fRenderMaterial* material = GroupMaterial(sub.instance, g);
        if (!material || material->sortIndex >= M) continue;
        const frLandscapeHeader* h = sub.instance->header;
        const frLandscapeChunk* chunk = frLandscapeChunkOf(h, sub.level);
        const frLandscapeLevelEntry* entries = EntryRange(sub.level, sub.item->first, sub.item->end);
        if (!chunk || !entries || chunk->propSubMeshes.IsNull()) continue;
        for (uint32_t e = sub.item->first; e < sub.item->end; ++e) {
            const frLandscapeLevelEntry& entry = entries[e];
            // The second check keeps the sub-mesh below maxPropSubMeshes, so the lowest digit
            // stays under N.
            if (entry.subMesh >= chunk->propSubMeshCount || entry.subMesh >= binding->maxPropSubMeshes) continue;
            fRenderPassState* state = MaterialState(sub.instance, entry.material, g);
            if (!state || !state->pass || state->pass->number >= P || state->index >= S) continue;
            frLandscapePropItem* out = source.Next();
            if (!out) return fRenderLayerBase::SortContinue(buckets);
            const uint32_t pass = state->pass->number;
            // Props of the same instance submission, sub-mesh, state and material get equal keys,
            // which DrawProps draws as one instanced run. With 3 instances, sub-mesh 2 of instance
            // submission 1 gives a lowest digit of 2*3+1 = 7.
            out->key = uint32_t(pass * (M * S * N) + material->sortIndex * (S * N) + state->index * N +
                                entry.subMesh * instances + sub.instanceSubmission);
            out->instance = sub.instance;
            out->prop = sub.prop;
            out->state = state;
            out->material = material;
            out->chunk = chunk;
            out->subMesh = &chunk->propSubMeshes.Get()[entry.subMesh];
            out->pass = pass;
            out->level = sub.level->globalLevel;
            out->subMeshIndex = entry.subMesh;
            buckets.Add(out, 0);
        }
    }
    return fRenderLayerBase::SortContinue(buckets);
}

// Hull items are keyed by pass number alone, so the sort only groups them by pass.
fRenderSortRecord* frLandscapeNode::GatherHulls(frLandscapeViewBinding* binding, fRenderPassGroup* group) {
    const uint32_t g = group->index;
    const uint32_t P = group->numberedPassCount;
    if (binding->hulls.count == 0 || P == 0 || g >= 32) return nullptr;
    fRenderSortBuckets buckets;
    ResetBuckets(buckets, KeyBits(P));
    ItemSource<frLandscapeHullItem> source(layer->Arena());
    for (uint32_t s = 0; s < binding->hulls.count; ++s) {
        const frLandscapeHullSubmission& sub = binding->hulls[s];
        // Only hulls whose pass belongs to this group and lies within its numbered passes are
        // taken.
        if (!(sub.groupMask & (1u << g)) || !sub.pass || sub.pass->group != group || sub.pass->number >= P) continue;
        frLandscapeHullItem* out = source.Next();
        // When the arena runs out the loop ends, and the hulls gathered so far are still sorted.
        if (!out) break;
        out->key = sub.pass->number;
        out->instance = sub.instance;
        out->query = sub.query;
        out->hull = sub.hull;
        out->pass = sub.pass->number;
        buckets.Add(out, 0);
    }
    return fRenderLayerBase::SortContinue(buckets);
}

void frLandscapeNode::ExecutePass(fRenderView* view, fRenderPassGroup*, fRenderPass* pass) {
    // Each draw call consumes its list's items for this pass and keeps the remainder for the next
    // pass. Passes must arrive in increasing number, or items of skipped lower passes are dropped.
    if (!pass) return;
    tileList = DrawTiles(tileList, pass);
    propList = DrawProps(propList, pass);
    hullList = DrawHulls(hullList, view, pass);
}

// Records the next item's material and pass state as dirty bits, so ApplyDrawState resends only
// what changed. A new material also forces the pass state, and a new state restarts at effect pass
// 0.
void frLandscapeNode::TrackState(fRenderMaterial* material, fRenderPassState* state) {
    if (material != currentMaterial) {
        currentMaterial = material;
        dirty |= kDirtyMaterial | kDirtyPassState;
    }
    if (state != currentState) {
        currentState = state;
        dirty |= kDirtyPassState;
        effectPass = 0;
    }
}

// Sends the dirty parts: lighting for a new material, the instancing mode for a changed vertex
// count, and the effect technique for a new pass state. Returns false when the effect has no pool
// or its commit fails, and callers then skip the draw.
bool frLandscapeNode::ApplyDrawState() {
    if ((dirty & kDirtyMaterial) && currentMaterial && fragmentLayer) {
        fragmentLayer->SetObjectLighting(currentMaterial);
        fragmentLayer->SetObjectLightIndex(currentMaterial);
    }
    // Mode 2 is used for instanced draws (vertexCount nonzero) and mode 0 for single draws.
    if ((dirty & kDirtyVertexCount) && fragmentLayer) fragmentLayer->SetInstancingMode(vertexCount ? 2u : 0u);
    bool ok = true;
    if ((dirty & kDirtyPassState) && currentState) {
        auto* state = static_cast<fFragmentPassState*>(currentState);
        f3dxEffect* drawEffect = state->drawEffect ? state->drawEffect : state->effect;
        f3dxEffectPool* pool = drawEffect ? drawEffect->GetPool() : nullptr;
        ok = pool != nullptr;
        if (ok) {
            pool->currentEffect = drawEffect;
            // The technique index is the state's technique plus effectPass.
            pool->currentTechnique = state->technique + effectPass;
            ok = drawEffect->Commit();
        }
    }
    // A failed commit leaves the pass state dirty: the next item of the
    // state tries again rather than drawing with what the failure left.
    dirty = ok ? 0u : uint32_t(kDirtyPassState);
    return ok;
}

// Switches the view's first row between the packed-vertex decode (z = kDecodeScale, w = -1) and
// identity (z = 1, w = 0), then sets up the view again. The draw methods turn it on before their
// items and off after them.
void frLandscapeNode::SetDecode(bool packed) {
    if (!fragmentLayer) return;
    fragmentLayer->viewRows[0].z = packed ? kDecodeScale : 1.0f;
    fragmentLayer->viewRows[0].w = packed ? -1.0f : 0.0f;
    fragmentLayer->viewRowsDirty = 1;
    fragmentLayer->SetupView();
}

// Draws the tiles of this pass and returns the first item of a later pass.
fRenderSortRecord* frLandscapeNode::DrawTiles(fRenderSortRecord* list, fRenderPass* pass) {
    auto* item = SkipEarlierPasses<frLandscapeTileItem>(list, pass->number);
    if (!item || item->pass != pass->number || !device) return item;
    // Starting with everything dirty makes the first item send every state, whatever was set
    // before.
    dirty = kDirtyAll;
    // vertexCount 0 selects non-instanced drawing on the first ApplyDrawState.
    vertexCount = 0;
    SetDecode(true);
    const frLandscapeInstance* lastInstance = nullptr;
    // No 16-bit tile number equals this start value, so the first item always sets the transform.
    uint32_t lastTile = 0xFFFFFFFFu;
    for (; item && item->pass == pass->number; item = static_cast<frLandscapeTileItem*>(item->next)) {
        frLandscapeInstance* instance = item->instance;
        const frLandscapeHeader* h = instance->header;
        TrackState(item->material, item->state);
        // The world transform is rebuilt only when the instance or the tile changes; consecutive
        // items of one tile reuse it.
        if (instance != lastInstance || item->tile != lastTile) {
            lastInstance = instance;
            lastTile = item->tile;
            const frLandscapeTile& tile = h->tiles.Get()[item->tile];
            // The tile's bounds are along its own axes (as selection reads
            // them), so its centre is placed along the turned axes too.
            Matrix44 world;
            Vector4 t = instance->translation;
            for (int k = 0; k < 3; ++k) {
                const Vector4 a = instance->rows[0] * tile.axes[k][0] + instance->rows[1] * tile.axes[k][1] +
                                  instance->rows[2] * tile.axes[k][2];
                world.row[k] = Vector4(a.x, a.y, a.z, 0.0f);
                // Each turned axis moves the origin by the midpoint of its bounds: bounds of 2 and
                // 10 move it 6 along that axis.
                t = t + a * ((tile.lower[k] + tile.upper[k]) / 2);
            }
            world.row[3] = Vector4(t.x, t.y, t.z, 1.0f);
            fragmentLayer->SetObjectTransforms(world, world);
        }
        // A failed state commit skips this item; the state stays dirty and is retried on the next
        // one.
        if (!ApplyDrawState()) continue;
        const frLandscapeTileSubMesh* mesh = item->subMesh;
        f3dIndexBuffer* indices = DeviceObject<f3dIndexBuffer>(device, item->chunk->indexBuffer, kf3dObjectIndexBuffer);
        f3dVertexBuffer* vertices =
            DeviceObject<f3dVertexBuffer>(device, item->chunk->vertexBuffer, kf3dObjectVertexBuffer);
        f3dVertexStreamFormat* format = StreamFormat(device, h, mesh->streamFormat);
        if (!indices || !vertices || !format) continue;
        device->SetIndices(indices);
        device->SetStreamSource(0, vertices, mesh->firstVertex, format);
        const uint32_t base = mesh->indexOffset / 2;
        for (uint32_t r = 0; r < item->result->count; ++r) {
            // Each range packs its first index in the low 16 bits and its end in the high 16:
            // 0x0014000A covers indices 10 to 20, drawn as a strip of 20-10-2 = 8 triangles.
            const uint32_t first = item->result->ranges[r] & 0xFFFFu, end = item->result->ranges[r] >> 16;
            // A strip of fewer than 3 indices has no triangle.
            if (end < first + 3) continue;
            device->DrawIndexed(kf3dPrimitiveTriangleStrip, end - first - 2, 0, uint32_t(mesh->maxVertex) + 1,
                                base + first, 0);
        }
    }
    // The decode and the stream and index bindings are reset once the pass's tiles are drawn.
    SetDecode(false);
    device->SetStreamSource(0, nullptr, 0);
    device->SetIndices(nullptr);
    return item;
}

// Draws this pass's props, merging neighbouring items with equal keys and chunks into one
// instanced draw.
fRenderSortRecord* frLandscapeNode::DrawProps(fRenderSortRecord* list, fRenderPass* pass) {
    auto* item = SkipEarlierPasses<frLandscapePropItem>(list, pass->number);
    if (!item || item->pass != pass->number || !device) return item;
    dirty = kDirtyAll;
    SetDecode(true);
    while (item && item->pass == pass->number) {
        // A run: the same key and the same chunk (a sub-mesh index names a
        // mesh of its level's chunk).
        frLandscapePropItem* end = static_cast<frLandscapePropItem*>(item->next);
        uint32_t length = 1;
        // Equal keys share their instance submission, so a run belongs to one instance and one
        // world matrix serves all of it.
        while (end && end->key == item->key && end->chunk == item->chunk) {
            end = static_cast<frLandscapePropItem*>(end->next);
            ++length;
        }
        frLandscapeInstance* instance = item->instance;
        const frLandscapeHeader* h = instance->header;
        const frLandscapePropSubMesh* mesh = item->subMesh;
        TrackState(item->material, item->state);
        const Matrix44 world = instance->WorldMatrix();
        fragmentLayer->SetObjectTransforms(world, world);
        f3dIndexBuffer* indices = DeviceObject<f3dIndexBuffer>(device, item->chunk->indexBuffer, kf3dObjectIndexBuffer);
        f3dVertexBuffer* vertices =
            DeviceObject<f3dVertexBuffer>(device, item->chunk->vertexBuffer, kf3dObjectVertexBuffer);
        f3dVertexStreamFormat* format = StreamFormat(device, h, mesh->streamFormat);
        const uint32_t vertexEnd = uint32_t(mesh->maxVertex) + 1;
        if (indices && vertices && format) {
            device->SetStreamSource(0, vertices, mesh->firstVertex, format);
            device->SetIndices(indices);
            const uint32_t base = mesh->indexOffset / 2;
            // A run of one draws without instancing (count 0). Longer runs put the mesh's vertex
            // count in vertexCount, which ApplyDrawState turns into instancing mode 2.
            const uint32_t count = length == 1 ? 0u : vertexEnd;
            if (count != vertexCount) {
                vertexCount = count;
                dirty |= kDirtyVertexCount;
            }
            if (length == 1) {
                // No per-instance data: the mesh is placed by the transform alone.
                device->SetStreamSource(1, nullptr, 0);
                // The prop's own rotation and position are applied before the instance's world
                // matrix.
                const Matrix44 placed = Matrix44Multiply(PropMatrix(*item->prop), world);
                fragmentLayer->SetObjectTransforms(placed, placed);
                if (ApplyDrawState())
                    device->DrawIndexed(kf3dPrimitiveTriangleStrip, mesh->primitiveCount, 0, vertexEnd, base, 0);
            } else if (ApplyDrawState() && instanceFormat) {
                // Stream 1 gets one 20-byte record per item of the run, copied from the start of
                // each prop; a failed lock skips the run's draw.
                auto* out = static_cast<uint8_t*>(device->LockStreamVertices(1, instanceFormat, length));
                if (out) {
                    uint32_t k = 0;
                    for (frLandscapePropItem* p = item; p != end; p = static_cast<frLandscapePropItem*>(p->next))
                        std::memcpy(out + 20 * k++, p->prop, 20);
                    device->UnlockStream(1);
                    device->DrawIndexedInstanced(kf3dPrimitiveTriangleStrip, mesh->primitiveCount, length, 0,
                                                 vertexEnd, base, 0);
                }
            }
        }
        // Moves past the whole run, whether or not it was drawn.
        item = end;
    }
    SetDecode(false);
    device->SetStreamSource(0, nullptr, 0);
    device->SetStreamSource(1, nullptr, 0);
    device->SetIndices(nullptr);
    return item;
}

// Draws each hull of this pass with the node's portal technique, wrapping each draw in its
// occlusion query when one is set.
fRenderSortRecord* frLandscapeNode::DrawHulls(fRenderSortRecord* list, fRenderView* view, fRenderPass* pass) {
    auto* item = SkipEarlierPasses<frLandscapeHullItem>(list, pass->number);
    if (!item || item->pass != pass->number || !device) return item;
    // Without the effect or a portal technique, the hull items are returned unconsumed.
    if (!effect || techniques[kPortal] < 0) return item;
    f3dxEffectPool* pool = effect->GetPool();
    pool->currentEffect = effect;
    pool->currentTechnique = uint32_t(techniques[kPortal]);
    // One commit serves every hull; the hulls share the technique and differ only in constants and
    // buffers.
    const bool committed = effect->Commit();
    f3dxCamera* camera = view ? view->camera : nullptr;
    // The view-projection is recomputed before the loop reads it, and only when the view, the
    // projection or the combined matrix is marked dirty.
    if (camera && (camera->dirty & (kCameraDirtyView | kCameraDirtyProjection | kCameraDirtyViewProjection)))
        camera->UpdateViewProjection();
    for (; item && item->pass == pass->number; item = static_cast<frLandscapeHullItem*>(item->next)) {
        // When drawing is impossible the loop still walks every item of the pass, so the returned
        // list starts at the next pass.
        if (!committed || !camera || !hullFormat) continue;
        const frLandscapeHeader* h = item->instance->header;
        if (item->hull >= h->hullCount || h->hulls.IsNull()) continue;
        const frLandscapeHull& hull = h->hulls.Get()[item->hull];
        f3dIndexBuffer* indices = DeviceObject<f3dIndexBuffer>(device, h->hullIndexBuffer, kf3dObjectIndexBuffer);
        f3dVertexBuffer* vertices = DeviceObject<f3dVertexBuffer>(device, h->hullVertexBuffer, kf3dObjectVertexBuffer);
        if (!indices || !vertices) continue;
        const Matrix44 clip = Matrix44Multiply(item->instance->WorldMatrix(), camera->viewProjection);
        Vector4 rows[4];
        // The clip matrix is uploaded transposed: constant row i holds column i of world times
        // view-projection.
        for (int i = 0; i < 4; ++i) rows[i] = Vector4(clip.row[0][i], clip.row[1][i], clip.row[2][i], clip.row[3][i]);
        device->SetConstants(kf3dVertexConstantsF, 0, rows, 4);
        device->SetIndices(indices);
        device->SetStreamSource(0, vertices, hull.firstVertex, hullFormat);
        const uint32_t stride = hullFormat->GetStride();
        // vertexEnd spans the whole hull vertex buffer: 1200 bytes at a 12-byte stride gives 100
        // vertices, and a zero stride gives 0.
        const uint32_t vertexEnd = stride ? uint32_t(h->hullVertexSize) / stride : 0;
        if (item->query) item->query->Begin();
        device->DrawIndexed(kf3dPrimitiveTriangleStrip, hull.primitiveCount, 0, vertexEnd, hull.firstIndex, 0);
        if (item->query) item->query->End();
    }
    device->SetIndices(nullptr);
    device->SetStreamSource(0, nullptr, 0);
    return item;
}
