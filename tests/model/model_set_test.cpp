// Model sets: writer sets loaded through overlays (AddWant) into the
// recording device; the loader driven directly for the part rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/debug/fReport.h"
#include "core/file/fFileSystem.h"
#include "core/mem/fLockedHeap.h"
#include "core/name/fName.h"
#include "core/name/fNameTable.h"
#include "core/res/fRes.h"
#include "core/res/fResHandle.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResTypeInfo.h"
#include "core/support/OverlayDriver.h"
#include "core/support/TempDir.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/format/frSkinVertexFormatCache.h"
#include "model/res/frModel.h"
#include "model/res/frModelClothBinding.h"
#include "model/res/frModelRecords.h"
#include "model/res/frModelSetLoader.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/support/ModelSetSamples.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/support/RenderDeviceFixture.h"

using namespace render_test;
using namespace model_test;

namespace {

// Reads four bytes at any alignment, in host order.
uint32_t Read32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Keeps the stream-format count and the live object count from before frModel::Initialise for
// later comparison. TearDown unloads a still-held overlay and clears the buffer-failure switch, so
// a failure set by one test does not reach the next.
class ModelSet : public RenderDeviceFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        CreateDevice();
        m_formatsBefore = m_device->GetStreamFormats().GetCount();
        m_liveBefore = m_device->GetObjectTable().GetLiveCount();
        frModel::Initialise(m_device);
        ASSERT_NE(frModel::GetModelSetType(), nullptr);
    }
    void TearDown() override {
        if (m_scope) Unload();
        frModel::Shutdown();
        record::GetTestSwitches().failNthBufferCreation = 0;
        RenderDeviceFixture::TearDown();
    }

    // Builds, writes and loads the set "set" with its models; the record.
    frModelSetData* Load(const mdw::SetDesc& desc) {
        std::string error;
        // Load builds m_built from the description, lets Patch change the built bytes, then loads.
        // LoadBuilt skips the build, so bytes edited by hand stay as they are.
        EXPECT_TRUE(mdw::BuildModelSet(desc, m_built, error)) << error;
        Patch(m_built);
        return LoadBuilt(desc);
    }
    frModelSetData* LoadBuilt(const mdw::SetDesc& desc) {
        // The built set goes into an overlay of one part and one group under the name "set". The
        // set record is the first block of that part.
        const ovw::OverlayDesc d = ovw::OnePartOneGroup([&](auto& into, auto& p, auto& g) {
            mdw::AddToOverlay(m_built, desc, "set", into, p, g);
        });
        // Each load writes a new file: o0, o1, and so on.
        const std::string file = "o" + std::to_string(m_count++);
        ovw::Built built;
        EXPECT_TRUE(testsupport::WriteDesc(d, dir.Abs() + "/" + file, &built));
        m_scope = fRes::FindOrCreateOverlay(dir.Kit(file).c_str(), nullptr);
        EXPECT_NE(m_scope, nullptr);
        if (!m_scope) return nullptr;
        // After AddWant the overlay is expected to be linked already, so the record can be read at
        // once.
        m_scope->AddWant(-1.0f);
        fResOverlayData* o = m_scope->GetOverlay();
        EXPECT_EQ(o->GetState(), fResOverlayData::kStateLinked);
        m_set = reinterpret_cast<frModelSetData*>(o->GetBlockMemory(built.parts[0].firstBlock));
        return m_set;
    }
    virtual void Patch(mdw::BuiltSet&) {}
    // Drops the want, then the scope reference. Clearing both pointers keeps TearDown from
    // unloading twice.
    void Unload() {
        m_scope->ReleaseWant();
        m_scope->Release();
        m_scope = nullptr;
        m_set = nullptr;
    }
    // Block-1 positions the writer records count from here, past a header whose size depends on
    // the name and declaration counts.
    uint8_t* Data() const {
        return m_set->block1.Get() + frModelSetData::HeaderBytes(m_set->nameCount, m_set->declCount);
    }
    // The address a recorded block-1 position names; 0 for kNull.
    uint32_t At(uint32_t position) const {
        // Turns a writer position into the Ptr32 offset the loader stores. kNull becomes 0, the
        // value of a null field.
        return position == mdw::kNull ? 0 : Ptr32<uint8_t>::Make(Data() + position).offset;
    }
    std::vector<bool> LoadedBits(uint32_t model) const {
        std::vector<bool> v;
        const frModelData& m = m_set->models.Get()[model];
        // Bit 0x8000 of an item's part field marks the item's part as loaded.
        for (uint32_t r = 0; r < m.itemCount; ++r) v.push_back((m.items.Get()[r].part & 0x8000) != 0);
        return v;
    }

    testsupport::TempDir dir;
    mdw::BuiltSet m_built;
    fResOverlayScope* m_scope = nullptr;
    frModelSetData* m_set = nullptr;
    uint32_t m_count = 0, m_formatsBefore = 0, m_liveBefore = 0;
};

