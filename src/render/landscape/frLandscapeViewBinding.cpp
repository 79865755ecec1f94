/*
 * Culls the landscape for one view and chooses the levels of detail of its tiles and props. The
 * binding's arrays carry the work through a frame. DropOccluded removes instance submissions that
 * an occlusion query found hidden. SelectTileLevels turns the remaining instances into tile
 * submissions for the tiles inside the camera frustum. StartCulling gives each prop tree and each
 * tile sub-tree an arena-backed result and culls them with frLandscapeCullTree, either in queued
 * jobs or in place. SelectPropLevels then reads the prop results to build the prop submissions.
 */
#include "render/landscape/frLandscapeViewBinding.h"

#include <cmath>
#include <cstring>

#include "core/job/fJobDescriptor.h"
#include "core/job/fJobQueue.h"
#include "render/f3d/f3dQuery.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fRenderArena.h"
#include "render/fragment/fRenderView.h"
#include "render/landscape/frLandscapeData.h"
#include "render/landscape/frLandscapeInstance.h"

namespace {

// A culling job's parameter block: the binding's frustum and the elements
// that follow the header.
struct CullJobHeader {
    const f3dxFrustum* frustum;
    uint32_t count;
    uint32_t unused;
};

// Every culling job shares this one descriptor; both entry points walk the header's count
// elements, which lie directly after the header in the parameter block.
class CullJob : public fJobDescriptor {
public:
    CullJob() : fJobDescriptor("frLandscapeCullJob") {}
    void Execute(void* parameters) override { Run(parameters); }
    void ExecuteInPlace(void* parameters) override { Run(parameters); }
    static void Run(void* parameters) {
        if (!parameters) return;
        const auto* header = static_cast<const CullJobHeader*>(parameters);
        const auto* elements = reinterpret_cast<const frLandscapeCullElement*>(header + 1);
        for (uint32_t i = 0; i < header->count; ++i) frLandscapeCullTree(*header->frustum, elements[i]);
    }
};
CullJob g_cullJob;

// Treats r[0], r[1] and r[2] as the rows of a 3x3 matrix and returns ax*r[0] + ay*r[1] + az*r[2]
// for x, y and z.
Vector4 RotateAxis(float ax, float ay, float az, const Vector4* r) {
    return Vector4(ax * r[0].x + ay * r[1].x + az * r[2].x, ax * r[0].y + ay * r[1].y + az * r[2].y,
                   ax * r[0].z + ay * r[1].z + az * r[2].z);
}

float DotXyz(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The loaded level descriptor with global index i, or null.
const frLandscapeLevelDescriptor* LoadedLevel(const frLandscapeHeader* h, uint32_t i) {
    if (i >= h->levelCount || h->levelTable.IsNull()) return nullptr;
    return h->levelTable.Get()[i].Get();
}

// A prop tree counts only when it has nodes and the header has props; instances that fail this get
// no prop result in StartCulling.
bool HasPropTree(const frLandscapeHeader* h) {
    return h && !h->propTree.IsNull() && h->propTree.Get()->nodeCount && h->propCount;
}

// The corners are given in the box transform's space, and TestLocalBox relates that space to the
// volume's.
int32_t TestTileBox(const frLandscapeTile& tile, const Matrix44& box, const f3dxFrustum& volume) {
    const Vector4 lower(tile.lower[0], tile.lower[1], tile.lower[2], 1.0f);
    const Vector4 upper(tile.upper[0], tile.upper[1], tile.upper[2], 1.0f);
    return f3dxFrustum::TestLocalBox(volume, lower, upper, box);
}

}  // namespace

// Row k is tile axis k rotated by the instance's three rows; row 3 carries w = 1, so it acts as
// the translation.
Matrix44 frLandscapeTileBox(const frLandscapeInstance& instance, const frLandscapeTile& tile) {
    Matrix44 box;
    for (int k = 0; k < 3; ++k) box.row[k] = RotateAxis(tile.axes[k][0], tile.axes[k][1], tile.axes[k][2], instance.rows);
    box.row[3] = Vector4(instance.translation.x, instance.translation.y, instance.translation.z, 1.0f);
    return box;
}

int32_t frLandscapeTestTile(const frLandscapeInstance& instance, const frLandscapeTile& tile, const f3dxFrustum& volume) {
    return TestTileBox(tile, frLandscapeTileBox(instance, tile), volume);
}

// The result is pointed at the output with count 0 first, so every early return still leaves an
// empty, readable result.
void frLandscapeCullTree(const f3dxFrustum& world, const frLandscapeCullElement& e) {
    e.result->ranges = e.output;
    e.result->count = 0;
    const frLandscapeTree* tree = e.tree;
    const frLandscapeTreeNode* nodes = tree->nodes.Get();
    const uint32_t nodeCount = tree->nodeCount;
    if (!nodes || nodeCount == 0 || !e.stack) return;
    const uint32_t* children = tree->children.Get();

    Vector4 planes[frLandscapeViewBinding::kPlaneCapacity];
    Vector4 corners[frLandscapeViewBinding::kCornerCapacity];
    f3dxFrustum local;
    local.planes = planes;
    local.corners = corners;
    // The frustum is taken into the instance's space once, into arrays on this call's stack sized
    // like the binding's, so each node's box is tested as stored.
    f3dxFrustum::TransformToLocal(world, local, e.instance->WorldMatrix());

    uint32_t count = 0;
    // Ranges are packed as first | end << 16. A range whose first equals the previous end extends
    // that entry: [3,7) followed by [7,10) becomes one entry, 3 | 10 << 16. Empty ranges are
    // skipped. Once capacity entries are written, a range that cannot merge is dropped.
    auto append = [&](uint32_t first, uint32_t end) {
        if (end <= first) return;
        if (count && (e.output[count - 1] >> 16) == first) {
            e.output[count - 1] = (e.output[count - 1] & 0xFFFFu) | (end << 16);
            return;
        }
        if (count < e.capacity) e.output[count++] = first | (end << 16);
    };
    uint32_t depth = 0;
    // The walk is iterative and starts at node 0. The stack has nodeCount entries, and any push
    // beyond that is refused.
    e.stack[depth++] = 0;
    while (depth) {
        const uint32_t index = e.stack[--depth];
        const frLandscapeTreeNode& n = nodes[index];
        const Vector4 boxMin(n.boxMin[0], n.boxMin[1], n.boxMin[2], 1.0f);
        const Vector4 boxMax(n.boxMax[0], n.boxMax[1], n.boxMax[2], 1.0f);
        const int32_t test = f3dxFrustum::TestBox(boxMin, boxMax, local);
        if (test == kFrustumOutside) continue;
        // A node wholly inside adds its whole subtree's items [firstItem, subtreeEnd) without
        // descending. An intersecting node adds only its own items [firstItem, ownEnd) and then
        // tests its children.
        if (test == kFrustumInside) {
            append(n.firstItem, n.subtreeEnd);
            continue;
        }
        append(n.firstItem, n.ownEnd);
        // Children go on the stack last first, so they are visited in the
        // order of their entries. Nodes are stored in pre-order: a child
        // entry naming this node or an earlier one is not followed.
        if (!children || n.childEnd > tree->childCount || n.childFirst >= n.childEnd) continue;
        for (uint32_t c = n.childEnd; c-- > n.childFirst;) {
            const uint32_t child = children[c];
            if (child > index && child < nodeCount && depth < nodeCount) e.stack[depth++] = uint16_t(child);
        }
    }
    e.result->count = count;
}

// The frustum starts empty and points at the binding's own plane and corner arrays; each copy from
// the camera is checked against their capacities first.
frLandscapeViewBinding::frLandscapeViewBinding(fRenderNode* owner, fRenderView* target)
    : fRenderViewBinding(owner, target), link(this) {
    frustum.flags = 0;
    frustum.planeCount = 0;
    frustum.cornerCount = 0;
    frustum.planes = planes;
    frustum.corners = corners;
}

// Only counts are reset, so the arrays keep their storage. Results are forgotten rather than freed
// because they came from the arena. Clearing propsSelected lets SelectPropLevels run again.
void frLandscapeViewBinding::Flush() {
    instances.Clear();
    tiles.Clear();
    props.Clear();
    hulls.Clear();
    results = nullptr;
    resultCount = 0;
    maxPropSubMeshes = 0;
    propsSelected = 0;
}

Vector4 frLandscapeViewBinding::CameraPosition() const {
    const f3dxCamera* camera = view ? view->camera : nullptr;
    return camera ? camera->position : Vector4(0, 0, 0, 0);
}

// Each query is waited on until it stops being pending. samples starts at 1, so a submission is
// removed only when the query reports done with zero samples.
void frLandscapeViewBinding::DropOccluded() {
    for (uint32_t i = 0; i < instances.count;) {
        f3dQuery* query = instances[i].query;
        if (query) {
            uint64_t samples = 1;
            f3dQueryResult r;
            do {
                r = query->GetResult(&samples, true);
            } while (r == kf3dQueryPending);
            if (r == kf3dQueryDone && samples == 0) {
                instances.RemoveSwap(i);
                continue;  // the moved submission is examined next
            }
        }
        ++i;
    }
}

void frLandscapeViewBinding::SelectTileLevels() {
    maxPropSubMeshes = 0;
    propsSelected = 0;
    // The frustum of this frame's camera: the tiles are tested before the
    // culling jobs start.
    f3dxCamera* camera = view ? view->camera : nullptr;
    if (camera) {
        // A dirty frustum is rebuilt before it is copied. A frustum larger than the binding's
        // arrays is not copied, and the previous one stays in use.
        if (camera->dirty & kCameraDirtyFrustum) camera->UpdateFrustum();
        if (camera->frustum.planeCount <= kPlaneCapacity && camera->frustum.cornerCount <= kCornerCapacity)
            frustum.Assign(camera->frustum);
    }
    const Vector4 eye = CameraPosition();
    for (uint32_t s = 0; s < instances.count; ++s) {
        const frLandscapeInstanceSubmission& sub = instances[s];
        frLandscapeInstance* instance = sub.instance;
        const frLandscapeHeader* h = instance->header;
        if (!h || h->tiles.IsNull()) continue;
        // d is the eye relative to the instance origin. Its dot product with each world axis row
        // gives its coordinate along that tile axis, and only the part outside [lower, upper] adds
        // to the squared sum. Example: with lower 0 and upper 10 on axis 0, l = 13 and the other
        // two axes inside, c = 10, sum = 9 and distance = 3. An eye inside the box gives 0.
        const Vector4 d(eye.x - instance->translation.x, eye.y - instance->translation.y,
                        eye.z - instance->translation.z);
        for (uint32_t t = 0; t < h->tileCount; ++t) {
            const frLandscapeTile& tile = h->tiles.Get()[t];
            const Matrix44 box = frLandscapeTileBox(*instance, tile);
            if (TestTileBox(tile, box, frustum) == kFrustumOutside) continue;
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k) {
                const float l = DotXyz(d, box.row[k]);
                const float c = l < tile.lower[k] ? tile.lower[k] : (l > tile.upper[k] ? tile.upper[k] : l);
                sum += (l - c) * (l - c);
            }
            const float distance = std::sqrt(sum);
            const frLandscapeTileLevelItem* items = tile.levelItems.Get();
            // Items are tried from the submission's firstLevel upward. The first item whose
            // distance exceeds the tile's, and whose level descriptor of the same index is loaded,
            // is chosen; if no item qualifies, nothing is pushed. The !(a > b) form also rejects a
            // NaN distance.
            for (uint32_t i = sub.firstLevel; items && i < tile.levelItemCount; ++i) {
                const frLandscapeLevelDescriptor* level = LoadedLevel(h, i);
                if (!(items[i].distance > distance) || !level) continue;
                tiles.Push({instance, &items[i], level, nullptr, t, sub.groupMask});
                break;
            }
        }
    }
}

