// The mesh node's drawing: passes from the cursor, runs of entries, section
// groups and palette splits, and the state a run sets and resets, on the
// recording device with fake materials.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/math/Matrix44.h"
#include "core/name/fName.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/format/frSkinVertexFormatCache.h"
#include "model/instance/frClothInstance.h"
#include "model/instance/frModelInstance.h"
#include "model/instance/frModelMaterial.h"
#include "model/instance/frModelSkinState.h"
#include "model/node/frMeshDrawItem.h"
#include "model/node/frMeshNode.h"
#include "model/res/frModel.h"
#include "model/res/frModelClothBinding.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/support/SkeletonBuilder.h"
#include "render/f3d/f3dBuffer.h"
#include "render/fragment/fFragmentGlobalConstants.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderTechnique.h"
#include "render/support/RenderDeviceFixture.h"

namespace {

namespace record = platform::gpu::record;

// Logs the layer side of each item's state; a material in `failOnce`
// fails its first apply.
class LoggingMeshNode : public frMeshNode {
public:
    using frMeshNode::frMeshNode;
    // Entries are appended by the overrides in call order: "T<n>" for a technique, "M<k>" for an
    // applied material, "M<k>!" for a refused one and "P<first>+<count>" for a palette upload.
    // Tests compare the whole list against an expected one.
    std::vector<std::string> log;
    // The first matching apply removes one occurrence, so a material listed once fails exactly
    // once and succeeds on every later try.
    std::vector<const frModelMaterial*> failOnce;
    // Filled by the fixture's Material() in creation order, so M0 is the first material a test
    // makes, across all of that test's models.
    std::vector<const frModelMaterial*> materials;  // names M0, M1, ... by position
    // Returned by MaxBonesPerDraw; the palette test lowers it to make section groups split.
    uint32_t bones = 17;

    // A linear search by pointer; a material never registered through the fixture prints as "M?".
    std::string Name(const frModelMaterial* m) const {
        for (size_t k = 0; k < materials.size(); ++k)
            if (materials[k] == m) return "M" + std::to_string(k);
        return "M?";
    }

protected:
    // A null technique is logged as T999.
    void SelectTechnique(const frMeshDrawItem* item) override {
        log.push_back("T" + std::to_string(item->technique ? item->technique->number : 999));
    }
    // Returning false reports that the material did not apply. The material test expects such an
    // item to go undrawn and the same material to be tried again on the next item.
    bool ApplyMaterial(const frMeshDrawItem* item) override {
        for (size_t k = 0; k < failOnce.size(); ++k)
            if (failOnce[k] == item->material) {
                failOnce.erase(failOnce.begin() + ptrdiff_t(k));
                log.push_back(Name(item->material) + "!");
                return false;
            }
        log.push_back(Name(item->material));
        return true;
    }
    uint32_t MaxBonesPerDraw() const override { return bones; }
    // Logs and then forwards to the base class, so the real upload still happens and each upload
    // range shows up as one log entry.
    void UploadPalette(const frMeshDrawItem* item, const uint16_t* remap, uint32_t first, uint32_t count) override {
        log.push_back("P" + std::to_string(first) + "+" + std::to_string(count));
        frMeshNode::UploadPalette(item, remap, first, count);
    }
};

// One section record as Model packs it into the part's CPU data: 8 bytes, with end at byte 0, slot
// at 4 and firstBone at 6. Each section starts where the previous one ends, and the first starts
// at 0, as the draw expectations of the section test show.
struct SectionDesc {
    uint32_t end;
    int16_t slot;
    uint16_t firstBone;
};

struct MeshDesc {
    // flags & 3 also picks which of the four cached formats Model assigns to the mesh.
    uint16_t flags = 0;  // format bits (mode in 0-1), strip 0x20, by visibility 0x40, variant range 0x100
    std::vector<SectionDesc> sections = {{4, -1, 0}};
    uint32_t firstIndexByte = 0;
    uint32_t variantIndexCount = 0;
    uint32_t staticStreamPos = 0;
    uint32_t sourceOffset = 0;
    uint16_t rigidBone = 0;
};

// The fixture owns one layer, pass group and pass, plus a single part whose index and vertex
// buffers every model shares. Models, instances, items and palettes are built per test and freed
// in TearDown.
class MeshNodeTest : public render_test::RenderDeviceFixture {
protected:
    // The group is built on the layer and the pass on the group, so the three members must stay
    // declared in this order.
    MeshNodeTest() : layer(4, 2, 0), group(&layer, "scene", 0, 1), pass(&group, "p", 0, false) {}