// Shutdown here unregisters both types and clears the device. The model type itself makes no
// loader for a null record and reports no memory.
TEST_F(ModelSet, TypesAreRegisteredUntilTheLastShutdown) {
    fResTypeInfo* model = frModel::GetModelType();
    fResTypeInfo* set = frModel::GetModelSetType();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetTypeId(), 0x13A53766u);
    EXPECT_EQ(set->GetTypeId(), 0x1BF9CAD2u);
    EXPECT_EQ(fResTypeInfo::FindType(fString("OMBR"), fString("model2"), 8, fString("mdl2")), model);
    EXPECT_EQ(fResTypeInfo::FindType(fString("OMBR"), fString("modelSet2"), 8, fString("ms2")), set);
    EXPECT_EQ(model->CreateLoader(nullptr), nullptr);
    fResMemoryUsage usage{1, 1};
    EXPECT_TRUE(model->GetMemoryUsage(&usage, nullptr));
    EXPECT_EQ(usage.main, 0u);
    EXPECT_EQ(usage.other, 0u);
    frModel::Shutdown();
    EXPECT_EQ(fResTypeInfo::FindType(fString("OMBR"), fString("model2"), 8, fString("mdl2")), nullptr);
    EXPECT_EQ(fResTypeInfo::FindType(fString("OMBR"), fString("modelSet2"), 8, fString("ms2")), nullptr);
    EXPECT_EQ(frModel::GetDevice(), nullptr);
}

