/*
 * Edits and compiles a graph of fragment nodes. Link, Unlink, AddChild, RemoveChild, SetRoot and
 * SetOutputSurface only change the graph and set dirty. For a dirty graph, Update gives each
 * listed node a compile record, collects the nodes reachable from the root with sources first
 * (Walk), rejects bad target hand-ons (Check), orders the nodes for drawing (Schedule) and
 * compiles. Records exist only during this step, so a node without one is treated as foreign. Any
 * failure leaves a program of a single end-of-segment command.
 */
#include "render/fragment/fFragmentPipeline.h"

#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/fragment/fFragmentDepthEffect.h"
#include "render/fragment/fFragmentRenderLayer.h"

// Kept in Handle order: handles[i] is looked up by kHandleNames[i] in the constructor.
const char* const fFragmentPipeline::kHandleNames[kHandleCount] = {
    "c_srcDepthTexture", "c_srcBlendTexture", "c_projectionZScale", "c_screenSizes", "c_srcMipLevel"};

fFragmentPipeline::fFragmentPipeline(fFragmentRenderLayer* layer_) : layer(layer_) {
    f3dxEffectPool* pool = layer ? layer->pool : nullptr;
    // Without a layer, a pool or a loaded effect, effect stays null and every handle stays null.
    if (!pool) return;
    effect = f3dxEffectFile::Load(pool, kFragmentDepthEffect, kFragmentDepthEffectSize, false, nullptr);
    if (!effect) return;
    for (uint32_t i = 0; i < kHandleCount; ++i) handles[i] = effect->FindParameter(nullptr, kHandleNames[i], true);
}

fFragmentPipeline::~fFragmentPipeline() {
    // Each node still listed loses its pointer back to this pipeline.
    for (fFragmentNode* node : nodes) node->pipeline = nullptr;
    if (effect) effect->Release();
    if (outputSurface) outputSurface->Release();
}

f3dDevice* fFragmentPipeline::GetDevice() const { return layer ? layer->device : nullptr; }

// ---------------------------------------------------------------------------
// The graph

bool fFragmentPipeline::Link(fFragmentNode* from, uint32_t output, fFragmentNode* to, uint32_t input) {
    if (!from || !to || output >= from->outputs.Count() || input >= to->inputs.Count()) return false;
    fFragmentLinkList& links = from->outputs.Data()[output];
    bool present = false;
    // A link already present is not added twice, but the input is still set, OnInputChanged still
    // runs and the graph is still marked dirty.
    for (const fFragmentLink& l : links) present |= l.node == to && l.input == input;
    if (!present) {
        // A failed push returns before the target input changes, so the two sides stay consistent.
        if (!links.PushBack({to, input})) return false;
        from->OnOutputLinked(output, to, input);
    }
    fFragmentInput& in = to->inputs.Data()[input];
    // The old source is copied before it is overwritten, so OnInputChanged receives the previous
    // node and output.
    const fFragmentInput old = in;
    // The input's earlier source no longer feeds it.
    if (old.node && (old.node != from || old.output != output)) Unlink(old.node, old.output, to, input);
    in = {from, output};
    to->OnInputChanged(input, old.node, old.output);
    dirty = 1;
    return true;
}

void fFragmentPipeline::Unlink(fFragmentNode* from, uint32_t output, fFragmentNode* to, uint32_t input) {
    if (!from || output >= from->outputs.Count()) return;
    fFragmentLinkList& links = from->outputs.Data()[output];
    for (uint32_t i = 0; i < links.Count(); ++i) {
        if (links.Data()[i].node != to || links.Data()[i].input != input) continue;
        // Swap-with-last removal: the list loses its order but needs no shifting.
        links.Data()[i] = links.Data()[links.Count() - 1];
        links.PopBack();
        from->OnOutputUnlinked(output, to, input);
        return;
    }
}

void fFragmentPipeline::AddChild(fFragmentNode* parent, fFragmentNode* child) {
    // A failed push leaves parentCount unchanged. Adding the same child twice counts it twice;
    // RemoveChild takes out one entry per call.
    if (!parent || !child || !parent->children.PushBack(child)) return;
    ++child->parentCount;
    dirty = 1;
}

void fFragmentPipeline::RemoveChild(fFragmentNode* parent, fFragmentNode* child) {
    if (!parent) return;
    for (uint32_t i = 0; i < parent->children.Count(); ++i) {
        if (parent->children.Data()[i] != child) continue;
        parent->children.Erase(i);
        // The guard keeps the count from wrapping below zero.
        if (child && child->parentCount) --child->parentCount;
        dirty = 1;
        return;
    }
}

void fFragmentPipeline::SetRoot(fFragmentNode* node) {
    root = node;
    dirty = 1;
}

void fFragmentPipeline::SetOutputSurface(f3dSurface* surface) {
    // The reference is taken before the old one is dropped, so setting the same surface again
    // cannot free it.
    if (surface) surface->AddRef();
    if (outputSurface) outputSurface->Release();
    outputSurface = surface;
    dirty = 1;
}

// ---------------------------------------------------------------------------
// The frame's entry

