// Blend hierarchy and mapping data loaded through an overlay: layout,
// names, unload, memory use, refusals and the fatal unknown block.
#include <gtest/gtest.h>

#include <cstring>

#include "anim/module/frAnimModule.h"
#include "anim/res/frAnimDataTypes.h"
#include "anim/res/frAnimHierarchyData.h"
#include "anim/res/frAnimMappingData.h"
#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemoryManager.h"
#include "core/name/fName.h"
#include "core/res/fResLoader.h"
#include "core/res/fResTypeInfo.h"
#include "anim/support/BlendFixture.h"
#include "anim/support/BlendSamples.h"

using namespace animtest;

namespace {

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

bool Interned(const std::string& text) { return !fName::Find(text.c_str()).IsEmpty(); }

class BlendData : public BlendLoadTest {};

}  // namespace

TEST_F(BlendData, HierarchyLaysOutBlockOneAndNamesItsRecords) {
    anw::HierarchyDesc zero;  // B records whose counts are all 0
    zero.aNames = {"Only A"};
    zero.b = {{{}, false, ""}, {{}, true, "Zero B"}};
    zero.cCount = 2;
    Load({SampleHierarchy(), zero}, {});
    for (size_t i = 0; i < hierarchies.size(); ++i) {
        SCOPED_TRACE(i);
        const frAnimHierarchyEntry* e = hierarchies[i];
        const anw::BuiltBlend& b = builtHierarchies[i];
        ASSERT_FALSE(e->aRecords.IsNull());
        EXPECT_EQ(e->flags & frAnimHierarchyEntry::kLoading, 0u);
        const uint8_t* block1 = e->aRecords.Get();
        EXPECT_EQ(std::memcmp(block1 + b.tables[3], b.block1.data() + b.tables[3], b.block1.size() - b.tables[3]), 0);
        ExpectPlacements(b, Bytes(e), block1);
        EXPECT_EQ(e->aCount, i == 0 ? 2u : 1u);
    }
    // No u32 arrays between B and C when every count is 0.
    const frAnimHierarchyEntry* z = hierarchies[1];
    EXPECT_EQ(z->cRecords.Get() - z->bRecords.Get(), 2 * 20);
    // A B record without a name takes no string: the later B name is right.
    uint16_t run;
    std::memcpy(&run, hierarchies[0]->bRecords.Get() + 3 * 20 + 0x12, 2);
    EXPECT_EQ(run, fName::Find("Run Layer").Handle());
}

TEST_F(BlendData, MappingLaysOutBlockOneAndNamesItsRecords) {
    anw::MappingDesc noR;
    noR.name = "Plain";
    noR.t = {{"Only T", false, ""}};
    Load({}, {SampleMapping(), noR});
    for (size_t i = 0; i < mappings.size(); ++i) {
        SCOPED_TRACE(i);
        const frAnimMappingEntry* e = mappings[i];
        const anw::BuiltBlend& b = builtMappings[i];
        ASSERT_FALSE(e->block.IsNull());
        EXPECT_EQ(e->flags, frAnimMappingEntry::kLoaded);
        ExpectPlacements(b, Bytes(e), e->block.Get());
        const Ptr32<uint8_t> slots[] = {e->pRecords, e->qRecords, e->rRecords, e->sRecords, e->tRecords};
        for (size_t k = 0; k < 5; ++k)
            if (b.tables[k] == anw::kAbsent) {
                EXPECT_TRUE(slots[k].IsNull()) << k;
            }
    }
    // nR = 0: block 1 is P, Q, S and T alone.
    const frAnimMappingEntry* plain = mappings[1];
    EXPECT_EQ(MemBlockSize(plain->block.Get()) >= 40u, true);
    EXPECT_EQ(builtMappings[1].block1.size(), 40u);
    EXPECT_EQ(plain->rCount, 0u);
    // Two items for three R sub-records: one has 0 at 0x38.
    const frAnimMappingEntry* e = mappings[0];
    EXPECT_EQ(e->sRecords.Get() - e->rRecords.Get(), 3 * 12 + 3 * 60 + 2 * 16);
    uint32_t word;
    std::memcpy(&word, e->rRecords.Get() + 3 * 12 + 60 + 0x38, 4);
    EXPECT_EQ(word, 0u);
}