// Every runtime slot where the writer put its array, the model2 entries
// bound to their records, the tables shared as the keys say, and every part
// loaded with exactly its bytes.
TEST_F(ModelSet, FullSetLaysOutWhereTheWriterPutEverything) {
    const mdw::SetDesc desc = FullSet();
    frModelSetData* s = Load(desc);
    ASSERT_NE(s, nullptr);
    ASSERT_FALSE(s->block1.IsNull());
    EXPECT_EQ(s->nameCount % 2, 1u);  // the declaration table is read unaligned
    ASSERT_EQ(s->declCount, 2u);
    EXPECT_NE(s->DeclHandle(0), 0u);
    EXPECT_NE(s->DeclHandle(1), 0u);
    EXPECT_EQ(Object<f3dVertexStreamFormat>(s->DeclHandle(1))->GetElementCount(), 2u);
    // In FullSet the parts table starts the data and the models table follows it, 64 bytes in.
    EXPECT_EQ(s->parts.Get(), reinterpret_cast<frModelPart*>(Data()));
    ASSERT_EQ(s->models.Get(), reinterpret_cast<frModelData*>(Data() + 64));
    fNameTable* names = fName::GetTable();
    // Name ids come back in the writer's nameList order.
    for (uint32_t i = 0; i < s->nameCount; ++i) EXPECT_STREQ(names->Text(s->NameIds()[i]), m_built.nameList[i].c_str());

    for (uint32_t mi = 0; mi < 2; ++mi) {
        const frModelData& m = s->models.Get()[mi];
        const mdw::ModelPlacement& p = m_built.models[mi];
        const uint8_t* r = reinterpret_cast<const uint8_t*>(&m);
        EXPECT_EQ(m.set.Get(), s);
        // The expected word for an absent field is stored plus the field's index among the
        // record's words at 64, 68, 72 and so on: extra is word 1 (stored + 1), meshes word 4
        // (stored + 4), cloths word 5 (stored + 5).
        const uint32_t stored = desc.models[mi].storedWord;
        // Absent extra bytes, meshes and cloth keep the file's words; the rest are null.
        EXPECT_EQ(Read32(r + 64), At(p.slots)) << mi;
        EXPECT_EQ(Read32(r + 68), p.extra == mdw::kNull ? stored + 1 : At(p.extra)) << mi;
        EXPECT_EQ(Read32(r + 72), At(p.items)) << mi;
        EXPECT_EQ(Read32(r + 76), At(p.draws)) << mi;
        EXPECT_EQ(Read32(r + 80), p.meshes == mdw::kNull ? stored + 4 : At(p.meshes)) << mi;
        EXPECT_EQ(Read32(r + 84), p.cloths == mdw::kNull ? stored + 5 : At(p.cloths)) << mi;
        EXPECT_EQ(Read32(r + 88), At(p.capsules)) << mi;
        EXPECT_EQ(Read32(r + 92), At(p.spheres)) << mi;
        EXPECT_EQ(Read32(r + 96), At(p.skeleton)) << mi;
        EXPECT_EQ(Read32(r + 100), At(p.blob)) << mi;
        // The model2 resource has the record as its data.
        fResHandle h(fString(mi ? "prop:mdl2" : "hero:mdl2"), m_scope);
        EXPECT_EQ(h.GetData(), &m) << mi;
        EXPECT_NE(m.entryWord, 0u);
    }
    const frModelData& hero = s->models.Get()[0];
    const mdw::ModelPlacement& hp = m_built.models[0];
    EXPECT_STREQ(names->Text(hero.slots.Get()[1].name), "cloth");
    // The skeleton and its blob, laid out; its names are ids.
    const frSkeletonData* skeleton = hero.skeleton.Get();
    ASSERT_NE(skeleton, nullptr);
    // A skeleton slot of 0 in the placement means an absent array, stored as 0; any other slot is
    // an offset from the skeleton's start.
    for (uint32_t k = 0; k < frSkeletonData::kSlotCount; ++k)
        EXPECT_EQ(skeleton->slots[k], hp.skeletonSlots[k] ? At(hp.skeleton + hp.skeletonSlots[k]) : 0u) << k;
    EXPECT_EQ(skeleton->size, hp.skeletonSize);
    EXPECT_STREQ(names->Text(skeleton->BoneNames()[2]), "head");
    EXPECT_STREQ(names->Text(skeleton->FlagNames()[1]), "cape");
    EXPECT_EQ(Read32(hero.blob.Get() + 72), 96u);  // 76 + 9 bytes, to 16

    // Meshes: parts and formats. Meshes 0 and 1 share a format, 2 (bit 4)
    // has its own, 3 (bit 5) shares 0's.
    const frModelMesh* meshes = hero.meshes.Get();
    EXPECT_EQ(meshes[0].part.Get(), &s->parts.Get()[0]);
    EXPECT_EQ(meshes[1].part.Get(), &s->parts.Get()[1]);
    EXPECT_EQ(meshes[0].format, 0u);
    EXPECT_EQ(meshes[1].format, 0u);
    EXPECT_EQ(meshes[2].format, 1u);
    EXPECT_EQ(meshes[3].format, 0u);
    // Four meshes but two cache entries: meshes with the same format share one entry.
    EXPECT_EQ(frModel::GetFormatCache()->Count(), 2u);
    ASSERT_NE(meshes[2].Format(), nullptr);
    EXPECT_EQ(meshes[2].Format()->layout, 1u);
    // Both cloth meshes share binding 0 on declaration 1.
    EXPECT_EQ(hero.cloths.Get()[0].binding, 0u);
    EXPECT_EQ(hero.cloths.Get()[1].binding, 0u);
    EXPECT_EQ(frModel::GetClothBindings()->Count(), 1u);
    EXPECT_EQ(hero.cloths.Get()[1].Binding()->declaration, Object<f3dVertexStreamFormat>(s->DeclHandle(1)));

    // Parts: the runs in their buffers; every render item's loaded bit.
    for (uint32_t i = 0; i < 2; ++i) {
        const frModelPart& part = s->parts.Get()[i];
        // A part block holds its CPU bytes first, then the index bytes, with the vertex bytes at
        // the end: cpuSize, then indexSize, then vertexSize.
        ASSERT_FALSE(part.cpuData.IsNull());
        const std::vector<uint8_t>& block = m_built.parts[i];
        EXPECT_EQ(0, std::memcmp(part.cpuData.Get(), block.data(), part.cpuSize));
        ExpectBuffer(part.indexBuffer, std::vector<uint8_t>(block.begin() + part.cpuSize,
                                                            block.begin() + part.cpuSize + part.indexSize));
        ExpectBuffer(part.vertexBuffer, std::vector<uint8_t>(block.end() - part.vertexSize, block.end()));
    }
    // All three of model 0's render items are marked.
    EXPECT_EQ(LoadedBits(0), (std::vector<bool>{true, true, true}));

    // Memory: the block-1 buffer + 24 and the CPU buffers; the device buffers.
    fResMemoryUsage usage{};
    ASSERT_TRUE(frModel::GetModelSetType()->GetMemoryUsage(&usage, s));
    // usage.main counts block 1 plus 24 and each part's CPU block; usage.other counts only the
    // index and vertex bytes held by the device.
    uint32_t main = MemBlockSize(s->block1.Get()) + 24, device = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        const frModelPart& part = s->parts.Get()[i];
        main += MemBlockSize(part.cpuData.Get());
        device += part.indexSize + part.vertexSize;
    }
    EXPECT_EQ(usage.main, main);
    EXPECT_EQ(usage.other, device);
}

