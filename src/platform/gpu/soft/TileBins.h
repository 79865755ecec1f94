// A draw's primitives sorted into the screen tiles their bounds reach.
//
// The primitives are binned in runs of consecutive primitives, each run on
// one worker with no other run's data: a run counts its primitives per
// tile, then places them, so that its bins are written where its boxes
// were just read. A tile's primitives are its bins of every run taken in
// run order, which is submission order whatever the worker count.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gpu/soft/Rasterizer.h"

namespace platform::gpu::soft {

// Even, so that 2 x 2 quads never straddle tiles. Small triangles are set up
// again in every tile they touch: at 128 pixels far fewer cross a tile's edge
// than at 64, and a 1280 x 720 target still has 60 tiles to share out.
constexpr int32_t kTileSize = 128;

// A primitive's window bounds when they can be bounded, otherwise the
// whole plane: only the binning reads them.
struct PrimitiveBox {
    PrimitiveBox() {}  // left unset: the vertex stage writes it
    int32_t box[4];
};

// The pixels a draw may write (its viewport within the scissor and the
// coordinate range) and the screen tiles over them; empty when there are
// none.
struct TileGrid {
    explicit TileGrid(const RasterState& raster);
    TileGrid() = default;
    size_t Size() const { return static_cast<size_t>(tilesX) * static_cast<size_t>(tilesY); }
    // The grid tiles (columns and rows from tileX0, tileY0) a box reaches;
    // false when it reaches none.
    bool Range(const PrimitiveBox& b, int32_t* r) const {
        const int32_t x0 = std::max(b.box[0], left), y0 = std::max(b.box[1], top);
        const int32_t x1 = std::min(b.box[2], right - 1), y1 = std::min(b.box[3], bottom - 1);
        if (x0 > x1 || y0 > y1) return false;
        r[0] = x0 / kTileSize - tileX0, r[1] = y0 / kTileSize - tileY0;
        r[2] = x1 / kTileSize - tileX0, r[3] = y1 / kTileSize - tileY0;
        return true;
    }

    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t tileX0 = 0, tileY0 = 0, tilesX = 0, tilesY = 0;
};

class TileBins {
public:
    // Makes room for runs runs over grid; what the bins held is dropped
    // (their memory is kept for reuse).
    void Begin(const TileGrid& grid, uint32_t runs);
    // Bins the primitives [first, end) as run run, from their boxes
    // (boxes[i] for primitive i). Runs may be binned at once on different
    // threads.
    void BinRun(uint32_t run, size_t first, size_t end, const PrimitiveBox* boxes);
    // The grid tiles (index y * tilesX + x) that hold a primitive, in grid
    // order; once every run is binned.
    void FilledTiles(std::vector<uint32_t>* out) const;
    // Calls f(primitive) for the primitives of grid tile tile, in
    // submission order.
    template <typename F>
    void ForEachInTile(size_t tile, F&& f) const {
        for (uint32_t run = 0; run < m_runs; ++run) {
            const uint32_t* start = &m_start[run * m_stride + tile];
            const uint32_t* bin = m_bins[run].data();
            for (uint32_t i = start[0]; i < start[1]; ++i) f(bin[i]);
        }
    }
    // The grid of the last Begin.
    const TileGrid& GetGrid() const { return m_grid; }
    // The memory the bins hold.
    size_t GetBytes() const;

private:
    TileGrid m_grid;
    uint32_t m_runs = 0;
    size_t m_stride = 0;             // entries of m_start per run: the grid's tiles and one more, padded to a cache line
    std::vector<uint32_t> m_start;   // per run and tile, where its bin starts in m_bins[run]; one more at the end
    std::vector<std::vector<uint32_t>> m_bins;  // per run, its bins one after another
};

}  // namespace platform::gpu::soft