TEST_F(BlendData, UnloadReleasesTheListedNamesAndBlockOne) {
    Load({SampleHierarchy()}, {SampleMapping()});
    fResTypeInfo* hierType = frAnimGetBlendHierarchyType();
    fResTypeInfo* mapType = frAnimGetHierarchyMappingType();
    fResMemoryUsage use{1, 1};
    ASSERT_TRUE(hierType->GetMemoryUsage(&use, hierarchies[0]));
    EXPECT_EQ(use.other, 0u);
    EXPECT_EQ(use.main, 40 + MemBlockSize(hierarchies[0]->aRecords.Get()));
    EXPECT_GE(use.main, 40 + builtHierarchies[0].block1.size());
    ASSERT_TRUE(mapType->GetMemoryUsage(&use, mappings[0]));
    EXPECT_EQ(use.other, 0u);
    EXPECT_EQ(use.main, 52 + MemBlockSize(mappings[0]->block.Get()));

    // Event 0 on a mapping that is not loading does nothing.
    const frAnimMappingEntry before = *mappings[0];
    fResLoader* l = mapType->CreateLoaderFor(nullptr, mappings[0]);
    ASSERT_NE(l, nullptr);
    l->ReleaseChunk(0);
    delete l;
    EXPECT_EQ(std::memcmp(&before, mappings[0], sizeof before), 0);

    // The unload events, as the overlay sends them, free one block each.
    const uint8_t* blocks[] = {hierarchies[0]->aRecords.Get(), mappings[0]->block.Get()};
    uint32_t live[2];
    for (int k = 0; k < 2; ++k) live[k] = HeapBlocks(blocks[k]);
    ASSERT_NE(live[0], 0u);
    for (fResTypeInfo* t : {hierType, mapType}) {
        void* entry = t == hierType ? static_cast<void*>(hierarchies[0]) : static_cast<void*>(mappings[0]);
        fResLoader* loader = t->CreateLoaderFor(nullptr, entry);
        loader->ReleaseChunk(1);
        loader->ReleaseChunk(0);
        delete loader;
    }
    const bool oneHeap = GetMemoryManager()->FindHeap(blocks[0]) == GetMemoryManager()->FindHeap(blocks[1]);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(HeapBlocks(blocks[k]), live[k] - (oneHeap ? 2 : 1)) << k;
    EXPECT_TRUE(hierarchies[0]->aRecords.IsNull());
    EXPECT_TRUE(mappings[0]->block.IsNull());
    EXPECT_EQ(mappings[0]->tCount, 2u);  // counts stay
    ASSERT_TRUE(mapType->GetMemoryUsage(&use, mappings[0]));
    EXPECT_EQ(use.main, 52u);
    for (const anw::BuiltBlend* b : {&builtHierarchies[0], &builtMappings[0]})
        for (const anw::NamePlacement& n : b->names)
            EXPECT_EQ(Interned(n.text), n.release == anw::NameRelease::kKept) << n.text;
    // The overlay's own unload then finds nothing left to do.
    Unload();
}

TEST_F(BlendData, UnloadThroughTheOverlay) {
    Load({SampleHierarchy()}, {SampleMapping()});
    EXPECT_TRUE(Interned("Root Blend"));
    EXPECT_TRUE(Interned("R0 s1 c"));
    Unload();
    EXPECT_FALSE(Interned("Root Blend"));
    EXPECT_FALSE(Interned("Hero Mapping"));
    EXPECT_FALSE(Interned("R0 s1 c"));
    EXPECT_FALSE(Interned("S0 s1"));
    EXPECT_TRUE(Interned("Walk Layer"));  // B and T names keep their reference
    EXPECT_TRUE(Interned("T0 b"));
}