// Without parts, the models table starts the data; without models, the parts table does, and the
// part's vertex bytes still reach its buffer.
TEST_F(ModelSet, EmptyPartAndModelTables) {
    mdw::SetDesc noParts;
    noParts.models.push_back({});
    noParts.models.back().name = "lone";
    frModelSetData* s = Load(noParts);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->parts.IsNull());
    EXPECT_EQ(s->models.Get(), reinterpret_cast<frModelData*>(Data()));
    // The first overlay must be released before the second Load replaces m_scope.
    Unload();

    mdw::SetDesc noModels;
    noModels.parts.push_back({{}, {}, Pattern(16, 4)});
    s = Load(noModels);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->models.IsNull());
    EXPECT_EQ(s->parts.Get(), reinterpret_cast<frModelPart*>(Data()));
    ExpectBuffer(s->parts.Get()[0].vertexBuffer, Pattern(16, 4));
}

// A part with no bytes makes no buffer; a part is marked and unmarked on
// exactly its own render items.
TEST_F(ModelSet, PartsMarkExactlyTheirRenderItems) {
    // Part 2 has no bytes; the added fourth item belongs to it, and its first number is the part
    // index.
    mdw::SetDesc desc = FullSet();
    desc.parts.push_back({});
    desc.models[0].items.push_back({2, 0, 0, 0, 0, 0});
    frModelSetData* s = Load(desc);
    ASSERT_NE(s, nullptr);
    const frModelPart& empty = s->parts.Get()[2];
    EXPECT_TRUE(empty.cpuData.IsNull());
    EXPECT_EQ(empty.indexBuffer, 0u);
    EXPECT_EQ(empty.vertexBuffer, 0u);
    // The item of the empty part is marked too, though no buffer is made for it.
    EXPECT_EQ(LoadedBits(0), (std::vector<bool>{true, true, true, true}));
    // A loader on the already loaded set, so single parts can be unloaded directly.
    frModelSetLoader loader(s, m_device);
    loader.UnloadPart(1);
    EXPECT_EQ(LoadedBits(0), (std::vector<bool>{true, false, true, true}));
    EXPECT_TRUE(s->parts.Get()[1].cpuData.IsNull());
    EXPECT_EQ(s->parts.Get()[1].vertexBuffer, 0u);
    loader.UnloadPart(0);
    // In FullSet items 0 and 2 belong to part 0, so both are unmarked now; item 3, on the empty
    // part, stays marked.
    EXPECT_EQ(LoadedBits(0), (std::vector<bool>{false, false, false, true}));
}

