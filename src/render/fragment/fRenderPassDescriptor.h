// fRenderPassDescriptor: what a node needs to know of the pass a pass group
// draws when it orders its own draw batches: the pass index (which bit of a
// draw record's pass mask, which pass reference and which material
// technique apply) and the four ranges its batch keys are built from.
#pragma once
#include <cstdint>

struct fRenderPassDescriptor {
    static constexpr uint32_t kMaxPassIndex = 8;

    uint32_t passIndex;    // 0 .. kMaxPassIndex
    uint32_t sortLayers;   // A: sort layers of the pass's effects
    uint32_t passObjects;  // B: instance pass objects (their sort indices)
    uint32_t techniques;   // C: technique numbers
    uint32_t nodeLayer;    // D: the first sort layer the node draws itself
};
