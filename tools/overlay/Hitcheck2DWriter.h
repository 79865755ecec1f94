// Level collision blocks for the overlay writer: the Hitcheck2D record, its
// per-outline tables, the vertex indices and the quantised positions (last,
// running to the block's end), with the record's references as local
// pointers.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "overlay/OverlayWriter.h"

namespace ovw {

struct Hitcheck2DOutline {
    std::vector<std::pair<uint16_t, uint16_t>> points;  // 0..65535 over the bounds
    uint32_t surface = 0;
};

struct Hitcheck2DBytes {
    std::vector<uint8_t> data;
    std::vector<std::pair<uint32_t, uint32_t>> refs;  // (slot offset, target offset)
};

// Record offsets of the reference slots.
constexpr uint32_t kHitcheck2DPositionsSlot = 24;
constexpr uint32_t kHitcheck2DSurfacesSlot = 28;
constexpr uint32_t kHitcheck2DCountsSlot = 32;
constexpr uint32_t kHitcheck2DIndicesSlot = 36;

Hitcheck2DBytes Hitcheck2DBlock(float minX, float minY, float maxX, float maxY,
                                const std::vector<Hitcheck2DOutline>& outlines);

// One part of blocks, each linked to its symbol ("name:hitcheck2d").
OverlayDesc Hitcheck2DOverlay(const std::vector<std::pair<std::string, Hitcheck2DBytes>>& symbols);

}  // namespace ovw