// The first buffer creation fails: part 0 is refused and never marked,
// part 1's bytes still load exactly.
TEST_F(ModelSet, FailedBufferCreationRefusesOnlyThatPart) {
    // The first buffer creation fails, and that buffer is part 0's.
    record::GetTestSwitches().failNthBufferCreation = 1;
    const mdw::SetDesc desc = FullSet();
    frModelSetData* s = Load(desc);
    ASSERT_NE(s, nullptr);
    const frModelPart& p0 = s->parts.Get()[0];
    const frModelPart& p1 = s->parts.Get()[1];
    EXPECT_TRUE(p0.cpuData.IsNull());
    EXPECT_EQ(p0.indexBuffer, 0u);
    EXPECT_EQ(p0.vertexBuffer, 0u);
    // Items 0 and 2, both part 0's, stay unmarked; item 1 on part 1 is marked.
    EXPECT_EQ(LoadedBits(0), (std::vector<bool>{false, true, false}));
    const std::vector<uint8_t>& block = m_built.parts[1];
    EXPECT_EQ(0, std::memcmp(p1.cpuData.Get(), block.data(), p1.cpuSize));
    ExpectBuffer(p1.vertexBuffer, std::vector<uint8_t>(block.end() - p1.vertexSize, block.end()));
}

// After unloading, no name of the set and no byte of the resource heap is
// left; after Shutdown the object
// table and the stream-format registry are where they started.
TEST_F(ModelSet, UnloadGivesEverythingBack) {
    fNameTable* names = fName::GetTable();
    ASSERT_NE(names, nullptr);
    const mdw::SetDesc desc = FullSet();
    // A first load and unload makes whatever the resource system keeps.
    ASSERT_NE(Load(desc), nullptr);
    Unload();
    fLockedHeap* heap = fResOverlayData::GetResourceHeap();
    ASSERT_NE(heap, nullptr);
    // Taken after a first load and unload, so what the resource system keeps is already counted.
    const size_t heapBefore = heap->Heap().GetBytesInUse();
    ASSERT_NE(Load(desc), nullptr);
    EXPECT_GT(heap->Heap().GetBytesInUse(), heapBefore);
    // Find gives 0 for a name the table does not hold, so a nonzero id shows the set's names are
    // present.
    const uint32_t hatBefore = names->Find("hat", names->Hash("hat"));
    EXPECT_NE(hatBefore, 0u);
    EXPECT_GT(m_device->GetObjectTable().GetLiveCount(), m_liveBefore);
    Unload();
    for (const char* text : {"hat", "cape", "skin", "stone", "socket", "smile"})
        EXPECT_EQ(names->Find(text, names->Hash(text)), 0u) << text;
    EXPECT_EQ(heap->Heap().GetBytesInUse(), heapBefore);
    // The declarations live on in the module's format tables until Shutdown.
    frModel::Shutdown();
    EXPECT_EQ(m_device->GetObjectTable().GetLiveCount(), m_liveBefore);
    EXPECT_EQ(m_device->GetStreamFormats().GetCount(), m_formatsBefore);
}

// With no device, the overlay still holds the record, but no models are laid out and the model2
// handle has no data.
TEST_F(ModelSet, NullDeviceFailsEverySetCleanly) {
    frModel::Shutdown();
    frModel::Initialise(nullptr);
    frModelSetData* s = Load(FullSet());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->models.IsNull());
    fResHandle h(fString("hero:mdl2"), m_scope);
    EXPECT_EQ(h.GetData(), nullptr);
}

// Counts reports, so each refusal row can check that at least one was made.
uint32_t g_reports = 0;
int32_t CountReports(const ReportDialogRequest&) {
    ++g_reports;
    return kReportAnswerIgnore;
}

void Put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// A mesh record field of model 0 in block 1.
uint32_t MeshField(const mdw::BuiltSet& b, uint32_t mesh, uint32_t field) {
    // Model 0's mesh records are 64 bytes apart in block 1. For example, mesh 1's field 16 is at
    // meshes + 80.
    return b.models[0].meshes + 64 * mesh + field;
}