    void SetUp() override {
        RenderDeviceFixture::SetUp();
        fName::Init();
        CreateDevice();
        frModel::Initialise(m_device);
        frSkinVertexFormatCache* cache = frModel::GetFormatCache();
        ASSERT_NE(cache, nullptr);
        // Creating formats for words 0 to 3 up front gives each mode a sequence number, which
        // Model stores as a mesh's format.
        for (uint32_t word : {0u, 1u, 2u, 3u}) {
            frSkinVertexFormat* f = cache->FindOrCreate(nullptr, word);
            ASSERT_NE(f, nullptr);
            sequence[word] = f->sequence;
        }
        m_device->SetVertexShader(VertexShader("vs_2_0\ndcl_position v0\nmov oPos, v0\n"));
        constants = std::make_unique<fFragmentGlobalConstants>(&layer, m_device, nullptr, "effects", "no-such.arc");
        node = std::make_unique<LoggingMeshNode>(&layer, m_device, nullptr);
        node->constants = constants.get();
        // Nonzero so that DrawPass draws; the first test sets it to 0 to check that nothing is
        // drawn.
        node->active = 1;
        indices = m_device->CreateIndexBuffer(f3dFormat_R16u_In16, 4096, 0);
        vertices = m_device->CreateVertexBuffer(nullptr, 65536, 0);
        // This dynamic buffer serves as the skin output that the run-state test locks and hands to
        // the instance.
        output = m_device->CreateVertexBuffer(nullptr, 65536, kf3dUsageDynamic);
        ASSERT_TRUE(indices && vertices && output);
        // Zeroed like every Alloc block; only the buffer handles, and later in Model the CPU data,
        // are filled in.
        part = Alloc<frModelPart>(sizeof(frModelPart));
        part->indexBuffer = m_device->GetObjectTable().GetHandle(indices, kf3dObjectIndexBuffer);
        part->vertexBuffer = m_device->GetObjectTable().GetHandle(vertices, kf3dObjectVertexBuffer);
        // Each test starts with an empty draw log, so Draws() sees only that test's own draws.
        record::ClearDrawLog();
    }
    void TearDown() override {
        // Instances were made with the node, and the node points at the constants. They therefore
        // go in this order: instances, then node, then constants, all before the buffers and
        // frModel.
        instances.clear();
        node.reset();
        constants.reset();
        // Arena blocks are freed only after the instances are gone, since the instances were made
        // from model data held in these blocks.
        for (void* p : blocks) test::ArenaFree(p);
        if (indices) indices->Release();
        if (vertices) vertices->Release();
        if (output) output->Release();
        frModel::Shutdown();
        fName::Shutdown();
        RenderDeviceFixture::TearDown();
    }
    template <class T>
    T* Alloc(uint32_t size) {
        // Every block is zeroed and recorded, so structures carry only the fields a test sets, and
        // TearDown can free them all.
        void* p = test::ArenaAlloc(size);
        std::memset(p, 0, size);
        blocks.push_back(p);
        return static_cast<T*>(p);
    }

