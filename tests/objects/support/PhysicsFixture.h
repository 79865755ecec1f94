// Shared fixtures of the physics tests: a report collector, a heap in the
// kit arena (so Ptr32 fields can name test data) and a builder of
// Hitcheck2D records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/debug/fReport.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "objects/physics/Hitcheck2DData.h"

namespace objects_test {

class ReportCapture : public fReportListener {
public:
    ReportCapture();
    void OnReport(fReportRecord& r) override;
    std::vector<std::string> texts;
};

// A locked heap in the arena, pushed as the current heap while it lives.
struct ArenaHeap {
    explicit ArenaHeap(size_t size = 8u << 20);
    ~ArenaHeap();
    fLockedHeap heap;
};

struct Outline {
    std::vector<std::pair<uint16_t, uint16_t>> points;  // quantised
    uint32_t surface = 0;
};

// A Hitcheck2D block in the arena: the record, the surface values, the
// vertex counts, the vertex indices and the position table to the end.
struct Hitcheck2DBlock {
    uint8_t* block = nullptr;
    uint64_t size = 0;
    Hitcheck2DData* Record() const { return reinterpret_cast<Hitcheck2DData*>(block); }
};

Hitcheck2DBlock BuildHitcheck2D(float minX, float minY, float maxX, float maxY, const std::vector<Outline>& outlines);

}  // namespace objects_test
