// Blend data loaded as the game loads it: writer-built hierarchies and
// mappings in an overlay, loaded through a want on its scope with the
// animation module up.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim/AnimWriter.h"
#include "anim/res/frAnimBlendData.h"
#include "core/mem/fLockedHeap.h"
#include "core/res/fResOverlayScope.h"
#include "core/support/TempDir.h"

namespace animtest {

class BlendLoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Loads one overlay with the hierarchies h0, h1 ... and the mappings
    // m0, m1 ...; the entries are then in hierarchies and mappings.
    void Load(const std::vector<anw::HierarchyDesc>& h, const std::vector<anw::MappingDesc>& m);
    void Load(const std::vector<anw::BuiltBlend>& h, const std::vector<anw::BuiltBlend>& m);
    void Unload();
    // Allocated blocks (a pool counts as one) of the heap that owns the
    // block; 0 when no locked heap owns it.
    static uint32_t HeapBlocks(const void* block);

    // Resource memory for the loads: a heap in the kit arena, current while
    // the test runs.
    fLockedHeap* heap = nullptr;

    testsupport::TempDir dir;
    fResOverlayScope* scope = nullptr;
    std::vector<anw::BuiltBlend> builtHierarchies, builtMappings;
    std::vector<frAnimHierarchyEntry*> hierarchies;
    std::vector<frAnimMappingEntry*> mappings;
    uint32_t count = 0;
};

// Every slot and name of the writer's report, checked against the entry
// and its block 1.
void ExpectPlacements(const anw::BuiltBlend& built, const uint8_t* entry, const uint8_t* block1);

}  // namespace animtest
