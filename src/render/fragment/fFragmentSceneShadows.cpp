// A scene node's shadow sets, receivers and light entries, and the frame's
// hand-over of the shadow textures to the light records.
#include <initializer_list>
#include <new>

#include "core/debug/fReport.h"
#include "core/str/fString.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"
#include "render/fragment/fFragmentDirectionalShadowNode.h"
#include "render/fragment/fFragmentPassGroup.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentView.h"

namespace {

// Sends the text as an error report under the scene node's name.
void ReportShadowError(const char* text) {
    ReportMessage(kReportError, nullptr, text, "", 0, __FILE__, __LINE__, "fFragmentSceneNode");
}

// The group shadow-map nodes draw: the layer's shadow group, else the
// node's own.
uint32_t ShadowGroupIndex(const fFragmentPipeline* pipeline, const fFragmentPassGroup* own) {
    // Returns the first group with the shadow kind bit, else the node's own group index, else ~0u.
    const fFragmentRenderLayer* layer = pipeline ? pipeline->layer : nullptr;
    for (uint32_t g = 0; layer && g < layer->groupCapacity; ++g) {
        const auto* group = static_cast<const fFragmentPassGroup*>(layer->groups[g]);
        if (group && (group->groupKind & kFragmentGroupShadow)) return g;
    }
    return own ? own->index : ~0u;
}

// Tiles across and down the atlas of each layout.
const uint32_t kAtlasTiles[4][2] = {{1, 1}, {2, 1}, {3, 1}, {2, 2}};

// Prefers a node's copy texture over its colour texture; gives null for a null node.
f3dTexture* NodeTexture(const fFragmentNode* node) {
    if (!node) return nullptr;
    return node->copyTexture ? node->copyTexture : node->colourTexture;
}

void LinkChain(fFragmentPipeline* pipeline, fFragmentNode* from, fFragmentNode* to) {
    // Connects the depth and colour outputs to the same-numbered inputs of the next node in a
    // chain.
    pipeline->Link(from, kFragmentPortDepth, to, kFragmentPortDepth);
    pipeline->Link(from, kFragmentPortColour, to, kFragmentPortColour);
}

// Unlinks both chain ports and empties the target's inputs, so no input
// names a node about to go.
void UnlinkChain(fFragmentPipeline* pipeline, fFragmentNode* from, fFragmentNode* to) {
    // A null end does nothing; RemoveSpotShadow relies on this at both ends of the chain.
    if (!from || !to) return;
    for (uint32_t port : {kFragmentPortDepth, kFragmentPortColour}) {
        pipeline->Unlink(from, port, to, port);
        // The input is emptied only when it still names the node being unlinked from.
        if (port < to->inputs.Count() && to->inputs[port].node == from) to->inputs[port] = {nullptr, 0};
    }
    pipeline->dirty = 1;
}

}  // namespace