    // A model of the given meshes on the fixture's part (sections, then
    // remap tables in its CPU data) and a skeleton with two visibility flags.
    frModelData* Model(const std::vector<MeshDesc>& specs, const std::vector<uint16_t>& remap = {}) {
        std::vector<uint8_t> cpu;
        // Room for specs.size() meshes in one zeroed block.
        auto* meshes = Alloc<frModelMesh>(uint32_t(64 * specs.size()));
        for (size_t k = 0; k < specs.size(); ++k) {
            frModelMesh& m = meshes[k];
            const MeshDesc& d = specs[k];
            m.part = Ptr32<frModelPart>::Make(part);
            // The mode bits select a cached sequence; for example, flags 0x41 would use
            // sequence[1].
            m.format = sequence[d.flags & 3];
            m.flags = d.flags;
            m.vertexCount = 24;
            m.firstIndexByte = d.firstIndexByte;
            m.variantIndexCount = d.variantIndexCount;
            m.staticStreamPos = d.staticStreamPos;
            m.sourceOffset = d.sourceOffset;
            m.rigidBone = d.rigidBone;
            m.itemMask = 1;
            // All ones marks "no remap table"; this is replaced below only when a remap list is
            // passed.
            m.remapOffset = 0xFFFFFFFFu;
            // The sections of mesh k follow those of the meshes before it. With the default single
            // section, mesh 0 starts at byte 0 and mesh 1 at byte 8.
            m.sectionOffset = uint32_t(cpu.size());
            m.sectionCount = uint16_t(d.sections.size());
            for (const SectionDesc& s : d.sections) {
                uint8_t bytes[8];
                std::memcpy(bytes, &s.end, 4);
                std::memcpy(bytes + 4, &s.slot, 2);
                std::memcpy(bytes + 6, &s.firstBone, 2);
                cpu.insert(cpu.end(), bytes, bytes + 8);
            }
        }
        if (!remap.empty()) {
            // All meshes share one table placed after every section. For one default mesh and an
            // 11-entry list, remapOffset is 8 and the data grows to 30 bytes.
            for (size_t k = 0; k < specs.size(); ++k) meshes[k].remapOffset = uint32_t(cpu.size());
            const auto* bytes = reinterpret_cast<const uint8_t*>(remap.data());
            cpu.insert(cpu.end(), bytes, bytes + 2 * remap.size());
        }
        // Eight spare zeroed bytes follow the copied data.
        auto* data = Alloc<uint8_t>(uint32_t(cpu.size() + 8));
        std::memcpy(data, cpu.data(), cpu.size());
        part->cpuData = Ptr32<uint8_t>::Make(data);
        part->cpuSize = uint32_t(cpu.size());
        auto* skeleton = Alloc<frSkeletonData>(sizeof(frSkeletonData));
        // The skeleton has two flags, matching the two-byte visibility tables that the section
        // test installs.
        skeleton->flagCount = 2;
        auto* item = Alloc<frModelRenderItem>(sizeof(frModelRenderItem));
        // The single render item is marked loaded; everything else in it stays zero.
        item->part = frModelRenderItem::kPartLoaded;
        auto* model = Alloc<frModelData>(sizeof(frModelData));
        model->itemCount = 1;
        model->meshCount = uint16_t(specs.size());
        model->items = Ptr32<frModelRenderItem>::Make(item);
        model->meshes = Ptr32<frModelMesh>::Make(meshes);
        model->skeleton = Ptr32<frSkeletonData>::Make(skeleton);
        return model;
    }
    frModelInstance* Instance(const frModelData* model, bool animated = false, uint32_t paletteBones = 0) {
        // The instance is made on this node, which is why TearDown destroys instances before the
        // node.
        instances.push_back(std::make_unique<frModelInstance>(node.get(), nullptr, model, nullptr, 0,
                                                              frModelMaterialOptions{}));
        frModelInstance* instance = instances.back().get();
        EXPECT_NE(instance->skinState, nullptr);
        if (animated) instance->flags |= frModelInstance::kAnimated;
        if (paletteBones && instance->skinState) {
            // The matrices are identities, and palette and previousPalette share the same storage.
            // Inner vector buffers keep their address when palettes grows, so pointers held by
            // earlier instances stay valid.
            palettes.emplace_back(paletteBones, Matrix44::Identity());
            instance->skinState->palette = palettes.back().data();
            instance->skinState->previousPalette = palettes.back().data();
            instance->skinState->paletteSize = uint16_t(paletteBones);
        }
        return instance;
    }
    frModelMaterial* Material() {
        // Registering the material with the node as well keeps Name's M<k> numbering in step with
        // creation order.
        materials.push_back(std::make_unique<frModelMaterial>(nullptr));
        node->materials.push_back(materials.back().get());
        return materials.back().get();
    }
    const fRenderTechnique* Technique(uint16_t number) {
        techniques.push_back(std::make_unique<fRenderTechnique>(fRenderTechnique{nullptr, number}));
        return techniques.back().get();
    }
    // An item of the instance's mesh k, chained after the last one made.
    frMeshDrawItem* Item(frModelInstance* instance, uint32_t k, uint32_t sortKey, frModelMaterial* material,
                         const fRenderTechnique* technique, uint8_t visibility = 1) {
        auto* item = Alloc<frMeshDrawItem>(sizeof(frMeshDrawItem));
        item->instance = instance;
        item->technique = technique;
        item->material = material;
        item->sortKey = sortKey;
        item->visibility = visibility;
        // The low key bit marks the item as cloth, so odd keys make cloth runs and even keys make
        // mesh runs; the first test relies on this to split one pass into two runs.
        item->cloth = uint8_t(sortKey & 1);
        // k indexes the instance part's meshes, so it must be below the mesh count given to Model.
        item->mesh = &instance->part->meshes.Get()[k];
        item->key = sortKey;
        // Chaining each item after the previous one builds the sorted list that DrawPass walks
        // from its cursor.
        if (!items.empty()) items.back()->next = item;
        items.push_back(item);
        return item;
    }
    void Draw(uint32_t number) {
        pass.number = number;
        // Only a test's first Draw seeds the cursor. Later Draws continue where the previous pass
        // left it, which is how the first test sees the cursor stay put.
        if (!node->sortedBatches && !items.empty() && !drawn) node->sortedBatches = items.front();
        drawn = true;
        node->DrawPass(nullptr, &group, &pass);
    }
    // (start index, primitive count) of each recorded draw.
    static std::vector<std::pair<uint32_t, uint32_t>> Draws() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const record::DrawRecord& d : record::GetDrawLog()) out.emplace_back(d.startIndex, d.primitiveCount);
        return out;
    }
    // Reads the four floats of register reg from the state captured with the draw.
    static Vector4 DrawConstant(const record::DrawRecord& d, uint32_t reg) {
        const float* f = d.state.FloatConstant(0, reg);
        return Vector4(f[0], f[1], f[2], f[3]);
    }

    fRenderLayerBase layer;
    fRenderPassGroup group;
    fRenderPass pass;
    std::unique_ptr<fFragmentGlobalConstants> constants;
    std::unique_ptr<LoggingMeshNode> node;
    f3dIndexBuffer* indices = nullptr;
    f3dVertexBuffer* vertices = nullptr;
    f3dVertexBuffer* output = nullptr;
    frModelPart* part = nullptr;
    // Format sequence numbers for mode words 0 to 3, filled in SetUp.
    uint32_t sequence[4] = {};
    std::vector<void*> blocks;
    std::vector<std::unique_ptr<frModelInstance>> instances;
    std::vector<std::unique_ptr<frModelMaterial>> materials;
    std::vector<std::unique_ptr<fRenderTechnique>> techniques;
    std::vector<std::vector<Matrix44>> palettes;
    std::vector<frMeshDrawItem*> items;
    // Set after the first Draw so the cursor is not seeded again; tests that rebuild their items
    // reset it.
    bool drawn = false;
};