void frLandscapeViewBinding::StartCulling(fJobQueue* queue, fRenderArena& arena) {
    // Earlier results are forgotten first, so any return before the arena allocation leaves
    // results null, resultCount 0 and ticket 0.
    ticket = 0;
    results = nullptr;
    resultCount = 0;
    f3dxCamera* camera = view ? view->camera : nullptr;
    if (camera && camera->frustum.planeCount <= kPlaneCapacity && camera->frustum.cornerCount <= kCornerCapacity)
        frustum.Assign(camera->frustum);

    uint64_t propTrees = 0, subTrees = 0;
    for (uint32_t s = 0; s < instances.count; ++s)
        if (HasPropTree(instances[s].instance->header)) ++propTrees;
    for (uint32_t s = 0; s < tiles.count; ++s)
        if (tiles[s].item->subTreeEnd > tiles[s].item->subTreeFirst)
            subTrees += tiles[s].item->subTreeEnd - tiles[s].item->subTreeFirst;
    // There is one result per prop tree plus one per sub-tree in each tile item's range. No
    // results are taken and no culling starts when the total is 0 or above 0xFFFFFF.
    const uint64_t total = propTrees + subTrees;
    if (total == 0 || total > 0xFFFFFFu) return;
    results = static_cast<frLandscapeCullResult*>(arena.Take(uint32_t(total * sizeof(frLandscapeCullResult)), 8));
    if (!results) return;
    resultCount = uint32_t(total);
    // Every result starts empty, so a tree that is skipped reads as having no visible items.
    for (uint32_t i = 0; i < resultCount; ++i) results[i] = {nullptr, 0};

    // The output ranges and walk stack of one tree, from the arena.
    auto element = [&](const frLandscapeInstance* instance, const frLandscapeTree* tree,
                       frLandscapeCullResult* result, frLandscapeCullElement* out) {
        // The output holds (nodeCount + 1) / 2 packed ranges (5 nodes give 3), and the stack holds
        // one 16-bit entry per node. If the arena cannot supply either, tree is cleared and submit
        // skips the element.
        const uint32_t capacity = (uint32_t(tree->nodeCount) + 1) / 2;
        out->instance = instance;
        out->tree = tree;
        out->result = result;
        out->capacity = capacity;
        out->output = capacity ? static_cast<uint32_t*>(arena.Take(capacity * 4, 4)) : nullptr;
        out->stack = tree->nodeCount ? static_cast<uint16_t*>(arena.Take(tree->nodeCount * 2u, 2)) : nullptr;
        if (!out->output || !out->stack) out->tree = nullptr;
    };
    // A job's elements; with no room in the queue (or no queue) the
    // elements are culled here.
    auto submit = [&](uint32_t count, auto fill) {
        const uint32_t bytes = uint32_t(sizeof(CullJobHeader) + count * sizeof(frLandscapeCullElement));
        void* block = queue ? queue->AllocJobUnchecked(&g_cullJob, bytes, 0) : nullptr;
        const bool queued = block != nullptr;
        CullJobHeader local{};
        auto* header = queued ? static_cast<CullJobHeader*>(block) : &local;
        // Jobs read the binding's own frustum through this pointer, so it must not change until
        // they have run.
        header->frustum = &frustum;
        header->count = 0;
        auto* elements = reinterpret_cast<frLandscapeCullElement*>(header + 1);
        for (uint32_t i = 0; i < count; ++i) {
            frLandscapeCullElement e{};
            fill(i, &e);
            if (!e.tree) continue;
            if (queued) elements[header->count++] = e;
            else frLandscapeCullTree(frustum, e);
        }
    };

    // Results are handed out in order: first one per instance with a prop tree, then each tile
    // submission's sub-trees as one run. next follows that order, using the same counts taken
    // above.
    frLandscapeCullResult* next = results;
    // The prop job: one element per instance submission with a prop tree.
    if (propTrees) {
        uint32_t s = 0;
        submit(uint32_t(propTrees), [&](uint32_t, frLandscapeCullElement* e) {
            while (!HasPropTree(instances[s].instance->header)) ++s;
            frLandscapeInstanceSubmission& sub = instances[s++];
            sub.props = next++;
            element(sub.instance, sub.instance->header->propTree.Get(), sub.props, e);
        });
        if (queue) queue->CommitJob();
    }
    // The tile jobs: one per tile submission, one element per sub-tree.
    for (uint32_t s = 0; s < tiles.count; ++s) {
        frLandscapeTileSubmission& sub = tiles[s];
        const uint32_t first = sub.item->subTreeFirst, end = sub.item->subTreeEnd;
        if (end <= first) continue;
        sub.results = next;
        next += end - first;
        const frLandscapeHeader* h = sub.instance->header;
        const frLandscapeChunk* chunk = frLandscapeChunkOf(h, sub.level);
        submit(end - first, [&](uint32_t k, frLandscapeCullElement* e) {
            // The item's sub-tree range comes from the main block and the
            // chunk is loaded apart: a sub-tree the chunk lacks is empty.
            if (!chunk || chunk->subTrees.IsNull() || first + k >= chunk->subTreeCount) return;
            element(sub.instance, &chunk->subTrees.Get()[first + k], &sub.results[k], e);
        });
    }
    if (queue) {
        // The queued jobs are committed and started; the returned ticket is kept.
        queue->CommitJob();
        ticket = queue->Kick();
    }
}