// One row per check: what is changed, and what is refused (kShared: block
// 1, so no model gets data; else the part whose items stay unmarked).
constexpr int kShared = -1;
// edit changes the description before it is built; patch changes the built bytes before loading.
// refused is kShared, or the index of the part left unloaded.
struct RefusalRow {
    const char* name;
    void (*edit)(mdw::SetDesc&);
    void (*patch)(mdw::BuiltSet&);
    int refused;
};
// Do-nothing hooks for rows that need only one of edit and patch.
void NoEdit(mdw::SetDesc&) {}
void NoPatch(mdw::BuiltSet&) {}

// Most rows set an index one past its table or an offset past its block; each row's name says what
// it breaks.
const RefusalRow kRefusals[] = {
    {"name past block 0", NoEdit, [](mdw::BuiltSet& b) { b.names.resize(4 * b.nameList.size() + 3); }, kShared},
    {"declaration past block 0", NoEdit, [](mdw::BuiltSet& b) { b.names.pop_back(); }, kShared},
    {"unknown element format", [](mdw::SetDesc& d) { d.decls[1].elements[1].format = 250; }, NoPatch, kShared},
    {"stored hash not the table's", NoEdit, [](mdw::BuiltSet& b) { b.names[0] ^= 1; }, kShared},
    {"layout past block 1", NoEdit, [](mdw::BuiltSet& b) { b.shared.pop_back(); }, kShared},
    {"material name index N", NoEdit,
     [](mdw::BuiltSet& b) { b.shared[b.models[0].slots] = uint8_t(b.nameList.size()); b.shared[b.models[0].slots + 1] = 0; },
     kShared},
    {"mesh declaration index D", [](mdw::SetDesc& d) { d.models[0].meshes[1].decl = 2; }, NoPatch, kShared},
    {"mesh part index P", NoEdit, [](mdw::BuiltSet& b) { Put32(b.shared, MeshField(b, 1, 0), 2); }, kShared},
    {"cloth declaration index D", [](mdw::SetDesc& d) { d.models[0].cloths[1].decl = 2; }, NoPatch, kShared},
    {"render item part index P", [](mdw::SetDesc& d) { d.models[0].items[2].part = 2; }, NoPatch, kShared},
    {"draw entry slot S", [](mdw::SetDesc& d) { d.models[0].draws[1].slot = 2; }, NoPatch, kShared},
    {"draw entry mesh H", [](mdw::SetDesc& d) { d.models[0].draws[3].mesh = 4; }, NoPatch, kShared},
    {"cloth draw entry K", [](mdw::SetDesc& d) { d.models[0].draws[5].mesh = 2; }, NoPatch, kShared},
    {"render item range past C", [](mdw::SetDesc& d) { d.models[0].items[1].endCloth = 7; }, NoPatch, kShared},
    {"alternates past the extra bytes", [](mdw::SetDesc& d) { d.models[0].slots[0].extraEnd = 4; }, NoPatch, kShared},
    {"alternate slot S", [](mdw::SetDesc& d) { d.models[0].extra[2] = 2; }, NoPatch, kShared},
    {"capsule bone N", [](mdw::SetDesc& d) { d.models[0].capsules[0].bone = 4; }, NoPatch, kShared},
    {"sphere bone N", [](mdw::SetDesc& d) { d.models[0].spheres[0].bone = 4; }, NoPatch, kShared},
    {"collider without skeleton", [](mdw::SetDesc& d) { d.models[1].spheres.push_back({}); }, NoPatch, kShared},
    {"palette larger than the skeleton", [](mdw::SetDesc& d) { d.models[0].items[0].paletteSize = 5; }, NoPatch,
     kShared},
    {"rigid bone past a palette", [](mdw::SetDesc& d) { d.models[0].meshes[3].rigidBone = 3; }, NoPatch, kShared},
    {"skinned format with three tangents", [](mdw::SetDesc& d) { d.models[0].meshes[1].flags = 2 | 12; }, NoPatch,
     kShared},
    {"skeleton parent after its bone", [](mdw::SetDesc& d) { d.models[0].skeleton->parents[1] = 2; }, NoPatch,
     kShared},
    {"skeleton name index N", NoEdit,
     [](mdw::BuiltSet& b) {
         // Writes 0xFF into the first two bytes of the skeleton's first slot, an index past the
         // name table.
         const mdw::ModelPlacement& p = b.models[0];
         b.shared[p.skeleton + p.skeletonSlots[0]] = 0xFF;
         b.shared[p.skeleton + p.skeletonSlots[0] + 1] = 0xFF;
     },
     kShared},
    {"section table past the CPU data", NoEdit, [](mdw::BuiltSet& b) { Put32(b.shared, MeshField(b, 0, 16), b.cpuSizes[0] - 8); }, 0},
    {"batch table past the CPU data", NoEdit, [](mdw::BuiltSet& b) { Put32(b.shared, MeshField(b, 0, 20), b.cpuSizes[0] - 16); }, 0},
    {"remap table past the CPU data", NoEdit, [](mdw::BuiltSet& b) { Put32(b.shared, MeshField(b, 2, 24), b.cpuSizes[0]); }, 0},
    {"source vertices past the CPU data", NoEdit, [](mdw::BuiltSet& b) { Put32(b.shared, MeshField(b, 2, 36), b.cpuSizes[0] - 24); }, 0},
    {"index range past the buffer", NoEdit, [](mdw::BuiltSet& b) { Put32(b.shared, MeshField(b, 2, 8), 4); }, 0},
    {"morph target T", [](mdw::SetDesc& d) { d.models[0].meshes[0].batches[1].morphs[0].target = 2; }, NoPatch, 0},
    {"morph entries past the CPU data", NoEdit,
     [](mdw::BuiltSet& b) {
         // The second batch record, 16 bytes after the batch table's start in part 0's bytes; its
         // word at offset 8 is moved to just before the end of the CPU data.
         const uint32_t batch = b.models[0].meshData[0].batches + 16;
         Put32(b.parts[0], batch + 8, b.cpuSizes[0] - 4);
     },
     0},
    {"delta stream past the CPU data", NoEdit,
     [](mdw::BuiltSet& b) { Put32(b.parts[0], b.models[0].meshData[0].morphEntries + 4, b.cpuSizes[0] - 2); }, 0},
    {"delta runs short of the batch", [](mdw::SetDesc& d) { d.models[0].meshes[0].batches[1].morphs[0].runs = {{1, 1}}; },
     NoPatch, 0},
    {"delta runs past the batch", [](mdw::SetDesc& d) { d.models[0].meshes[0].batches[1].morphs[0].runs = {{2, 2}}; },
     NoPatch, 0},
    {"section flag V", [](mdw::SetDesc& d) { d.models[0].meshes[0].sections[0].flag = 2; }, NoPatch, 0},
    {"section first bone past a palette", [](mdw::SetDesc& d) { d.models[0].meshes[2].sections[0].firstBone = 4; },
     NoPatch, 0},
    {"batch ends falling", [](mdw::SetDesc& d) { d.models[0].meshes[0].batches[0].end = 7; }, NoPatch, 0},
    {"batch ends short of the vertices", [](mdw::SetDesc& d) { d.models[0].meshes[2].batches[0].end = 2; }, NoPatch, 0},
    {"group counts off the vertex count", [](mdw::SetDesc& d) { d.models[0].meshes[2].groupCounts[1] = 1; }, NoPatch, 0},
    {"cloth frames past the CPU data", NoEdit,
     [](mdw::BuiltSet& b) { Put32(b.shared, b.models[0].cloths + 104 + 56, b.cpuSizes[1] - 8); }, 1},
    {"cloth index range past the buffer", NoEdit,
     [](mdw::BuiltSet& b) { Put32(b.shared, b.models[0].cloths + 104 + 12, 100); }, 1},
};