using Log = std::vector<std::string>;

// Four items with keys 0 to 3 share one mesh. The expected logs show pass p taking keys 2p and
// 2p+1, the even key as a mesh run and the odd key as a cloth run, with each run selecting the
// technique again.
TEST_F(MeshNodeTest, PassesDrawTheirRunsFromTheCursorInIncreasingOrder) {
    const frModelData* model = Model({MeshDesc{}});
    frModelInstance* instance = Instance(model);
    const fRenderTechnique* t = Technique(1);
    frModelMaterial* m[4] = {Material(), Material(), Material(), Material()};
    for (uint32_t key = 0; key < 4; ++key) Item(instance, 0, key, m[key], t);

    // Pass 1 first: keys 0 and 1 are passed over, then the mesh run and the cloth run.
    Draw(1);
    EXPECT_EQ(node->log, (Log{"T1", "M2", "T1", "M3"}));
    // Nothing follows key 3, so the cursor ends null.
    EXPECT_EQ(node->sortedBatches, nullptr);
    node->log.clear();
    Draw(0);
    EXPECT_TRUE(node->log.empty()) << "the cursor does not go back";

    // From the start: pass 0 draws keys 0 and 1 and leaves the cursor at key 2.
    node->sortedBatches = items.front();
    Draw(0);
    EXPECT_EQ(node->log, (Log{"T1", "M0", "T1", "M1"}));
    // Pass 0 stops at the first key of pass 1 and leaves the cursor there.
    EXPECT_EQ(node->sortedBatches, items[2]);

    // An inactive node draws nothing in any pass.
    node->log.clear();
    node->active = 0;
    for (uint32_t p = 0; p < 3; ++p) Draw(p);
    EXPECT_TRUE(node->log.empty());
    // With active set to 0, the cursor does not move either.
    EXPECT_EQ(node->sortedBatches, items[2]);
}