void frLandscapeViewBinding::SelectPropLevels() {
    // Runs once per frame; SelectTileLevels and Flush clear the flag. It reads the counts and
    // ranges that frLandscapeCullTree wrote through sub.props.
    if (propsSelected) return;
    propsSelected = 1;
    const Vector4 eye = CameraPosition();
    for (uint32_t s = 0; s < instances.count; ++s) {
        const frLandscapeInstanceSubmission& sub = instances[s];
        const frLandscapeCullResult* result = sub.props;
        if (!result || !result->ranges) continue;
        frLandscapeInstance* instance = sub.instance;
        const frLandscapeHeader* h = instance->header;
        const frLandscapeProp* propArray = h->props.Get();
        const frLandscapePropLevelTable* tables = h->propLevelTables.Get();
        for (uint32_t r = 0; r < result->count; ++r) {
            // Each entry is [low 16 bits, high 16 bits); for example, 0x000C0004 covers props 4 to
            // 11. Props at or beyond propCount are not read.
            const uint32_t first = result->ranges[r] & 0xFFFFu, end = result->ranges[r] >> 16;
            for (uint32_t p = first; p < end && p < h->propCount; ++p) {
                const frLandscapeProp& prop = propArray[p];
                if (!tables || prop.levelTable >= h->propLevelTableCount) continue;
                const frLandscapePropLevelTable& table = tables[prop.levelTable];
                // w is the prop's position taken to world space by the instance's rows and
                // translation, and distance is the straight-line distance from the eye to w.
                const Vector4 w = instance->translation + instance->rows[0] * prop.position[0] +
                                  instance->rows[1] * prop.position[1] + instance->rows[2] * prop.position[2];
                const Vector4 d(eye.x - w.x, eye.y - w.y, eye.z - w.z);
                const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                const frLandscapePropLevelItem* items = table.items.Get();
                for (uint32_t i = sub.firstLevel; items && i < table.itemCount; ++i) {
                    const frLandscapeLevelDescriptor* level = LoadedLevel(h, i);
                    // The level is chosen by the same rule as for tiles. maxPropSubMeshes keeps
                    // the largest propSubMeshCount among the chunks of the chosen levels.
                    if (!(items[i].distance > distance) || !level) continue;
                    props.Push({instance, &prop, &items[i], level, s, sub.groupMask});
                    const frLandscapeChunk* chunk = frLandscapeChunkOf(h, level);
                    if (chunk && chunk->propSubMeshCount > maxPropSubMeshes) maxPropSubMeshes = chunk->propSubMeshCount;
                    break;
                }
            }
        }
    }
}