void fFragmentPipeline::Update() {
    framePending = 0;
    if (dirty) {
        dirty = 0;
        // One record per node, at the same index as in nodes. If the resize fails, ok is false and
        // the fallback program is built.
        bool ok = m_records.Resize(nodes.Count());
        for (uint32_t i = 0; ok && i < nodes.Count(); ++i) {
            m_records.Data()[i] = fFragmentCompileRecord{};
            nodes.Data()[i]->record = &m_records.Data()[i];
        }
        // Both lists are rebuilt from scratch on every compile.
        collected.Clear();
        schedule.Clear();
        // Short-circuits: no root, a node outside nodes, a rejected link or a failed target
        // creation each stop the compile.
        ok = ok && root && Walk(root) && Check() && Schedule(root, 0) && Compile();
        // The pointers lead into m_records, so they are cleared once compiling ends.
        for (fFragmentNode* node : nodes) node->record = nullptr;
        if (!ok) {
            schedule.Clear();
            program.Clear();
            program.PushBack({kFragmentOpEndSegment, nullptr});
        }
    }
    cursor = 0;
    // collected is in Walk order, so each node updates after the nodes that feed it. The list
    // persists across frames until the next compile.
    for (fFragmentNode* node : collected) node->Update();
}

// Sources first: inputs in order, then children, then the node.
bool fFragmentPipeline::Walk(fFragmentNode* node) {
    fFragmentCompileRecord* r = node->record;
    if (!r) return false;  // not a node of this pipeline
    // The visited flag stops shared sources and cycles from being collected twice; revisiting a
    // node counts as success.
    if (r->visitedByWalk) return true;
    r->visitedByWalk = 1;
    for (const fFragmentInput& in : node->inputs)
        if (in.node && !Walk(in.node)) return false;
    for (fFragmentNode* child : node->children)
        if (!Walk(child)) return false;
    // Post-order: a node is pushed only after all of its inputs and children.
    return collected.PushBack(node);
}

// A target is handed on to at most one node, depth only to the depth port
// (or sampled when readable), colour only to the colour or a texture port.
bool fFragmentPipeline::Check() const {
    for (const fFragmentNode* node : collected) {
        if (node->kind != kFragmentNodeTargets) continue;
        // Only the first two outputs are checked. A link to a port below the texture range must go
        // to the port with the same number; output 0 linked to input 1 fails.
        for (uint32_t output = 0; output < 2 && output < node->outputs.Count(); ++output) {
            uint32_t handedOn = 0;
            for (const fFragmentLink& l : node->outputs.Data()[output]) {
                // Links to nodes of any other kind are not restricted.
                if (!l.node || l.node->kind != kFragmentNodeTargets) continue;
                if (l.input < kFragmentPortFirstTexture) {
                    if (l.input != output) return false;
                    // Only port hand-ons are counted; texture links from the same output are
                    // unlimited.
                    if (++handedOn > 1) return false;
                } else if (output == kFragmentPortDepth && !node->depthReadable) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Predecessors in (class, index) order: plain children, children of the
// same view group, texture sources, the colour source, the depth source;
// then the node itself.
bool fFragmentPipeline::Schedule(fFragmentNode* node, uint32_t depth) {
    fFragmentCompileRecord* r = node->record;
    // The depth bound stops recursion at the number of listed nodes.
    if (!r || depth > nodes.Count()) return false;
    if (r->visitedBySchedule) return true;
    r->visitedBySchedule = 1;

    fShortArray<ScheduleEntry> entries;
    auto add = [&entries](fFragmentNode* n, uint32_t cls, uint32_t index) {
        // The class sits in the high 16 bits, so it outranks the index: (2, 5) is 0x20005 and
        // sorts before (3, 1), which is 0x30001. Indices are masked to 16 bits.
        return entries.PushBack({n, cls << 16 | (index & 0xFFFF)});
    };
    bool ok = true;
    if (node->kind == kFragmentNodeTargets) {
        // Same-group ordering applies only when this node's flag is set; such children get class 1
        // and run after the plain children.
        const void* group = node->viewGroupFlag ? node->GetViewGroup() : nullptr;
        for (uint32_t i = 0; i < node->children.Count(); ++i) {
            fFragmentNode* child = node->children.Data()[i];
            const bool same = group && child->kind == kFragmentNodeTargets && child->viewGroupFlag &&
                              child->GetViewGroup() == group;
            // Failures are gathered with &= so every predecessor is still added; the result is
            // checked once all are in.
            ok &= add(child, same ? 1 : 0, i);
        }
        for (uint32_t i = kFragmentPortFirstTexture; i < node->inputs.Count(); ++i)
            if (node->inputs.Data()[i].node) ok &= add(node->inputs.Data()[i].node, 2, i);
        // The colour source comes before the depth source, and both come after every child and
        // texture source.
        if (fFragmentNode* colour = node->GetSource(kFragmentPortColour)) ok &= add(colour, 3, 1);
        if (fFragmentNode* d = node->GetSource(kFragmentPortDepth)) ok &= add(d, 4, 0);
    } else {
        // Other nodes make no port distinction: children first, then every linked input in port
        // order.
        for (uint32_t i = 0; i < node->children.Count(); ++i) ok &= add(node->children.Data()[i], 0, i);
        for (uint32_t i = 0; i < node->inputs.Count(); ++i)
            if (node->inputs.Data()[i].node) ok &= add(node->inputs.Data()[i].node, 2, i);
    }
    if (!ok) return false;
    // Insertion sort: stable, and the lists are short.
    ScheduleEntry* e = entries.Data();
    for (uint32_t i = 1; i < entries.Count(); ++i) {
        const ScheduleEntry moving = e[i];
        uint32_t j = i;
        // The strict comparison keeps entries with equal keys in insertion order. A node listed
        // twice is scheduled once, because its visited flag is already set.
        for (; j > 0 && e[j - 1].order > moving.order; --j) e[j] = e[j - 1];
        e[j] = moving;
    }
    for (const ScheduleEntry& entry : entries)
        if (!Schedule(entry.node, depth + 1)) return false;
    // The position is the node's index in schedule, which the compile uses to track last uses.
    r->schedulePosition = schedule.Count();
    return schedule.PushBack(node);
}
