/*
 * Checks a loaded collision record against the block that holds it, and counts its vertices and
 * positions. Validate runs its checks in order: the record's placement, the bounds' range, the two
 * per-outline tables, the index table sized by the summed counts, the start of the position table,
 * and then each index. The order matters because CountVertices reads vertexCounts only after that
 * table is placed, and the index loop reads indices only after theirs is placed. Each failure is
 * reported through Refuse, which returns false.
 */
#include "objects/physics/Hitcheck2DData.h"

#include "objects/physics/PhyLimits.h"

namespace {

// Offset of p inside the block, or -1 when p lies outside it.
int64_t OffsetIn(const void* p, const void* block, uint64_t size) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(block);
    // A pointer exactly at the block's end passes with offset size, so only a zero-byte table fits
    // there (size 100, offset 100).
    if (!p || a < b || a - b > size) return -1;
    return int64_t(a - b);
}

// True when a table of bytes bytes at p lies in the block with the alignment.
bool TableIn(const void* p, uint64_t bytes, uint32_t align, const void* block, uint64_t size) {
    const int64_t off = OffsetIn(p, block, size);
    if (off < 0 || reinterpret_cast<uintptr_t>(p) % align != 0) return false;
    // Cannot wrap, because OffsetIn already guarantees that off is at most size.
    return bytes <= size - uint64_t(off);
}

bool Refuse(const char* what) {
    phy::ReportRefused("Hitcheck2DData::Validate", what);
    return false;
}

}  // namespace

void Hitcheck2DData::CountVertices(uint32_t* largest, uint64_t* total) const {
    const uint32_t* counts = vertexCounts.Get();
    uint32_t most = 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < outlineCount; ++i) {
        most = counts[i] > most ? counts[i] : most;
        sum += counts[i];
    }
    *largest = most;
    *total = sum;
}

uint32_t Hitcheck2DData::PositionCount(const void* block, uint64_t size) const {
    const int64_t off = OffsetIn(positions.Get(), block, size);
    if (off < 0) return 0;
    // Each (x, y) pair is two uint16 values, or 4 bytes, and runs to the block's end: offset 60 in
    // 100 bytes gives 10 pairs.
    const uint64_t pairs = (size - uint64_t(off)) / 4;
    return pairs > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(pairs);
}

bool Hitcheck2DData::Validate(const void* block, uint64_t size) const {
    if (!TableIn(this, sizeof(*this), 4, block, size)) return Refuse("the record does not lie in its block");
    for (float v : {minX, minY, maxX, maxY})
        if (!phy::InSymmetric(v, phy::kMaxCoordinate)) return Refuse("bounds out of range");
    // The 64-bit product keeps a huge outlineCount from wrapping the byte count.
    const uint64_t tableBytes = uint64_t(outlineCount) * 4;
    if (!TableIn(surfaceValues.Get(), tableBytes, 4, block, size) ||
        !TableIn(vertexCounts.Get(), tableBytes, 4, block, size))
        return Refuse("an outline table does not lie in the block");
    uint32_t largest;
    uint64_t total;
    CountVertices(&largest, &total);
    // Testing total > size/2 first keeps total*2 from overflowing and bounds it by size.
    if (total > 0 && (total > size / 2 || !TableIn(vertexIndices.Get(), total * 2, 2, block, size)))
        return Refuse("the vertex index table does not lie in the block");
    // A zero length checks only the start and its 2-byte alignment; the table's extent comes from
    // PositionCount.
    if (total > 0 && !TableIn(positions.Get(), 0, 2, block, size))
        return Refuse("the position table does not lie in the block");
    const uint32_t positionCount = PositionCount(block, size);
    const int16_t* indices = vertexIndices.Get();
    for (uint64_t i = 0; i < total; ++i)
        if (indices[i] < 0 || uint32_t(indices[i]) >= positionCount)
            return Refuse("a vertex index lies outside the position table");
    return true;
}