// Each row builds FullSet, applies its edit and patch, loads, and expects the report count to
// rise. The last load afterwards shows that no refusal leaves anything behind.
TEST_F(ModelSet, RefusalsReportAndLeaveTheRestLoadable) {
    ReportDialogProvider previous = SetReportDialogProvider(CountReports);
    for (const RefusalRow& row : kRefusals) {
        SCOPED_TRACE(row.name);
        mdw::SetDesc desc = FullSet();
        row.edit(desc);
        std::string error;
        ASSERT_TRUE(mdw::BuildModelSet(desc, m_built, error)) << error;
        row.patch(m_built);
        const uint32_t before = g_reports;
        // LoadBuilt, not Load: Load would rebuild and drop the row's patch.
        frModelSetData* s = LoadBuilt(desc);
        ASSERT_NE(s, nullptr);
        EXPECT_GT(g_reports, before);
        // A block-1 refusal clears the models and block 1, and the hero handle gets no data. A
        // part refusal leaves that part's items unmarked: part 0 means items 0 and 2 ({false,
        // true, false}), part 1 means item 1.
        if (row.refused == kShared) {
            EXPECT_TRUE(s->models.IsNull());
            EXPECT_TRUE(s->block1.IsNull());
            fResHandle h(fString("hero:mdl2"), m_scope);
            EXPECT_EQ(h.GetData(), nullptr);
        } else {
            ASSERT_FALSE(s->models.IsNull());
            const bool zero = row.refused == 0;
            EXPECT_EQ(LoadedBits(0), (std::vector<bool>{!zero, zero, !zero}));
            EXPECT_TRUE(s->parts.Get()[row.refused].cpuData.IsNull());
        }
        // Every row unloads its overlay before the next row builds.
        Unload();
    }
    // With the reports counted no more, a clean FullSet load marks all three items.
    SetReportDialogProvider(previous);
    frModelSetData* s = Load(FullSet());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(LoadedBits(0), (std::vector<bool>{true, true, true}));
}

