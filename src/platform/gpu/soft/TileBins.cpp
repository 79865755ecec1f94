#include "platform/gpu/soft/TileBins.h"

#include <algorithm>
#include <cstring>

namespace platform::gpu::soft {

TileGrid::TileGrid(const RasterState& raster) {
    const RasterViewport& vp = raster.viewport;
    left = std::max({vp.x, raster.scissor[0], 0});
    top = std::max({vp.y, raster.scissor[1], 0});
    right = std::min({vp.x + vp.width, raster.scissor[2], 1 << 16});
    bottom = std::min({vp.y + vp.height, raster.scissor[3], 1 << 16});
    if (left >= right || top >= bottom) {
        left = top = right = bottom = 0;
        return;
    }
    tileX0 = left / kTileSize, tileY0 = top / kTileSize;
    tilesX = (right - 1) / kTileSize - tileX0 + 1;
    tilesY = (bottom - 1) / kTileSize - tileY0 + 1;
}

void TileBins::Begin(const TileGrid& grid, uint32_t runs) {
    m_grid = grid;
    m_runs = grid.Size() ? runs : 0;
    // Each run's starts on cache lines of their own: runs are binned on
    // different workers at once.
    constexpr size_t kLine = 64 / sizeof(uint32_t);
    m_stride = (grid.Size() + 1 + kLine - 1) / kLine * kLine;
    m_start.resize(m_runs * m_stride);  // every run writes its own
    if (m_bins.size() < m_runs) m_bins.resize(m_runs);
}

void TileBins::BinRun(uint32_t run, size_t first, size_t end, const PrimitiveBox* boxes) {
    if (run >= m_runs) return;
    const size_t tiles = m_grid.Size();
    const int32_t across = m_grid.tilesX;
    // Counted one place on (start[t + 1]), summed into where each bin
    // starts, then placed with start[t] as the next place: that leaves
    // each start one place on, moved back at the end.
    uint32_t* start = &m_start[run * m_stride];
    std::fill(start, start + tiles + 1, 0u);
    int32_t r[4];
    for (size_t i = first; i < end; ++i)
        if (m_grid.Range(boxes[i], r))
            for (int32_t y = r[1]; y <= r[3]; ++y)
                for (int32_t x = r[0]; x <= r[2]; ++x) ++start[static_cast<size_t>(y) * across + x + 1];
    for (size_t t = 0; t < tiles; ++t) start[t + 1] += start[t];
    std::vector<uint32_t>& bins = m_bins[run];
    bins.resize(start[tiles]);
    for (size_t i = first; i < end; ++i)
        if (m_grid.Range(boxes[i], r))
            for (int32_t y = r[1]; y <= r[3]; ++y)
                for (int32_t x = r[0]; x <= r[2]; ++x) bins[start[static_cast<size_t>(y) * across + x]++] = static_cast<uint32_t>(i);
    std::memmove(start + 1, start, tiles * sizeof(uint32_t));
    start[0] = 0;
}

void TileBins::FilledTiles(std::vector<uint32_t>* out) const {
    const size_t tiles = m_grid.Size();
    for (size_t t = 0; t < tiles; ++t)
        for (uint32_t run = 0; run < m_runs; ++run)
            if (m_start[run * m_stride + t + 1] != m_start[run * m_stride + t]) {
                out->push_back(static_cast<uint32_t>(t));
                break;
            }
}

size_t TileBins::GetBytes() const {
    size_t bytes = m_start.capacity() * sizeof(uint32_t);
    for (const std::vector<uint32_t>& bins : m_bins) bytes += bins.capacity() * sizeof(uint32_t);
    return bytes;
}

}  // namespace platform::gpu::soft
