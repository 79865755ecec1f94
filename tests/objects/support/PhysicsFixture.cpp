/*
 * Implements the physics test fixtures. ReportCapture attaches to the default report channel and
 * records report texts. ArenaHeap makes its locked heap current for its lifetime. BuildHitcheck2D
 * packs outlines into one 16-aligned block whose record points at arrays stored after it.
 */
#include "PhysicsFixture.h"

#include <cstring>

#include "core/mem/fArena.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemorySpace.h"

namespace objects_test {

ReportCapture::ReportCapture() {
    fReportChannel* channel = GetDefaultReportChannel();
    // With no default channel yet, a trace report is emitted first and the channel is read again
    // before attaching.
    if (!channel) {
        ReportMessage(kReportTrace, nullptr, "report channel made", "", 0, __FILE__, __LINE__, "");
        channel = GetDefaultReportChannel();
    }
    Attach(channel);
}

void ReportCapture::OnReport(fReportRecord& r) {
    texts.push_back(r.text ? r.text : "");
    // Each captured report is marked to continue.
    r.result = kReportResultContinue;
}

ArenaHeap::ArenaHeap(size_t size) : heap(size, fArena::ReserveRange(size), kMemSpaceVirtual) { PushHeap(&heap); }
ArenaHeap::~ArenaHeap() { PopHeap(); }

Hitcheck2DBlock BuildHitcheck2D(float minX, float minY, float maxX, float maxY, const std::vector<Outline>& outlines) {
    std::vector<uint32_t> surfaces, counts;
    std::vector<int16_t> indices;
    std::vector<uint16_t> positions;
    for (const Outline& o : outlines) {
        surfaces.push_back(o.surface);
        counts.push_back(uint32_t(o.points.size()));
        for (auto [x, y] : o.points) {
            // Every point gets its own index, its pair number in positions, so indices run 0, 1,
            // 2… across all outlines.
            indices.push_back(int16_t(positions.size() / 2));
            positions.push_back(x);
            positions.push_back(y);
        }
    }
    const uint32_t n = uint32_t(outlines.size());
    const uint32_t surfOff = sizeof(Hitcheck2DData), countOff = surfOff + 4 * n, indexOff = countOff + 4 * n;
    // Positions start on a 4-byte boundary: with n = 2 and 5 points, indices end 26 bytes after
    // surfOff and positions start at 28 (when surfOff is a multiple of 4).
    const uint32_t posOff = (indexOff + 2 * uint32_t(indices.size()) + 3) & ~3u;
    const uint32_t size = posOff + 2 * uint32_t(positions.size());
    Hitcheck2DBlock b;
    b.block = static_cast<uint8_t*>(MemAllocAligned(16, size, 0));
    b.size = size;
    // Zeroing also clears the padding before the position table.
    std::memset(b.block, 0, size);
    Hitcheck2DData* r = b.Record();
    *r = Hitcheck2DData{minX, minY, maxX, maxY, 0, n, {}, {}, {}, {}};
    if (n) {
        std::memcpy(b.block + surfOff, surfaces.data(), 4 * n);
        std::memcpy(b.block + countOff, counts.data(), 4 * n);
    }
    if (!indices.empty()) {
        std::memcpy(b.block + indexOff, indices.data(), 2 * indices.size());
        std::memcpy(b.block + posOff, positions.data(), 2 * positions.size());
    }
    // These pointers refer into the block itself.
    r->surfaceValues.TrySet(reinterpret_cast<const uint32_t*>(b.block + surfOff));
    r->vertexCounts.TrySet(reinterpret_cast<const uint32_t*>(b.block + countOff));
    r->vertexIndices.TrySet(reinterpret_cast<const int16_t*>(b.block + indexOff));
    r->positions.TrySet(reinterpret_cast<const uint16_t*>(b.block + posOff));
    return b;
}

}  // namespace objects_test
