/*
 * A node of the pipeline graph. The constructor adds the node to the pipeline's node list. The
 * destructor removes it and clears every link, input and child entry that points at it, then marks
 * the pipeline dirty. Init turns the node into the target kind, ReleaseTargets drops its device
 * references, and GetInputTexture picks the texture a sampler reads from an input's source.
 */
#include "render/fragment/fFragmentNode.h"

#include "render/f3d/f3dTexture.h"
#include "render/fragment/fFragmentPipeline.h"

namespace {

// Nulls the pointer after releasing it, so repeated releases are harmless.
template <class T>
void ReleaseNodeTarget(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

}  // namespace

fFragmentNode::fFragmentNode(fFragmentPipeline* pipeline_) : pipeline(pipeline_) {
    // Registration happens in the base constructor, before any derived constructor runs.
    if (pipeline) pipeline->nodes.PushBack(this);
}

fFragmentNode::~fFragmentNode() {
    if (pipeline) {
        fShortArray<fFragmentNode*>& list = pipeline->nodes;
        // Only the first occurrence is removed.
        for (uint32_t i = 0; i < list.Count(); ++i)
            if (list.Data()[i] == this) {
                list.Erase(i);
                break;
            }
        // Nothing of the graph keeps pointing here: the node's links, its
        // inputs' entries in their sources, its place among the children of
        // other nodes and the root go. No node is called back.
        for (uint32_t n = 0; n < list.Count(); ++n) {
            fFragmentNode* other = list.Data()[n];
            for (uint32_t o = 0; o < other->outputs.Count(); ++o) {
                fFragmentLinkList& links = other->outputs.Data()[o];
                // Walks backwards so that Erase does not skip the next element.
                for (uint32_t i = links.Count(); i-- > 0;)
                    if (links.Data()[i].node == this) links.Erase(i);
            }
            for (uint32_t i = 0; i < other->inputs.Count(); ++i)
                if (other->inputs.Data()[i].node == this) other->inputs.Data()[i] = {nullptr, 0};
            for (uint32_t c = other->children.Count(); c-- > 0;)
                if (other->children.Data()[c] == this) other->children.Erase(c);
        }
        // A child's parent count is lowered but never below zero.
        for (fFragmentNode* child : children)
            if (child && child->parentCount) --child->parentCount;
        if (pipeline->root == this) pipeline->root = nullptr;
        // Marked dirty so the next compile rebuilds without this node.
        pipeline->dirty = 1;
    }
    // Runs with or without a pipeline. Called from the base destructor, so only the base release
    // runs.
    ReleaseTargets();
}

void fFragmentNode::Init() {
    kind = kFragmentNodeTargets;
    viewGroupFlag = 0;
    createsColour = 1;
    createsDepth = 0;
    depthReadable = 0;
    inputs.Resize(2);  // zero-filled: unconnected
    outputs.Resize(2);  // zero-filled: empty link lists
}

void fFragmentNode::SetTargetFormat(uint32_t width, uint32_t height, uint32_t format, uint32_t multisample) {
    // The compile later derives the resolved description from this request.
    requested = {width, height, format, multisample};
    if (pipeline) pipeline->dirty = 1;
}

void fFragmentNode::ReleaseTargets() {
    for (f3dSurface* s : levelSurfaces)
        if (s) s->Release();
    levelSurfaces.Clear();
    ReleaseNodeTarget(colourSurface);
    ReleaseNodeTarget(colourTexture);
    ReleaseNodeTarget(depthSurface);
    ReleaseNodeTarget(copyTexture);
    ReleaseNodeTarget(resolveSurface);
    ownsCopy = 0;
    resolveAfter = 0;
}

f3dTexture* fFragmentNode::GetInputTexture(const fFragmentNode* node, uint32_t input) {
    // Null for a plain node, an out-of-range index or an unconnected input.
    if (!node || node->kind != kFragmentNodeTargets || input >= node->inputs.Count()) return nullptr;
    const fFragmentInput& in = node->inputs.Data()[input];
    const fFragmentNode* source = in.node;
    if (!source) return nullptr;
    // For a depth output the source's virtual decides; the base version returns null.
    if (in.output == kFragmentPortDepth) return source->GetDepthTexture();
    // The copy texture is used only while the source owns one; otherwise the colour texture is
    // returned.
    return source->ownsCopy && source->copyTexture ? source->copyTexture : source->colourTexture;
}