bool fFragmentSceneNode::AddShadowMaps(void* owner, const fFragmentShadowMapSettings& settings) {
    if (!pipeline) return false;
    const int32_t layout = settings.layout;
    const uint32_t size = settings.mapSize;
    // Layouts outside 0-3 and a map size of 0 are reported and refused before any node is made.
    if (layout < 0 || layout > 3 || size == 0) {
        ReportShadowError(
            TempFormat("Shadow maps need a layout of 0 to 3 and a map size; got %d and %u", layout, size));
        return false;
    }
    // Layout n gives n + 1 cascades. For example, layout 3 gives four cascades in a 2 x 2 atlas.
    const uint32_t count = uint32_t(layout) + 1;
    const uint32_t across = kAtlasTiles[layout][0];
    fFragmentShadowSet set{owner, {}, count};
    // The set's index is taken before the push, so it equals the position the set will get.
    const uint32_t setIndex = shadowSets.Count();
    const uint32_t groupIndex = ShadowGroupIndex(pipeline, group);
    for (uint32_t i = 0; i < count; ++i) {
        // Each cascade node draws through a view of its own from the self-view constructor.
        auto* node = new (std::nothrow) fFragmentSceneNode(pipeline, groupIndex);
        if (!node) {
            // On failure, the nodes already made are deleted. Nothing has been linked or stored by
            // then, so the call leaves no trace.
            for (uint32_t k = 0; k < i; ++k) delete set.nodes[k];
            return false;
        }
        set.nodes[i] = node;
        // A cascade's view carries its own cascade bit only.
        if (node->view) {
            node->view->flags = (node->view->flags & ~kFragmentViewShadowCascades) | (kFragmentViewShadowCascade0 << i);
            // Nothing is submitted for a cascade's view: its casters are what
            // the scene submits for this node's view.
            node->view->casterSource = view;
            // Those outside the cascade's caster volume are left out.
            node->view->casterVolume = &node->view->cullVolume;
        }
        // Every cascade node targets the whole atlas and draws only its own tile. With layout 3
        // and size 1024, the atlas is 2048 x 2048 and cascade 3's tile starts at (1024, 1024).
        // With layout 2 and size 512, cascade i starts at (i * 512, 0) in a 1536 x 512 atlas.
        node->SetTargetFormat(size * across, size * kAtlasTiles[layout][1], f3dFormat_R32f_In32, 0);
        node->rectangle[0] = (i % across) * size;
        node->rectangle[1] = (i / across) * size;
        node->rectangle[2] = size;
        node->rectangle[3] = size;
        if (!node->hasRectangle) pipeline->dirty = 1;
        node->hasRectangle = 1;
        node->clearFlags = kFragmentClearColour | kFragmentClearDepthStencil;
        // The map holds the casters' depths: where none is drawn, the far
        // one (1.0), which shadows nothing.
        node->clearColour = f3dColour{0xFFFFFFFFu};
        node->clearDepth = 1.0f;
        node->clearStencil = 0;
        node->shadowRole = 2;
        node->shadowSetIndex = setIndex;
        node->cascadeIndex = i;
        // This node becomes a hook of each cascade. RemoveShadowMaps takes it back out before
        // deleting the cascades.
        node->hooks.PushBack(static_cast<fFragmentSceneHook*>(this));
    }
    // Each cascade is linked to the next, so only the last one is made a child of this node and of
    // the receivers.
    for (uint32_t i = 0; i + 1 < count; ++i) LinkChain(pipeline, set.nodes[i], set.nodes[i + 1]);
    fFragmentSceneNode* last = set.nodes[count - 1];
    pipeline->AddChild(this, last);
    // Receivers added earlier are attached to this new set here; receivers added later are
    // attached by AddShadowReceiver.
    for (const fFragmentShadowReceiver& r : shadowReceivers) pipeline->AddChild(r.node, last);
    shadowSets.PushBack(set);
    // Only the first set makes the renderer. It holds a depth-node reference and joins the hooks,
    // and a failed allocation still leaves the set added.
    if (shadowSets.Count() == 1 && !shadowRenderer) {
        auto* renderer = new (std::nothrow)
            fFragmentDirectionalShadowNode(pipeline->layer, requested.width, requested.height, depthFormat);
        if (renderer) {
            renderer->SetSettings(shadowFilter, shadowFlag, shadowScale);
            shadowRenderer = renderer;
            AcquireDepthNode();
            hooks.PushBack(renderer);
        }
    }
    return true;
}

bool fFragmentSceneNode::AddShadowMaps(fFragmentDirectionalShadowRecord* light,
                                       const fFragmentShadowMapSettings& settings) {
    if (!light) return false;
    // The cascade fit keeps a margin of 11 texels on each side of a tile.
    if (settings.mapSize <= 22) {
        ReportShadowError(TempFormat("A directional shadow tile needs more than 22 texels; got %u", settings.mapSize));
        return false;
    }
    if (!AddShadowMaps(static_cast<void*>(light), settings)) return false;
    // The set this call just added is always the last one.
    const fFragmentShadowSet& set = shadowSets[shadowSets.Count() - 1];
    // The entry copies the set's cascade nodes, so it does not depend on where the set later sits
    // in the list.
    fFragmentDirectionalShadowEntry entry{light, {}, settings.layout, int32_t(settings.mapSize)};
    for (uint32_t i = 0; i < set.count; ++i) entry.cascades[i] = set.nodes[i];
    directionalShadows.PushBack(entry);
    return true;
}

