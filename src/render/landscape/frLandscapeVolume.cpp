#include "render/landscape/frLandscapeVolume.h"

#include <vector>

#include "render/landscape/frLandscapeData.h"

int32_t frLandscapeClassifySphere(const float* plane, const Vector4& centre, float radius) {
    const float s = plane[0] * centre.x + plane[1] * centre.y + plane[2] * centre.z - plane[3];
    if (s <= 0.000001f - radius) return 1;
    if (s <= radius) return 0;
    return -1;
}

// The walk visits the positive side of each node first and keeps its
// references on a stack of node count + cell count entries, which holds
// every reference of a tree that names each node and cell once; a reference
// that would not fit, or one naming no node or cell, is not followed.
bool frLandscapeVolume::TouchesSphere(const Vector4& centre, float radius) const {
    const frLandscapeVolume& volume = *this;
    const frLandscapeVolumeNode* nodes = volume.nodes.Get();
    const frLandscapeCell* cells = volume.cells.Get();
    const uint32_t capacity = uint32_t(volume.nodeCount) + volume.cellCount;
    if (capacity == 0) return false;
    // The stack lives on the call stack for the volumes levels have; a
    // larger tree takes a heap buffer once for the call.
    uint16_t local[256];
    std::vector<uint16_t> large;
    uint16_t* stack = local;
    if (capacity > 256) {
        large.resize(capacity);
        stack = large.data();
    }
    uint32_t depth = 0;
    auto push = [&](uint16_t reference) {
        if (reference != kfrLandscapeNoReference && depth < capacity) stack[depth++] = reference;
    };
    push(volume.root);
    while (depth) {
        const uint16_t reference = stack[--depth];
        if (reference & kfrLandscapeCellBit) {
            const uint32_t c = reference & 0x7FFFu;
            if (c >= volume.cellCount || !cells) continue;
            const frLandscapeCell& cell = cells[c];
            const float* planes = cell.planes.Get();
            bool touched = true;
            for (uint32_t p = 0; p < cell.planeCount && touched; ++p)
                if (frLandscapeClassifySphere(planes + 4 * p, centre, radius) == -1) touched = false;
            if (touched) return true;
            continue;
        }
        if (reference >= volume.nodeCount || !nodes) continue;
        const frLandscapeVolumeNode& node = nodes[reference];
        const int32_t side = frLandscapeClassifySphere(node.plane, centre, radius);
        if (side != -1) push(node.negative);
        if (side != 1) push(node.positive);
    }
    return false;
}