// Calls the node's command callback directly on a hand-made list of four entries, checking where
// it stops and how it chains the batches it takes.
TEST_F(MeshNodeTest, DrawEntriesTakesOnlyTheNodesConsecutiveEntries) {
    const frModelData* model = Model({MeshDesc{}});
    frModelInstance* instance = Instance(model);
    const fRenderTechnique* t = Technique(1);
    frModelMaterial* m[3] = {Material(), Material(), Material()};
    frMeshDrawItem* a = Item(instance, 0, 2, m[0], t);
    frMeshDrawItem* b = Item(instance, 0, 2, m[1], t);
    frMeshDrawItem* c = Item(instance, 0, 2, m[2], t);
    a->next = c;  // the entries chain them in their own order
    const fRenderCommandHandler other{nullptr, nullptr};
    frModelPipelineEntry entries[4] = {};
    // Entry 2 belongs to another handler, so entry 3 lies past the stop even though it is the
    // node's.
    const fRenderCommandHandler* owners[4] = {&node->drawCallback, &node->drawCallback, &other, &node->drawCallback};
    frMeshDrawItem* batches[4] = {b, a, nullptr, c};
    for (int k = 0; k < 4; ++k) {
        entries[k].handler = owners[k];
        entries[k].batch = batches[k];
        entries[k].next = k < 3 ? &entries[k + 1] : nullptr;
    }
    fRenderCommand* next = node->drawCallback.function(node->drawCallback.context, &entries[0]);
    // The callback returns the first entry it did not take.
    EXPECT_EQ(next, &entries[2]);
    // A single technique select, then each material in entry order: b (M1) before a (M0).
    EXPECT_EQ(node->log, (Log{"T1", "M1", "M0"}));
    // The taken batches are rechained in entry order, b then a, and the last one's next is cut,
    // which drops the a-to-c link set above.
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(record::GetDrawLog().size(), 2u);
}

// Each row builds a fresh one-mesh model and installs row.table as the instance's visibility
// bytes, indexed by section slot.
TEST_F(MeshNodeTest, SectionsGroupByVisibilityAndDrawAsListsOrStrips) {
    struct Row {
        uint16_t flags;
        std::vector<SectionDesc> sections;
        uint8_t table[2];
        std::vector<std::pair<uint32_t, uint32_t>> draws;  // (start index, primitives)
    };
    // In the first row, slot 0's sections span 0..2 and 4..6, so as lists they start at 3 x 0 = 0
    // and 3 x 4 = 12, with two triangles each. In the last row the table would hide both slots,
    // yet everything is drawn.
    const Row rows[] = {
        // Alternating slots 0 and 1 with bytes (1, 0): only slot 0's sections.
        {0x40, {{2, 0, 0}, {4, 1, 0}, {6, 0, 0}, {8, 1, 0}}, {1, 0}, {{0, 2}, {12, 2}}},
        // Consecutive sections of the value form one group; a negative slot counts as 1.
        {0x40, {{2, 0, 0}, {5, -1, 0}, {6, 1, 0}}, {1, 0}, {{0, 5}}},
        // A list from 3 x start with end - start triangles; a strip from start with end - start - 2.
        {0x40, {{5, 0, 0}, {12, 1, 0}}, {0, 1}, {{15, 7}}},
        {0x60, {{5, 0, 0}, {12, 1, 0}}, {0, 1}, {{5, 5}}},
        // Without the format bit every section is drawn at once.
        {0x00, {{2, 0, 0}, {4, 1, 0}}, {0, 0}, {{0, 4}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << row.flags << " sections " << row.sections.size());
        MeshDesc mesh;
        mesh.flags = row.flags;
        mesh.sections = row.sections;
        const frModelData* model = Model({mesh});
        frModelInstance* instance = Instance(model);
        // The table is the row's own two-byte array, which lives for the whole loop.
        instance->skinState->visibility = row.table;
        // Resets the chain, the seed flag and the cursor so that Draw starts from this row's
        // single item.
        items.clear();
        drawn = false;
        node->sortedBatches = nullptr;
        Item(instance, 0, 0, Material(), Technique(0), 1);
        record::ClearDrawLog();
        Draw(0);
        EXPECT_EQ(Draws(), row.draws);
        // Each row's instance is destroyed before the next row builds its own.
        instances.clear();
    }
}

TEST_F(MeshNodeTest, GpuSkinnedGroupsSplitAtTheBonesPerDraw) {
    MeshDesc mesh;
    mesh.flags = frSkinVertexFormat::kModePalette;
    // Ends 1 to 4 with first bones 0, 10, 40 and 45.
    mesh.sections = {{1, -1, 0}, {2, -1, 10}, {3, -1, 40}, {4, -1, 45}};
    const frModelData* model = Model({mesh});
    frModelInstance* instance = Instance(model, true, 50);
    // With 40 bones per draw, the expected uploads split the sections. Bones 0 to 10 fill 11 slots
    // (P0+11) for sections 0 and 1, while reaching bone 40 would need 41 slots. Sections 2 and 3
    // therefore start a second range at 40 that covers 40 to 45 (P40+6).
    node->bones = 40;
    Item(instance, 0, 0, Material(), Technique(0));
    Draw(0);
    EXPECT_EQ(node->log, (Log{"T0", "M0", "P0+11", "P40+6"}));
    // Each group draws as one list. Sections 0 and 1 end at 2, giving start index 0 and 2
    // triangles; sections 2 and 3 span 2 to 4, giving start index 6 and 2 triangles.
    EXPECT_EQ(Draws(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {6, 2}}));
    EXPECT_EQ(constants->hardSkinning, 0) << "off after the run";

    // A state without a palette this frame: drawn as a still instance, no uploads.
    instance->skinState->palette = instance->skinState->previousPalette = nullptr;
    node->log.clear();
    record::ClearDrawLog();
    node->sortedBatches = items.front();
    Draw(0);
    EXPECT_EQ(node->log, (Log{"T0", "M0"}));
    // Undivided, the four sections form one list of four triangles.
    EXPECT_EQ(Draws(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 4}}));

    // A remapped palette range whose bones lie outside the palette is not drawn.
    const frModelData* remapped = Model({mesh}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 60});
    frModelInstance* other = Instance(remapped, true, 50);
    items.clear();
    node->log.clear();
    record::ClearDrawLog();
    // The new single item seeds the cursor directly.
    node->sortedBatches = Item(other, 0, 0, Material(), Technique(0));
    Draw(0);
    // The material is still applied (M1 is the second material made); only the draws are refused.
    EXPECT_EQ(node->log, (Log{"T0", "M1"})) << "0..10 reaches bone 60; 40..45 is past the table";
    EXPECT_TRUE(Draws().empty());
}