void fFragmentSceneNode::RemoveShadowMaps(void* owner) {
    uint32_t index = 0;
    while (index < shadowSets.Count() && shadowSets[index].owner != owner) ++index;
    if (index == shadowSets.Count()) return;
    // The set is copied because its slot may be overwritten by the last set below.
    const fFragmentShadowSet set = shadowSets[index];
    fFragmentSceneNode* last = set.nodes[set.count - 1];
    if (pipeline) {
        for (const fFragmentShadowReceiver& r : shadowReceivers) pipeline->RemoveChild(r.node, last);
        pipeline->RemoveChild(this, last);
        for (uint32_t i = 0; i + 1 < set.count; ++i) UnlinkChain(pipeline, set.nodes[i], set.nodes[i + 1]);
    }
    for (uint32_t i = 0; i < set.count; ++i) {
        // Removing the hook also gives back one depth-node reference on each cascade node before
        // it is deleted.
        set.nodes[i]->RemoveHook(static_cast<fFragmentSceneHook*>(this));
        delete set.nodes[i];
    }
    // The removed slot is filled by the last set, whose nodes are told their new index. For
    // example, removing A from sets [A, B, C] leaves [C, B], with C's nodes at index 0.
    const uint32_t moved = shadowSets.Count() - 1;
    if (index != moved) {
        shadowSets[index] = shadowSets[moved];
        for (uint32_t i = 0; i < shadowSets[index].count; ++i) shadowSets[index].nodes[i]->shadowSetIndex = index;
    }
    shadowSets.PopBack();
    for (uint32_t i = 0; i < directionalShadows.Count();) {
        // Directional entries match when their light pointer equals the owner.
        if (directionalShadows[i].light == owner) directionalShadows.Erase(i);
        else ++i;
    }
    if (shadowSets.IsEmpty() && shadowRenderer) {
        // With the last set gone, the renderer leaves the hooks, releasing the depth-node
        // reference it took in AddShadowMaps, and is deleted.
        RemoveHook(shadowRenderer);
        delete shadowRenderer;
        shadowRenderer = nullptr;
    }
}

bool fFragmentSceneNode::AddShadowReceiver(fFragmentNode* node, uint32_t word) {
    // A receiver is refused if the node is null, there is no pipeline, or the push fails.
    if (!node || !pipeline || !shadowReceivers.PushBack({node, word})) return false;
    // The receiver is attached to every existing set's last cascade and every spot node; sets and
    // spots added later attach it themselves.
    for (const fFragmentShadowSet& set : shadowSets) pipeline->AddChild(node, set.nodes[set.count - 1]);
    for (const fFragmentSpotShadowEntry& spot : spotShadows) pipeline->AddChild(node, spot.node);
    return true;
}

bool fFragmentSceneNode::AddSpotShadow(fFragmentSpotShadowRecord* light, fFragmentSceneNode* node) {
    if (!light || !node || !pipeline) return false;
    // A light or a node already in the list is refused.
    for (const fFragmentSpotShadowEntry& spot : spotShadows)
        if (spot.light == light || spot.node == node) return false;
    fFragmentSceneNode* previous = spotShadows.IsEmpty() ? nullptr : spotShadows[spotShadows.Count() - 1].node;
    if (!spotShadows.PushBack({light, node, 0})) return false;
    // A spot node follows the previous one in the chain; the first one becomes a child of this
    // node.
    if (previous) LinkChain(pipeline, previous, node);
    else pipeline->AddChild(this, node);
    for (const fFragmentShadowReceiver& r : shadowReceivers) pipeline->AddChild(r.node, node);
    return true;
}

void fFragmentSceneNode::RemoveSpotShadow(fFragmentSpotShadowRecord* light) {
    uint32_t index = 0;
    while (index < spotShadows.Count() && spotShadows[index].light != light) ++index;
    if (index == spotShadows.Count()) return;
    fFragmentSceneNode* node = spotShadows[index].node;
    fFragmentSceneNode* previous = index > 0 ? spotShadows[index - 1].node : nullptr;
    // For example, removing B from the chain A, B, C unlinks A from B and B from C, then links A
    // to C. Removing A instead detaches A from this node and makes B the child.
    fFragmentSceneNode* next = index + 1 < spotShadows.Count() ? spotShadows[index + 1].node : nullptr;
    if (pipeline) {
        for (const fFragmentShadowReceiver& r : shadowReceivers) pipeline->RemoveChild(r.node, node);
        if (index == 0) pipeline->RemoveChild(this, node);
        UnlinkChain(pipeline, previous, node);
        UnlinkChain(pipeline, node, next);
        if (previous && next) LinkChain(pipeline, previous, next);
        // The next node heads the chain now, as the first record's node.
        if (!previous && next) pipeline->AddChild(this, next);
    }
    // The records stay in chain order, so later removals find the right
    // neighbours.
    spotShadows.Erase(index);
    // The spot node is deleted here, as AddSpotShadow took it over.
    delete node;
}

bool fFragmentSceneNode::AddOverheadView(fFragmentOverheadViewRecord* light, fFragmentSceneNode* node,
                                         int32_t divisor) {
    if (!light || !node) return false;
    // The divisor is later inverted, so anything below 1 is refused.
    if (divisor < 1) {
        ReportShadowError(TempFormat("An overhead view needs a divisor of 1 or more; got %d", divisor));
        return false;
    }
    // Only the node pointer is stored; the node stays with the caller.
    return overheadViews.PushBack({light, node, divisor});
}