TEST_F(BlendData, DataThatDoesNotFitIsRefusedBeforeAnyName) {
    struct Case {
        const char* what;
        bool hierarchy;
        void (*mutate)(anw::BuiltBlend&);
    };
    const Case cases[] = {
        {"A count past block 1", true, [](anw::BuiltBlend& b) { b.entry[0x08] = 200; }},
        {"huge C count", true, [](anw::BuiltBlend& b) { std::memset(&b.entry[0x18], 0xFF, 4); }},
        {"B array past block 1", true, [](anw::BuiltBlend& b) { std::memset(&b.block1[24 + 4], 0x7F, 4); }},
        {"last name without terminator", true, [](anw::BuiltBlend& b) { b.block0.back() = 'x'; }},
        {"names missing", true, [](anw::BuiltBlend& b) { b.block0.resize(5); }},
        {"T count past block 1", false, [](anw::BuiltBlend& b) { b.entry[0x2c] = 3; }},
        {"R sub-records past block 1", false, [](anw::BuiltBlend& b) { b.block1[16 + 2 * 52 + 6] = 0xFF; }},
        {"string offset past block 0", false, [](anw::BuiltBlend& b) { std::memset(&b.block1[0], 0x7F, 4); }},
        {"pool without terminator", false, [](anw::BuiltBlend& b) { b.block0.back() = 'x'; }},
        {"empty pool", false, [](anw::BuiltBlend& b) { b.block0.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        anw::BuiltBlend b = c.hierarchy ? anw::BuildHierarchy(SampleHierarchy()) : anw::BuildMapping(SampleMapping());
        c.mutate(b);
        if (c.hierarchy) {
            Load({b}, {});
        } else {
            Load({}, {b});
        }
        if (HasFatalFailure()) return;
        for (const anw::NamePlacement& n : b.names) EXPECT_FALSE(Interned(n.text)) << n.text;
        if (c.hierarchy) {
            const frAnimHierarchyEntry* e = hierarchies[0];
            EXPECT_TRUE(e->aRecords.IsNull() && e->bRecords.IsNull() && e->cRecords.IsNull() && e->rest.IsNull());
            EXPECT_EQ(e->flags, 0u);
            uint32_t n;
            std::memcpy(&n, &b.entry[0x18], 4);
            EXPECT_EQ(e->cCount, n);
        } else {
            const frAnimMappingEntry* e = mappings[0];
            EXPECT_TRUE(e->block.IsNull() && e->pRecords.IsNull() && e->tRecords.IsNull());
            EXPECT_EQ(e->flags, 0u);
            EXPECT_EQ(e->name, 0u);
        }
        Unload();
    }
}

using BlendDataDeathTest = BlendData;

TEST_F(BlendDataDeathTest, UnknownBlockIdIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    frAnimHierarchyEntry h{};
    frAnimMappingEntry m{};
    EXPECT_EXIT(
        {
            fResLoader* l = frAnimGetBlendHierarchyType()->CreateLoaderFor(nullptr, &h);
            l->FinaliseRequest(2, nullptr, 0);
        },
        ::testing::ExitedWithCode(1),
        "\\[frAnim\\] Fatal Error: frAnimHierarchyDataLoader::FinaliseRequest encountered unknown _blockID\\.");
    EXPECT_EXIT(
        {
            fResLoader* l = frAnimGetHierarchyMappingType()->CreateLoaderFor(nullptr, &m);
            l->FinaliseRequest(2, nullptr, 0);
        },
        ::testing::ExitedWithCode(1),
        "\\[frAnim\\] Fatal Error: frAnimMappingDataLoader::FinaliseRequest encountered unknown _blockID\\.");
    EXPECT_EXIT(
        {
            fResLoader* l = frAnimGetHierarchyMappingType()->CreateLoaderFor(nullptr, &m);
            l->FinaliseWithoutEntries(7);
        },
        ::testing::ExitedWithCode(1), "frAnimMappingDataLoader::FinaliseRequest encountered unknown _blockID");
}
