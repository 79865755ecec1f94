// The level collision outlines as the resource system delivers them: a
// record whose reference fields name tables in the same loaded block.
#pragma once
#include <cstdint>

#include "core/mem/Ptr32.h"

struct Hitcheck2DData {
    float minX, minY, maxX, maxY;   // quantisation rectangle
    uint32_t reserved;              // not read by the physics world
    uint32_t outlineCount;
    Ptr32<const uint16_t> positions;      // (x, y) pairs over the rectangle, 0..65535
    Ptr32<const uint32_t> surfaceValues;  // one per outline
    Ptr32<const uint32_t> vertexCounts;   // one per outline
    Ptr32<const int16_t> vertexIndices;   // outlines one after another, into positions

    // True when the record and its tables lie in [block, block + size):
    // the two per-outline tables, the index table of as many entries as the
    // counts sum to, and the position table, which runs to the block's end
    // and holds every index; the bounds are finite and within the world's
    // range. Reports what is wrong otherwise.
    bool Validate(const void* block, uint64_t size) const;

    // Number of (x, y) pairs of a validated record's position table.
    uint32_t PositionCount(const void* block, uint64_t size) const;
    // Largest outline vertex count and the sum of all counts.
    void CountVertices(uint32_t* largest, uint64_t* total) const;
};

static_assert(sizeof(Hitcheck2DData) == 40, "Hitcheck2D record layout");