// The writer puts a cloth mesh's given arrays and settings where its
// placement and record say, and refuses arrays whose size misses the counts.
TEST(ModelSetWriter, ClothArraysAndSettingsAreWrittenAsGiven) {
    mdw::SetDesc desc = FullSet();
    mdw::ClothDesc& cloth = desc.models[0].cloths[1];
    // 20 x 5 = 100 skin bytes and 12 x 2 = 24 constraint bytes, the sizes the counts call for.
    cloth.skinData = Pattern(20 * 5, 7);
    cloth.constraintData = Pattern(12 * 2, 9);
    cloth.grouped[0] = 8;
    cloth.damping = 0.25f;
    cloth.iterations = 6;
    mdw::BuiltSet built;
    std::string error;
    ASSERT_TRUE(mdw::BuildModelSet(desc, built, error)) << error;
    const mdw::ClothPlacement& at = built.models[0].clothData[1];
    const std::vector<uint8_t>& cpu = built.parts[cloth.part];
    EXPECT_EQ(std::vector<uint8_t>(cpu.begin() + at.skins, cpu.begin() + at.skins + 100), cloth.skinData);
    EXPECT_EQ(std::vector<uint8_t>(cpu.begin() + at.constraints, cpu.begin() + at.constraints + 24),
              cloth.constraintData);
    // The follow array starts right after the 100 skin bytes.
    EXPECT_EQ(at.follow, at.skins + 100);  // the arrays keep their places
    frModelClothMesh record;
    // The second cloth record, 104 bytes past the start of model 0's cloth table in the shared
    // block.
    std::memcpy(&record, &built.shared[built.models[0].cloths + 104], sizeof record);
    EXPECT_EQ(record.groupedConstraints[0], 8u);
    EXPECT_EQ(record.damping, 0.25f);
    EXPECT_EQ(record.iterations, 6u);
    // Stiffness was not given and stays 0.
    EXPECT_EQ(record.stiffness[0], 0.0f);

    // One byte short and one byte over both fail with an error that names cloth.
    for (size_t bytes : {99u, 101u}) {
        cloth.skinData = Pattern(bytes, 7);
        EXPECT_FALSE(mdw::BuildModelSet(desc, built, error)) << bytes;
        EXPECT_NE(error.find("cloth"), std::string::npos);
    }
}

}  // namespace
