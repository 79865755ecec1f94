// frSkeletonHandler: something that works over a model's skeleton block (a
// bone-driven effect, a physics rig) and needs a per-render-item vertex table
// built from it. The model links a handler to its skeleton, then the handler
// builds its table from one byte per render item.
#pragma once
#include <cstdint>

struct frSkeletonData;

class frSkeletonHandler {
public:
    virtual ~frSkeletonHandler() = default;
    // Takes the skeleton block; false refuses it (nothing is kept).
    virtual bool Link(const frSkeletonData& skeleton) = 0;
    // Lets the linked skeleton go.
    virtual void Unlink() = 0;
    // Builds the vertex table from one byte per render item (items in the
    // model's order) into out; false when it cannot.
    virtual bool BuildVertexTable(const uint8_t* itemBytes, uint32_t itemCount, void* out) = 0;
};
