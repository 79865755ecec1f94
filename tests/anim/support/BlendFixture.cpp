/*
 * Sets up animation blend data the way a game load would, so tests can inspect the loaded entries.
 * The file system is started once per suite. Each test starts the animation module and pushes its
 * own locked heap, so resource loads allocate from it. Load turns the descriptions into built
 * blobs and writes them into one overlay with one part and one group. It then opens that overlay
 * through a want on its scope and records a pointer to each entry's block. Teardown runs in
 * reverse order: it releases the scope, pops and deletes the heap, then shuts the module down.
 */
#include "anim/support/BlendFixture.h"

#include <cstring>

#include "anim/module/frAnimModule.h"
#include "core/file/fFileSystem.h"
#include "core/mem/Ptr32.h"
#include "core/mem/fArena.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemoryManager.h"
#include "core/mem/fMemorySpace.h"
#include "core/mem/fLockedHeap.h"
#include "core/name/fName.h"
#include "core/res/fRes.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/support/OverlayDriver.h"

namespace animtest {

void BlendLoadTest::SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
void BlendLoadTest::TearDownTestSuite() { fFileSystem::Release(); }

namespace {
// 16u << 20 is 16,777,216 bytes (16 MiB), used both for the heap size and for the arena range
// reserved for it.
constexpr size_t kHeapBytes = 16u << 20;
}

void BlendLoadTest::SetUp() {
    frAnim::Init(nullptr);
    heap = new fLockedHeap(kHeapBytes, fArena::ReserveRange(kHeapBytes), kMemSpaceVirtual);
    PushHeap(heap);
    ASSERT_FALSE(dir.name.empty());
}

void BlendLoadTest::TearDown() {
    // The scope is released while the heap that its resources were loaded into still exists and is
    // still current.
    if (scope) Unload();
    PopHeap();
    delete heap;
    frAnim::Shutdown();
}

void BlendLoadTest::Load(const std::vector<anw::HierarchyDesc>& h, const std::vector<anw::MappingDesc>& m) {
    std::vector<anw::BuiltBlend> bh, bm;
    for (const auto& d : h) bh.push_back(anw::BuildHierarchy(d));
    for (const auto& d : m) bm.push_back(anw::BuildMapping(d));
    Load(bh, bm);
}

void BlendLoadTest::Load(const std::vector<anw::BuiltBlend>& h, const std::vector<anw::BuiltBlend>& m) {
    builtHierarchies = h;
    builtMappings = m;
    ovw::OverlayDesc d;
    ovw::PartDesc p;
    p.name = "main";
    ovw::GroupDesc g{false, 16, {}};
    // Hierarchy blocks are added before mapping blocks, in input order; the block indices computed
    // below depend on this order.
    for (size_t i = 0; i < h.size(); ++i) anw::AddHierarchyToOverlay(h[i], "h" + std::to_string(i), d, p, g);
    for (size_t i = 0; i < m.size(); ++i) anw::AddMappingToOverlay(m[i], "m" + std::to_string(i), d, p, g);
    p.groups = {g};
    d.parts = {p};
    // count++ gives each Load in a test a fresh file (b0, b1, ...), so a second load does not
    // reuse the first overlay's file.
    const std::string file = "b" + std::to_string(count++);
    ovw::Built built;
    ASSERT_TRUE(testsupport::WriteDesc(d, dir.Abs() + "/" + file, &built));
    scope = fRes::FindOrCreateOverlay(dir.Kit(file).c_str(), nullptr);
    ASSERT_NE(scope, nullptr);
    scope->AddWant(-1.0f);
    fResOverlayData* o = scope->GetOverlay();
    // The overlay must be linked by the time AddWant returns, because the entry pointers below are
    // read straight away.
    ASSERT_EQ(o->GetState(), fResOverlayData::kStateLinked);
    hierarchies.clear();
    mappings.clear();
    // Hierarchy i sits at block first + i and mapping j at first + h.size() + j. For example, with
    // two hierarchies and first = 5, the hierarchies are at 5 and 6 and the first mapping is at 7.
    const uint32_t first = built.parts[0].firstBlock;
    for (size_t i = 0; i < h.size(); ++i)
        hierarchies.push_back(reinterpret_cast<frAnimHierarchyEntry*>(o->GetBlockMemory(first + uint32_t(i))));
    for (size_t i = 0; i < m.size(); ++i)
        mappings.push_back(
            reinterpret_cast<frAnimMappingEntry*>(o->GetBlockMemory(first + uint32_t(h.size() + i))));
}

void BlendLoadTest::Unload() {
    scope->ReleaseWant();
    scope->Release();
    scope = nullptr;
}

uint32_t BlendLoadTest::HeapBlocks(const void* block) {
    fMemorySpace* space = GetMemoryManager()->FindHeap(block);
    auto* h = dynamic_cast<fLockedHeap*>(space);
    // dynamic_cast yields null both for a non-locked heap and for a null FindHeap result, so both
    // cases give 0.
    return h ? (uint32_t)h->Heap().GetStats().blockCount : 0;
}

void ExpectPlacements(const anw::BuiltBlend& built, const uint8_t* entry, const uint8_t* block1) {
    auto word = [](const uint8_t* p) {
        uint32_t v;
        // memcpy reads the field without needing 4-byte alignment, in native byte order.
        std::memcpy(&v, p, 4);
        return v;
    };
    for (const anw::SlotPlacement& s : built.slots) {
        const uint8_t* field = (s.inEntry ? entry : block1) + s.field;
        // Each slot field must hold the Ptr32 offset of block 1 plus the slot's target, whether
        // the field sits in the entry or in block 1.
        EXPECT_EQ(word(field), Ptr32<const uint8_t>::Make(block1 + s.target).offset)
            << (s.inEntry ? "entry" : "block 1") << " slot at " << s.field;
    }
    for (const anw::NamePlacement& n : built.names) {
        const uint8_t* field = (n.inEntry ? entry : block1) + n.field;
        uint16_t id;
        std::memcpy(&id, field, 2);
        // Name handle 0 is rejected, and the handle must equal the one interned for the name's
        // text.
        EXPECT_NE(id, 0u) << n.text;
        EXPECT_EQ(id, fName::Find(n.text.c_str()).Handle()) << n.text << " at " << n.field;
    }
}

}  // namespace animtest