TEST_F(MeshNodeTest, MaterialsApplyOnChangeAndRetryAfterAFailure) {
    const frModelData* model = Model({MeshDesc{}});
    frModelInstance* instance = Instance(model);
    frModelMaterial* x = Material();
    frModelMaterial* y = Material();
    const fRenderTechnique* t1 = Technique(1);
    const fRenderTechnique* t2 = Technique(2);
    node->failOnce = {x};
    Item(instance, 0, 0, x, t1);  // fails: not drawn
    Item(instance, 0, 0, x, t1);  // the same material tries again
    Item(instance, 0, 0, x, t1);  // unchanged: nothing set
    Item(instance, 0, 0, x, t2);  // a new technique applies the material again
    Item(instance, 0, 0, y, t2);
    Draw(0);
    EXPECT_EQ(node->log, (Log{"T1", "M0!", "M0", "T2", "M0", "M1"}));
    // Of the five items, only the first, whose apply was refused, goes undrawn.
    EXPECT_EQ(record::GetDrawLog().size(), 4u);
}

// Three meshes share one instance: a CPU-skinned mesh, one drawn from copied source records, and a
// variant-range mesh. The test checks each draw's stream, start index and constants, and the state
// reset afterwards.
TEST_F(MeshNodeTest, ARunSetsItsConstantsAndStreamsAndResetsThem) {
    MeshDesc cpu;
    cpu.flags = frSkinVertexFormat::kModeCpu;
    cpu.staticStreamPos = 64;
    MeshDesc source;
    source.flags = frSkinVertexFormat::kModeSource;
    source.sourceOffset = 40;  // in the CPU data: not where it is drawn from
    MeshDesc variant;
    variant.flags = 0x100;
    variant.firstIndexByte = 200;
    variant.variantIndexCount = 60;
    const frModelData* model = Model({cpu, source, variant});
    frModelInstance* instance = Instance(model, true, 4);
    // Selects variant 2 for the variant-range mesh.
    instance->flags |= 2u << frModelInstance::kVariantShift;
    frModelSkinState* s = instance->skinState;
    f3dVertexBuffer* sourceOutput = m_device->CreateVertexBuffer(nullptr, 4096, 8);
    ASSERT_TRUE(sourceOutput && sourceOutput->EnsureCreated());
    // 20: not a multiple of the output stride; mode 3 from its copied records at 48.
    frModelSkinOutput outputs[3] = {{output, 20}, {sourceOutput, 48}, {}};
    // The table is indexed by mesh position, as the expected offsets show; entry 2 stays empty.
    s->outputs = outputs;
    node->outputBuffers[0] = output;
    // The node now holds output as well, so it takes its own reference alongside the fixture's.
    output->AddRef();
    node->outputBuffers[1] = sourceOutput;
    // The buffer is left locked with a pending ticket; the checks after the draw expect the run to
    // unlock it and clear the ticket to 0.
    ASSERT_NE(output->Lock(0, 0, kf3dLockDiscard), nullptr);
    node->skinningTicket = 7;
    const fRenderTechnique* t = Technique(0);
    frModelMaterial* m = Material();
    for (uint32_t k = 0; k < 3; ++k) Item(instance, k, 0, m, t);
    // Rows 1 and 2 are zeroed before SetupView. The checks then expect 16 in x and y of registers
    // 1 and 2 at every draw, and in row 1 afterwards.
    constants->viewRows[1] = constants->viewRows[2] = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    constants->SetupView();
    Draw(0);

    EXPECT_EQ(node->skinningTicket, 0u);
    EXPECT_FALSE(output->IsLocked()) << "unlocked before the first mesh run draws";
    const std::vector<record::DrawRecord>& log = record::GetDrawLog();
    ASSERT_EQ(log.size(), 3u);
    const frSkinVertexFormat* f2 = model->meshes.Get()[0].Format();
    const frSkinVertexFormat* f3 = model->meshes.Get()[1].Format();
    const struct {
        uint32_t offset, stride, firstIndex;
    } expected[3] = {{20, f2->output->GetStride(), 0}, {48, f3->source->GetStride(), 0}, {0, 0, 100 + 2 * 10}};
    f3dVertexBuffer* const bound[2] = {output, sourceOutput};
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(log[k].state.streams);
        if (k < 2) {
            EXPECT_EQ(log[k].state.streams->streams[0].buffer, bound[k]->GetHolder()->native);
            EXPECT_EQ(log[k].state.streams->streams[0].offset, expected[k].offset);
            EXPECT_EQ(log[k].state.streams->streams[0].stride, expected[k].stride);
        }
        EXPECT_EQ(log[k].startIndex, expected[k].firstIndex);
        const Vector4 decode = DrawConstant(log[k], 0);
        // Register 0 carries the same scale of 255/127 and offset of -1 on every draw.
        EXPECT_FLOAT_EQ(decode.z, 255.0f / 127.0f);
        EXPECT_FLOAT_EQ(decode.w, -1.0f);
        for (uint32_t reg : {1u, 2u}) {
            const Vector4 tint = DrawConstant(log[k], reg);
            EXPECT_EQ(tint.x, 16.0f);
            EXPECT_EQ(tint.y, 16.0f);
        }
    }
    EXPECT_EQ(node->log, (Log{"T0", "M0"})) << "mode 3 uploads no palette";
    // The resets after the run.
    EXPECT_EQ(constants->viewRows[0].z, 1.0f);
    EXPECT_EQ(constants->viewRows[0].w, 0.0f);
    EXPECT_EQ(constants->viewRows[1].x, 16.0f);
    EXPECT_EQ(constants->hardSkinning, 0);
    // The index buffer and both streams are unbound once the run ends.
    EXPECT_EQ(m_device->GetIndices(), nullptr);
    EXPECT_EQ(m_device->GetStreamBuffer(0), nullptr);
    EXPECT_EQ(m_device->GetStreamBuffer(1), nullptr);

    // A CPU-skinned or source-drawn mesh without this frame's output is not
    // drawn (no output table, or a range that lost its buffer).
    outputs[1].buffer = nullptr;
    // Cutting the chain after item 1 draws the source mesh alone, now that its output range has
    // lost its buffer.
    items[1]->next = nullptr;
    node->sortedBatches = items[1];
    record::ClearDrawLog();
    Draw(0);
    EXPECT_TRUE(record::GetDrawLog().empty());
    s->outputs = nullptr;
    // Only the CPU-skinned item remains, this time with no output table at all.
    items.resize(1);
    items[0]->next = nullptr;
    node->sortedBatches = items[0];
    record::ClearDrawLog();
    Draw(0);
    EXPECT_TRUE(record::GetDrawLog().empty());
}