void fFragmentSceneNode::DeleteShadowNodes() {
    for (const fFragmentShadowSet& set : shadowSets) {
        // Receivers hang on the last cascade of each set, so only that node needs detaching before
        // the set's nodes are deleted.
        fFragmentSceneNode* last = set.nodes[set.count - 1];
        if (pipeline)
            for (const fFragmentShadowReceiver& r : shadowReceivers) pipeline->RemoveChild(r.node, last);
        for (uint32_t i = 0; i < set.count; ++i) delete set.nodes[i];
    }
    shadowSets.Clear();
    for (const fFragmentSpotShadowEntry& spot : spotShadows) {
        if (pipeline)
            for (const fFragmentShadowReceiver& r : shadowReceivers) pipeline->RemoveChild(r.node, spot.node);
        delete spot.node;
    }
    spotShadows.Clear();
}

void fFragmentSceneNode::PublishShadowTextures() {
    // The group-draw hooks hear of the frame's shadows with the layer.
    fFragmentRenderLayer* layer = pipeline ? pipeline->layer : nullptr;
    // The hooks, the shadow renderer among them, are told first with the layer.
    for (fFragmentSceneHook* h : hooks) h->BeginScene(layer);
    for (const fFragmentDirectionalShadowEntry& entry : directionalShadows) {
        fFragmentDirectionalShadowRecord* record = entry.light;
        if (!record) continue;
        const int32_t layout = entry.layout;
        record->tileSize = entry.tileSize;
        for (float& f : record->fadeData) f = 0.0f;
        // An entry with a layout outside 0-3 clears its record's shadow fields for the frame.
        if (layout < 0 || layout > 3) {
            // No cascade to read: no shadow this frame.
            record->layout = -1;
            record->shadowTexture = nullptr;
            record->lastCascadeSelect = Vector4();
            record->lastCascade = 0;
            continue;
        }
        const float size = float(entry.tileSize);
        const float w = size * float(kAtlasTiles[layout][0]);
        const float h = size * float(kAtlasTiles[layout][1]);
        // The texture comes from cascades[layout], which is the set's last cascade, since a set
        // holds layout + 1 cascades.
        record->shadowTexture = NodeTexture(entry.cascades[layout]);
        record->layout = layout;
        // The map size holds the atlas size and its reciprocals. For example, layout 3 with
        // 1024-texel tiles gives 2048, 2048, 1/2048 and 1/2048.
        record->mapSize = Vector4(w, h, 1.0f / w, 1.0f / h);
        record->lastCascadeSelect = Vector4();
        // Only the last cascade's slot of the selector is set to 1.
        record->lastCascadeSelect[layout] = 1.0f;
        const float start = layout ? record->splitDistances[layout - 1] : 0.0f;
        // The fade range is the last cascade's depth span times fadeFraction. For example, with
        // layout 1, splits of 50 and 200 and a fraction of 0.1, the range is 15 and fadeData[0] is
        // 1/15. A range of 1e-6 or less leaves the fade data at zero.
        const float range = (record->splitDistances[layout] - start) * record->fadeFraction;
        if (range > 1e-6f) {
            record->fadeData[0] = 1.0f / range;
            record->fadeData[1] = 1.0f;
            record->fadeData[2] = 0.0f;
            record->fadeData[3] = 1.0f;
        }
        record->lastCascade = uint32_t(layout);
    }
    for (const fFragmentSpotShadowEntry& spot : spotShadows)
        if (spot.light) spot.light->shadowTexture = spot.node->shadowIdle ? nullptr : NodeTexture(spot.node);
    for (const fFragmentOverheadViewEntry& entry : overheadViews) {
        fFragmentOverheadViewRecord* record = entry.light;
        if (!record) continue;
        f3dTexture* texture = NodeTexture(entry.node);
        // The new texture is referenced before the old one is released, and nothing changes when
        // they match.
        if (texture != record->texture) {
            if (texture) texture->AddRef();
            if (record->texture) record->texture->Release();
            record->texture = texture;
        }
        const float d = float(entry.divisor);
        // For example, divisor 4 gives 4, 4, 0.25 and 0.25.
        record->texelFigures[0] = d;
        record->texelFigures[1] = d;
        record->texelFigures[2] = 1.0f / d;
        record->texelFigures[3] = 1.0f / d;
    }
    // Records are marked in use only after every entry has been updated.
    for (const fFragmentDirectionalShadowEntry& entry : directionalShadows)
        if (entry.light) entry.light->inUse = 1;
}
