// Shape-set data blocks: a 76-byte header of counts followed by arrays, a
// table of typed shape items per group and, for mesh shapes, nested mesh
// blocks. The block is one contiguous piece of resource memory; Layout
// works out where every array and item lies inside it, following the
// file format's order and alignment, and writes those addresses (Ptr32
// offsets) into the header's and items' pointer fields. Nothing is moved.
#pragma once
#include <cstdint>

struct ShapeSetBlock {
    static constexpr uint32_t kHeaderSize = 76;

    // Lays out the block starting at `block`, of which `available` bytes
    // belong to it. On success writes every address field and the total
    // size (header offset 72, rounded up to 16) and sets *size to it. False
    // when anything laid out, or read to lay it out, would pass `available`;
    // the block's pointer fields are then partly written and its owner
    // refuses it. The block must lie in resource memory (the kit arena).
    static bool Layout(uint8_t* block, uint32_t available, uint32_t* size);

    // The size in bytes of a shape item of the type code; 0 for codes that
    // take no space.
    static uint32_t ItemSize(uint32_t type);
};

struct ShapeMeshBlock {
    static constexpr uint32_t kDescriptorOffset = 96;  // inside a type-8 item

    // Advances *offset (from `base`, bounded by `available`) over one mesh
    // block and writes the descriptor's and the mesh header's address
    // fields. The descriptor lies inside the block before *offset. False
    // when the mesh block passes `available`.
    static bool Layout(uint8_t* descriptor, uint8_t* base, uint64_t available, uint64_t* offset);
};