// Cloth meshes are added to a copy of a plain model. Three cloth items then draw from the node's
// cloth buffer, starting at clothOffset plus each state's first vertex.
TEST_F(MeshNodeTest, ClothRunsDrawFromTheClothBufferOncePerGroupState) {
    const frModelData* base = Model({MeshDesc{}});
    auto* model = Alloc<frModelData>(sizeof(frModelData));
    // The copy keeps the base model's meshes, items and skeleton; only the cloth fields are added.
    std::memcpy(model, base, sizeof(frModelData));
    frModelClothBinding* binding = frModel::GetClothBindings()->FindOrCreate(PositionFormat(1));
    ASSERT_NE(binding, nullptr);
    auto* cloths = Alloc<frModelClothMesh>(2 * sizeof(frModelClothMesh));
    for (uint32_t k = 0; k < 2; ++k) {
        cloths[k].part = Ptr32<frModelPart>::Make(part);
        cloths[k].binding = binding->sequence;
        // Mesh 0 has 9 indices from byte 40 (index 20, 3 triangles), and mesh 1 has 6 indices from
        // byte 48 (index 24, 2 triangles).
        cloths[k].indexCount = 9 - 3 * k;
        cloths[k].frameCount = 10;
        cloths[k].firstIndexByte = 40 + 8 * k;
        cloths[k].staticStreamPos = 8;
    }
    model->cloths = Ptr32<frModelClothMesh>::Make(cloths);
    model->clothCount = 2;
    frModelInstance* instance = Instance(model);
    ASSERT_NE(instance->cloth, nullptr);
    frClothInstance& cloth = *instance->cloth;
    ASSERT_EQ(cloth.stateCount, 2u);  // made with the cloth instance
    cloth.states[0].firstVertex = 0;
    cloth.states[1].firstVertex = 5;
    f3dVertexBuffer* clothVertices = m_device->CreateVertexBuffer(nullptr, 24 * 256, 0);
    ASSERT_NE(clothVertices, nullptr);
    node->clothBuffer = clothVertices;
    node->clothOffset = 100;

    const fRenderTechnique* t = Technique(0);
    frModelMaterial* m = Material();
    for (uint32_t k = 0; k < 3; ++k) {
        frMeshDrawItem* item = Item(instance, 0, 1, m, t);
        // The item's mesh is pointed at a cloth mesh; sortKey 1 already marks the item as cloth.
        item->mesh = &cloths[k == 2 ? 0 : k];
        item->key = k == 2 ? 9 : 4;  // the third item starts another group
    }
    Draw(0);
    // One technique and one material serve all three items, since they form a single run.
    EXPECT_EQ(node->log, (Log{"T0", "M0"}));
    EXPECT_EQ(Draws(), (std::vector<std::pair<uint32_t, uint32_t>>{{20, 3}, {24, 2}, {20, 3}}));
    const std::vector<record::DrawRecord>& log = record::GetDrawLog();
    ASSERT_EQ(log.size(), 3u);
    // Within the first group the states follow in order, giving 100 + 0 and then 100 + 5. The
    // third item opens a new group and returns to state 0, giving 100 again. At 24 bytes per
    // vertex the offsets are 2400, 2520 and 2400.
    const uint32_t firstVertex[3] = {100, 105, 100};
    for (uint32_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(log[k].state.streams);
        EXPECT_EQ(log[k].state.streams->streams[0].offset, 24 * firstVertex[k]) << k;
        // Each draw uses 10 vertices, the meshes' frameCount.
        EXPECT_EQ(log[k].vertexCount, 10u);
        EXPECT_FLOAT_EQ(DrawConstant(log[k], 0).z, 255.0f / 127.0f);
    }
    EXPECT_EQ(constants->viewRows[0].z, 1.0f);
    EXPECT_EQ(m_device->GetStreamBuffer(0), nullptr);

    // The buffer is detached from the node before it is released, so the node keeps no pointer to
    // a released buffer.
    node->clothBuffer = nullptr;
    clothVertices->Release();
}

}  // namespace
