/*
 * Builds Hitcheck2D collision blocks and an overlay that carries them. Hitcheck2DBlock lays out
 * one block as a 40-byte record followed by its tables, and lists the record's pointer slots with
 * the offsets they should point to. Hitcheck2DOverlay turns those slot pairs into pointer fixups
 * inside the same block, and links each block to the symbol "name:hitcheck2d". Each block goes in
 * one symbol group of a single part named "main".
 */
#include "overlay/Hitcheck2DWriter.h"

#include <cstring>

namespace ovw {

namespace {

template <class T>
void Hitcheck2DPut(std::vector<uint8_t>& data, uint32_t at, T value) {
    std::memcpy(&data[at], &value, sizeof value);
}

// Pads the block to the given alignment, then appends size zero bytes and returns where they
// start.
uint32_t Hitcheck2DAdd(std::vector<uint8_t>& data, uint32_t size, uint32_t align) {
    while (data.size() % align) data.push_back(0);
    const uint32_t at = uint32_t(data.size());
    data.resize(data.size() + size, 0);
    return at;
}

}  // namespace

Hitcheck2DBytes Hitcheck2DBlock(float minX, float minY, float maxX, float maxY,
                                const std::vector<Hitcheck2DOutline>& outlines) {
    Hitcheck2DBytes b;
    auto& d = b.data;
    // The 40-byte record: the bounds at 0..15, the outline count at 20, and the four reference
    // slots at 24..39, which stay zero here and are filled by pointer fixups.
    Hitcheck2DAdd(d, 40, 4);
    Hitcheck2DPut(d, 0, minX);
    Hitcheck2DPut(d, 4, minY);
    Hitcheck2DPut(d, 8, maxX);
    Hitcheck2DPut(d, 12, maxY);
    Hitcheck2DPut(d, 20, uint32_t(outlines.size()));
    const uint32_t n = uint32_t(outlines.size());
    // For two outlines of 3 and 4 points: surfaces at 40, counts at 48, indices at 56 (14 bytes),
    // and positions at 70 (28 bytes), ending at 98.
    const uint32_t surfaces = Hitcheck2DAdd(d, 4 * n, 4);
    const uint32_t counts = Hitcheck2DAdd(d, 4 * n, 4);
    uint32_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        Hitcheck2DPut(d, surfaces + 4 * i, outlines[i].surface);
        Hitcheck2DPut(d, counts + 4 * i, uint32_t(outlines[i].points.size()));
        total += uint32_t(outlines[i].points.size());
    }
    const uint32_t indices = Hitcheck2DAdd(d, 2 * total, 2);
    const uint32_t positions = Hitcheck2DAdd(d, 4 * total, 2);
    uint32_t k = 0;
    for (const Hitcheck2DOutline& o : outlines)
        for (auto [x, y] : o.points) {
            // Indices run 0..total-1 across all outlines in order, so outline i's points follow
            // those of the outlines before it.
            Hitcheck2DPut(d, indices + 2 * k, int16_t(k));
            Hitcheck2DPut(d, positions + 4 * k, x);
            Hitcheck2DPut(d, positions + 4 * k + 2, y);
            ++k;
        }
    b.refs = {{kHitcheck2DSurfacesSlot, surfaces},
              {kHitcheck2DCountsSlot, counts},
              {kHitcheck2DIndicesSlot, indices},
              {kHitcheck2DPositionsSlot, positions}};
    return b;
}

// The own group's single 16-byte block of ones keeps the part's own groups from being empty. The
// symbol blocks are named h0, h1, and so on, in the order the symbols are given.
OverlayDesc Hitcheck2DOverlay(const std::vector<std::pair<std::string, Hitcheck2DBytes>>& symbols) {
    OverlayDesc d;
    d.types = {{"BV2M", "Hitcheck2D", "hitcheck2d", 2}};
    PartDesc p;
    p.name = "main";
    GroupDesc own{false, 16, {{"own", std::vector<uint8_t>(16, 1), "", 0}}};
    GroupDesc group{true, 16, {}};
    for (size_t i = 0; i < symbols.size(); ++i) {
        const std::string key = symbols[i].first + ":hitcheck2d";
        const std::string id = "h" + std::to_string(i);
        d.symbols.push_back({symbols[i].first, "hitcheck2d", true});
        group.blocks.push_back({id, symbols[i].second.data, key, 0});
        p.links.push_back({key, id, 0});
        // Source and destination are the same block, so each record slot points at its table in
        // that block.
        for (const auto& r : symbols[i].second.refs) p.pointers.push_back({id, r.first, id, r.second, 0});
    }
    p.groups = {own, group};
    d.parts = {p};
    d.mainPart = "main";
    return d;
}

}  // namespace ovw
