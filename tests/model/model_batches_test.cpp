// The draw batches of a pass: material variants from the visibility table,
// second material sets, the dominant view axis, the hand-off to effects
// below the node's first sort layer, the batch keys and their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/cont/RefPtrArray.h"
#include "core/math/Matrix44.h"
#include "core/name/fName.h"
#include "model/format/frSkinVertexFormatCache.h"
#include "model/instance/frModelInstance.h"
#include "model/instance/frModelMaterial.h"
#include "model/instance/frModelSkinState.h"
#include "model/node/frMeshDrawItem.h"
#include "model/node/frModelRenderNode.h"
#include "model/res/frModel.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/support/SkeletonBuilder.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPassDescriptor.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderTechnique.h"
#include "render/fragment/fRenderView.h"
#include "render/support/RenderDeviceFixture.h"

namespace {

// Overrides ExecutePass with an empty body, so the tests only look at what BuildPassBatches leaves
// in sortedBatches and in the effects' entry lists.
class BatchNode : public frModelRenderNode {
public:
    using frModelRenderNode::frModelRenderNode;
    void ExecutePass(fRenderView*, fRenderPassGroup*, fRenderPass*) override {}
};

// Per-mesh input to BatchModel: slot becomes the first field of the mesh's draw entry, format and
// flags are copied into the frModelMesh, and each sub-batch flag becomes one section record.
struct MeshDesc {
    uint16_t slot = 0;
    uint32_t format = 0;   // sequence number
    uint16_t flags = 0;    // mode in bits 0-1, bit 8: needs the view axis
    // Each value is written as one 8-byte record in the part's CPU data, stored at bytes 4-5 in
    // host byte order; the visibility tests index the table by it.
    std::vector<uint16_t> subBatchFlags;
};

// A cloth mesh draw: slot goes into the draw entry and binding into the cloth record; the key test
// uses binding as the batch's sequence.
struct ClothDesc {
    uint16_t slot = 0;
    uint32_t binding = 0;
};

// One model in resource memory: material slots with their alternates, one
// render item over the given meshes and cloth meshes, and a skeleton with
// visibility flags.
struct BatchModel {
    // Every block comes from Alloc and starts zeroed, so any field not set here reads as zero;
    // pointers are stored as Ptr32 into the test arena.
    BatchModel(const std::vector<MeshDesc>& meshSpecs, const std::vector<ClothDesc>& clothSpecs, uint16_t slotCount,
               const std::vector<std::vector<uint8_t>>& alternates, uint16_t flagCount = 4) {
        data = Alloc<frModelData>(sizeof(frModelData));
        // sphere[0] and sphere[3] give a centre offset of (5, 0, 0) and a radius of 2, which the
        // depth-key test adds to the instance's translation.
        data->sphere[0] = 5.0f;
        data->sphere[3] = 2.0f;
        // Sizes are bytes: 4 per slot, 64 per mesh, 104 per cloth record and 4 per draw entry; the
        // mesh, cloth and draw arrays get one spare record.
        auto* slots = Alloc<frModelMaterialSlot>(4 * slotCount);
        std::vector<uint8_t> extra;
        // extraEnd is a running end offset into slotExtra: with alternates {{1, 2}} and three
        // slots, every slot ends at 2, so only slot 0 owns bytes 0-1.
        for (uint16_t s = 0; s < slotCount; ++s) {
            if (s < alternates.size()) extra.insert(extra.end(), alternates[s].begin(), alternates[s].end());
            // Slot s gets priority 10s - 5, so slot 0 is -5, which is the value the depth-key test
            // passes to DepthSortKey.
            slots[s].priority = int8_t(s * 10 - 5);
            slots[s].extraEnd = uint8_t(extra.size());
        }
        // One byte more than needed, so the block is never empty when no slot has alternates.
        auto* extraBytes = Alloc<uint8_t>(uint32_t(extra.size() + 1));
        if (!extra.empty()) std::memcpy(extraBytes, extra.data(), extra.size());
        std::vector<uint8_t> cpu;
        auto* meshes = Alloc<frModelMesh>(uint32_t(64 * (meshSpecs.size() + 1)));
        auto* cloths = Alloc<frModelClothMesh>(uint32_t(104 * (clothSpecs.size() + 1)));
        auto* draws = Alloc<frModelDrawEntry>(uint32_t(4 * (meshSpecs.size() + clothSpecs.size() + 1)));
        auto* part = Alloc<frModelPart>(sizeof(frModelPart));
        uint16_t d = 0;
        for (size_t k = 0; k < meshSpecs.size(); ++k) {
            frModelMesh& m = meshes[k];
            m.part = Ptr32<frModelPart>::Make(part);
            m.format = meshSpecs[k].format;
            m.flags = meshSpecs[k].flags;
            // The mesh's sections start at the current end of the CPU buffer, and their count is
            // the number of sub-batch flags.
            m.sectionOffset = uint32_t(cpu.size());
            m.sectionCount = uint16_t(meshSpecs[k].subBatchFlags.size());
            for (uint16_t f : meshSpecs[k].subBatchFlags) {
                uint8_t record[8] = {};
                std::memcpy(record + 4, &f, 2);
                cpu.insert(cpu.end(), record, record + 8);
            }
            // Mesh draws fill entries [0, d) in mesh order, each pairing the mesh's slot with its
            // mesh index.
            draws[d++] = {meshSpecs[k].slot, uint16_t(k)};
        }
        item = Alloc<frModelRenderItem>(sizeof(frModelRenderItem));
        item->part = frModelRenderItem::kPartLoaded;
        item->firstDraw = 0;
        item->endDraw = d;
        // Cloth draws follow directly, so the two ranges share the draws array without overlap.
        item->firstClothDraw = d;
        for (size_t k = 0; k < clothSpecs.size(); ++k) {
            cloths[k].binding = clothSpecs[k].binding;
            draws[d++] = {clothSpecs[k].slot, uint16_t(k)};
        }
        item->endClothDraw = d;
        // Eight spare bytes, so the CPU block is allocated even when no mesh has sections.
        auto* cpuBytes = Alloc<uint8_t>(uint32_t(cpu.size() + 8));
        if (!cpu.empty()) std::memcpy(cpuBytes, cpu.data(), cpu.size());
        part->cpuData = Ptr32<uint8_t>::Make(cpuBytes);
        part->cpuSize = uint32_t(cpu.size());
        auto* skeleton = Alloc<frSkeletonData>(sizeof(frSkeletonData));
        // The number of visibility flags; the first test sets 2 to match its two-byte tables, so a
        // sub-batch flag of 5 falls past it.
        skeleton->flagCount = flagCount;
        data->slotCount = slotCount;
        data->itemCount = 1;
        data->drawCount = d;
        data->meshCount = uint16_t(meshSpecs.size());
        data->clothCount = uint16_t(clothSpecs.size());
        data->slots = Ptr32<frModelMaterialSlot>::Make(slots);
        data->slotExtra = Ptr32<uint8_t>::Make(extraBytes);
        data->items = Ptr32<frModelRenderItem>::Make(item);
        data->draws = Ptr32<frModelDrawEntry>::Make(draws);
        data->meshes = Ptr32<frModelMesh>::Make(meshes);
        data->cloths = Ptr32<frModelClothMesh>::Make(cloths);
        data->skeleton = Ptr32<frSkeletonData>::Make(skeleton);
    }
    // Frees the arena blocks, which leaves data dangling; instances built on this model must be
    // deleted first.
    ~BatchModel() {
        for (void* p : blocks) test::ArenaFree(p);
    }
    // Zero-fills each block and records it so the destructor can free it.
    template <class T>
    T* Alloc(uint32_t size) {
        void* p = test::ArenaAlloc(size);
        std::memset(p, 0, size);
        blocks.push_back(p);
        return static_cast<T*>(p);
    }
    // The address that a batch's mesh field is compared against.
    const frModelMesh* Mesh(uint32_t k) const { return &data->meshes.Get()[k]; }

    std::vector<void*> blocks;
    frModelData* data;
    frModelRenderItem* item;
};

// The pass under test: materials set techniques[kPass] and instances are submitted with bit 1 <<
// kPass.
constexpr uint32_t kPass = 2;

// The skin formats (their count sets the key ranges) need the model module
// on a device.
class BatchTest : public render_test::RenderDeviceFixture {
protected:
    BatchTest() : layer(4, 2, 0), group(&layer, "scene", 0, 1), view(&camera), node(&layer, nullptr, nullptr) {}
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        fName::Init();
        CreateDevice();
        frModel::Initialise(m_device);
        frSkinVertexFormatCache* cache = frModel::GetFormatCache();
        ASSERT_NE(cache, nullptr);
        for (uint32_t word : {0u, 1u, 2u, 3u}) cache->FindOrCreate(nullptr, word);
        // The format count sets N; sequence numbers range over 2N, because mode-1 meshes of
        // animated instances add N to their format.
        N = cache->Count();
        layer.AddView(&view);
        // Later tests reset sortLayers to 4 and techniques to 5, passObjects is 3 (the key test
        // draws passObject from rng() % 3), and nodeLayer is the D = 2 of the depth test.
        descriptor = {kPass, 4, 3, 5, 2};
        // The tests later change descriptor fields and expect the next Build to see them.
        EXPECT_TRUE(node.SetPassDescriptor(&group, &descriptor));
        // The index of each pass object equals its sortIndex; that index is the passObject term of
        // Key.
        for (int i = 0; i < 4; ++i) {
            passObjects.push_back(new fRenderMaterial(&group));
            passObjects.back()->sortIndex = uint32_t(i);
        }
        // One effect per sort layer 0-3, so effects[L] is where batches of layer L below the
        // node's layer go.
        for (int L = 0; L < 4; ++L) effects.emplace_back(new fRenderEffect(L));
    }
    void TearDown() override {
        // Instances are deleted before the models, whose arena memory they point into, are freed.
        for (frModelInstance* i : instances) delete i;
        instances.clear();
        models.clear();
        layer.RemoveView(&view);
        for (fRenderMaterial* m : passObjects) m->Release();
        passObjects.clear();
        for (fRenderEffect* e : effects) delete e;
        effects.clear();
        frModel::Shutdown();
        fName::Shutdown();
        RenderDeviceFixture::TearDown();
    }

    // A model that lives until the test's instances are gone.
    BatchModel& Model(const std::vector<MeshDesc>& meshes, const std::vector<ClothDesc>& cloths, uint16_t slotCount,
                      const std::vector<std::vector<uint8_t>>& alternates, uint16_t flagCount = 4) {
        // unique_ptr keeps each BatchModel at a fixed address, so returned references stay valid
        // as models grows.
        models.push_back(std::make_unique<BatchModel>(meshes, cloths, slotCount, alternates, flagCount));
        return *models.back();
    }
    // A material whose technique for the pass has layer L and number T.
    frModelMaterial* Material(int L, uint16_t T) {
        // The fixture owns the technique; only techniques[kPass] is set on the material.
        techniques.push_back(std::make_unique<fRenderTechnique>(fRenderTechnique{effects[L], T}));
        auto* m = new frModelMaterial(nullptr);
        m->techniques[kPass] = techniques.back().get();
        return m;
    }
    // An instance of the model with the given materials (a second set
    // when given), pass object and visibility table, submitted for the pass.
    frModelInstance* Instance(const BatchModel& model, const std::vector<frModelMaterial*>& set0,
                              const std::vector<frModelMaterial*>& set1 = {}, bool shared = false,
                              uint32_t passObject = 0, const uint8_t* visibility = nullptr) {
        auto* instance = new frModelInstance(&node, nullptr, model.data, nullptr, 0, {});
        instances.push_back(instance);
        // With a second set, Count is the first set's size plus set1's: 3 + 3 = 6, or 3 + 1 = 4
        // when shared.
        RefPtrArray* table = set1.empty() ? RefPtrArray::Create(uint32_t(set0.size()))
                                          : RefPtrArray::CreateWithSecondSet(uint32_t(set0.size()), shared);
        for (size_t k = 0; k < set0.size(); ++k) table->items[k] = set0[k];
        // The second set's materials sit directly after the first set's in items.
        for (size_t k = 0; k < set1.size(); ++k) table->items[set0.size() + k] = set1[k];
        RefPtrArray::Destroy(instance->materials);
        instance->materials = table;
        instance->SetPassReference(kPass, passObjects[passObject]);
        // The table is pointed to, not copied, so it must live until Build has run.
        if (visibility) instance->skinState->visibility = visibility;
        EXPECT_TRUE(node.SubmitInstance(&view, instance, 0, 1u << kPass));
        return instance;
    }
    std::vector<frMeshDrawItem*> Build() {
        // Entries from a previous Build are cleared first, so Entries() shows only this build's
        // hand-offs.
        for (fRenderEffect* e : effects) e->ClearEntries();
        node.BuildPassBatches(&view, &group);
        std::vector<frMeshDrawItem*> out;
        // sortedBatches is a singly linked list, already in key order.
        for (frMeshDrawItem* b = node.sortedBatches; b; b = b->Next()) out.push_back(b);
        return out;
    }
    std::vector<frModelPipelineEntry*> Entries(int L) {
        std::vector<frModelPipelineEntry*> out;
        for (fRenderSortRecord* r = effects[L]->entries; r; r = r->next) out.push_back(static_cast<frModelPipelineEntry*>(r));
        return out;
    }
    uint32_t Key(uint32_t sortKey, uint32_t T, uint32_t sequence, uint32_t passObject) const {
        // Mixed radix: with N = 4, unit = 8, rc = 5 * 8 = 40 and rb = 3 * 40 = 120, so sortKey 2,
        // T 3, sequence 1 and passObject 2 give 240 + 24 + 1 + 80 = 345.
        const uint32_t unit = 2 * N, rc = descriptor.techniques * unit, rb = descriptor.passObjects * rc;
        return sortKey * rb + T * unit + sequence + passObject * rc;
    }

    fRenderLayerBase layer;
    fRenderPassGroup group;
    f3dxCamera camera;
    fRenderView view;
    BatchNode node;
    uint32_t N = 0;
    fRenderPassDescriptor descriptor{};
    std::vector<fRenderMaterial*> passObjects;
    std::vector<fRenderEffect*> effects;
    std::vector<std::unique_ptr<fRenderTechnique>> techniques;
    std::vector<frModelInstance*> instances;
    std::vector<std::unique_ptr<BatchModel>> models;
};

// Slots 0-2; slot 0's alternates are slots 1 and 2 (the first alternate
// is the last byte before its end offset).
TEST_F(BatchTest, VisibilityValuesPickVariantsAndTheirAlternateSlots) {
    struct Row {
        std::vector<uint16_t> flags;  // of the mesh's sub-batches
        uint8_t table[2];
        std::vector<std::pair<uint16_t, uint8_t>> batches;  // (slot, visibility value)
    };
    // Table value v for a sub-batch: 0 hides it, 1 picks the mesh's own slot, and 2 and 3 pick
    // alternates. With slot 0's bytes {1, 2}, 2 gives slot 2 and 3 gives slot 1. Sub-batches
    // picking the same slot and value give one batch.
    const Row rows[] = {
        {{0, 1}, {0, 0}, {}},                  // hidden in set 0
        {{0, 1}, {2, 2}, {{2, 2}}},            // the first alternate
        {{0, 1}, {1, 0}, {{0, 1}}},            // variant 0 from one sub-batch
        {{0, 1}, {1, 3}, {{0, 1}, {1, 3}}},    // variant 0 and the second alternate
        {{0, 1}, {9, 0}, {}},                  // past the slot's alternates
        {{0xFFFF, 0}, {0, 0}, {{0, 1}}},       // an untagged sub-batch is variant 0
        {{5, 0}, {2, 0}, {{0, 1}, {2, 2}}},    // a flag past the table counts as untagged
    };
    for (const Row& row : rows) {
        // Slot 0 mesh with format 0 and flags 0, three slots, alternates {1, 2} for slot 0 only,
        // and two visibility flags.
        BatchModel& model = Model({{0, 0, 0, row.flags}}, {}, 3, {{1, 2}}, 2);
        // All techniques are on layer 2, the node's own layer, so every batch stays in
        // sortedBatches rather than going to an effect.
        frModelMaterial* m[3] = {Material(2, 0), Material(2, 1), Material(2, 2)};
        Instance(model, {m[0], m[1], m[2]}, {}, false, 0, row.table);
        std::vector<std::pair<uint16_t, uint8_t>> got;
        for (frMeshDrawItem* b : Build()) {
            got.push_back({b->slot, b->visibility});
            // An alternate slot draws with that slot's own material, not slot 0's.
            EXPECT_EQ(b->material, m[b->slot]);
            EXPECT_EQ(b->mesh, model.Mesh(0));
            EXPECT_EQ(b->cloth, 0u);
        }
        EXPECT_EQ(got, row.batches) << row.flags[0] << " " << int(row.table[0]) << " " << int(row.table[1]);
        // Each row builds with only its own instance; the rows' models stay until TearDown.
        for (frModelInstance* i : instances) delete i;
        instances.clear();
    }
}

TEST_F(BatchTest, ASecondSetDrawsEachVisibleMeshOnceMoreWithVariantZerosSlot) {
    BatchModel& model = Model({{0, 0, 0, {0, 1}}, {1, 1, 0, {}}}, {}, 3, {{2}});
    const uint8_t visibility[2] = {1, 2};  // variants 0 and 1 of mesh 0
    frModelMaterial* a[3] = {Material(3, 0), Material(3, 0), Material(3, 0)};
    frModelMaterial* b[3] = {Material(3, 1), Material(3, 1), Material(3, 1)};
    // Sub-batch 0 has value 1 (slot 0) and sub-batch 1 has value 2 (slot 0's only alternate, slot
    // 2); mesh 1 has no sections and draws with slot 1.
    frModelInstance* instance = Instance(model, {a[0], a[1], a[2]}, {b[0], b[1], b[2]}, false, 0, visibility);
    EXPECT_EQ(instance->materials->SlotsPerSet(), 3u);
    EXPECT_EQ(instance->materials->Count(), 6u);
    std::vector<frMeshDrawItem*> batches = Build();
    // Set 0: mesh 0 twice (slots 0 and 2), mesh 1 once; set 1: each mesh once with its own slot.
    ASSERT_EQ(batches.size(), 5u);
    std::vector<std::pair<const void*, frModelMaterial*>> got;
    for (frMeshDrawItem* x : batches) got.push_back({x->mesh, x->material});
    std::vector<std::pair<const void*, frModelMaterial*>> want = {
        {model.Mesh(0), a[0]}, {model.Mesh(0), a[2]}, {model.Mesh(1), a[1]}, {model.Mesh(0), b[0]}, {model.Mesh(1), b[1]}};
    // Batch order follows keys, not the order written here, so both lists are sorted and compared
    // as multisets.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    // One shared material for the whole second set.
    for (frModelInstance* i : instances) delete i;
    instances.clear();
    frModelMaterial* c[3] = {Material(3, 0), Material(3, 0), Material(3, 0)};
    frModelMaterial* shared = Material(3, 1);
    // Three first-set materials plus one shared give Count 4, and both second-set batches use it.
    EXPECT_EQ(Instance(model, {c[0], c[1], c[2]}, {shared}, true, 0, visibility)->materials->Count(), 4u);
    batches = Build();
    ASSERT_EQ(batches.size(), 5u);
    uint32_t sharedCount = 0;
    for (frMeshDrawItem* x : batches) sharedCount += x->material == shared;
    EXPECT_EQ(sharedCount, 2u);
}

TEST_F(BatchTest, DominantAxisFollowsTheCamerasForwardAxis) {
    BatchModel& model = Model({{0, 0, frModelMesh::kNeedsViewAxis, {}}}, {}, 1, {});
    struct Row {
        Vector4 row2;
        Vector4 row0;
        uint32_t axis;
    };
    // Reading the rows: the codes are 0-2 for the x, y or z row whose component along the camera's
    // forward axis has the largest magnitude, plus 3 when that component is negative.
    const Row rows[] = {
        {{0, 0, 1}, {1, 0, 0}, 2},
        {{0, 0, -1}, {1, 0, 0}, 5},
        {{0, 0, 0.5f}, {0, 0, -0.5f}, 3},   // a tie goes to x
        {{0, 1, 0}, {1, 0, 0}, 1},          // no z: y against x of 0
    };
    frModelInstance* instance = Instance(model, {Material(2, 0)});
    for (const Row& row : rows) {
        instance->world = Matrix44::Identity();
        instance->world.row[0] = row.row0;
        instance->world.row[1] = Vector4(0, 1, 0, 0);
        instance->world.row[2] = row.row2;
        // Only this row moves the z component into row 1, leaving 0.25 on y against 0 on x.
        if (row.axis == 1) instance->world.row[1] = Vector4(0, 0, 0.25f, 0);
        // Garbage in the top byte shows that Build overwrites the axis byte and keeps the low 24
        // bits.
        instance->flags = (instance->flags & 0xFFFFFF) | 0xAB000000u;
        const uint32_t low = instance->flags & 0xFFFFFF;
        Build();
        EXPECT_EQ(instance->flags >> 24, row.axis);
        EXPECT_EQ(instance->flags & 0xFFFFFF, low);
    }
    // Turned camera: forward along world x.
    camera.orientation[0] = Vector4(0, 0, -1, 0);
    camera.orientation[2] = Vector4(1, 0, 0, 0);
    // The turned orientation takes effect only with the view marked dirty; the check below expects
    // Build to clear the flag.
    camera.dirty |= kCameraDirtyView;
    instance->world = Matrix44::Identity();
    Build();
    EXPECT_EQ(instance->flags >> 24, 0u);
    EXPECT_EQ(camera.dirty & kCameraDirtyView, 0u);
}

TEST_F(BatchTest, LayersBelowTheNodesGoToTheirEffectsWithDepthKeys) {
    // D = 2: layer 1 goes to its effect, layer 2 stays with the node.
    BatchModel& model = Model({{0, 0, 0, {}}, {1, 0, 0, {}}}, {}, 2, {});
    // Slot 0 uses layer 1, below nodeLayer 2, and goes to effects[1]; slot 1 uses layer 2 and
    // stays with the node.
    frModelInstance* near = Instance(model, {Material(1, 0), Material(2, 0)});
    frModelInstance* far = Instance(model, {Material(1, 0), Material(2, 0)});
    // Turned a quarter about y: the sphere's centre offset (5, 0, 0) must stay unrotated.
    Matrix44 turned = Matrix44::Identity();
    turned.row[0] = Vector4(0, 0, -1, 0);
    turned.row[2] = Vector4(1, 0, 0, 0);
    near->world = turned;
    near->world.row[3] = Vector4(0, 0, 40, 1);
    far->world.row[3] = Vector4(0, 0, 400, 1);
    // The far instance at z = 400 must lie within farDistance for its depth key to differ from the
    // near one.
    camera.farDistance = 1000.0f;
    camera.dirty |= kCameraDirtyProjection | kCameraDirtyView;

    const std::vector<frMeshDrawItem*> own = Build();
    ASSERT_EQ(own.size(), 2u);
    // A mesh batch's sortKey is 2L, so the node keeps the layer-2 batches with key 4 and hands on
    // the layer-1 ones with key 2.
    for (frMeshDrawItem* b : own) EXPECT_EQ(b->sortKey, 4u);
    const std::vector<frModelPipelineEntry*> entries = Entries(1);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(Entries(2).empty());
    for (frModelPipelineEntry* e : entries) {
        EXPECT_EQ(e->handler, &node.drawCallback);
        EXPECT_EQ(e->depthKey, &e->key);
        EXPECT_EQ(e->batch->sortKey, 2u);
        EXPECT_EQ(e->batch->slot, 0u);
        const Vector4& at = e->batch->instance->world.row[3];
        const float centre[3] = {5.0f + at.x, at.y, at.z};
        // The depth key uses slot 0's priority -5, the unrotated centre offset added to the
        // translation, and the radius 2.
        EXPECT_EQ(e->key, fRenderLayerBase::DepthSortKey(&camera, -5, centre, 2.0f));
    }
    const frModelPipelineEntry* nearEntry = entries[0]->batch->instance == near ? entries[0] : entries[1];
    const frModelPipelineEntry* farEntry = entries[0]->batch->instance == near ? entries[1] : entries[0];
    // The nearer instance, at z = 40, must get the larger key.
    EXPECT_GT(nearEntry->key, farEntry->key);
    // The node's draw callback takes its consecutive entries.
    EXPECT_EQ(frModelRenderNode::DrawEntriesCallback(&node, entries[0]), nullptr);
}

TEST_F(BatchTest, KeysFollowTheFormulaAndEqualKeysKeepSubmissionOrder) {
    // A fixed seed keeps the random layout, and so the expected order, the same on every run.
    std::mt19937 rng(76);
    const uint32_t formats = std::min<uint32_t>(N, 4);
    std::vector<MeshDesc> meshes;
    // Formats stay below N, and flags % 4 covers all four modes in bits 0-1.
    for (uint16_t k = 0; k < 6; ++k) meshes.push_back({k, uint32_t(rng() % formats), uint16_t(rng() % 4), {}});
    // Cloth bindings range over the full 2N sequence span.
    std::vector<ClothDesc> cloths = {{6, uint32_t(rng() % (2 * N))}, {7, uint32_t(rng() % (2 * N))}};
    BatchModel& model = Model(meshes, cloths, 8, {});
    // With nodeLayer 0, every layer from 0 to 3 is kept by the node, so all 40 * 8 = 320 batches
    // appear in sortedBatches.
    descriptor.nodeLayer = 0;  // everything stays with the node
    struct Want {
        frModelInstance* instance;
        uint32_t key;
        uint32_t sortKey;
    };
    std::vector<Want> want;
    for (int i = 0; i < 40; ++i) {
        std::vector<frModelMaterial*> set;
        std::vector<std::pair<int, uint16_t>> lt;
        for (int s = 0; s < 8; ++s) {
            lt.push_back({int(rng() % 4), uint16_t(rng() % 5)});
            set.push_back(Material(lt.back().first, lt.back().second));
        }
        const uint32_t passObject = rng() % 3;
        frModelInstance* instance = Instance(model, set, {}, false, passObject);
        const bool animated = rng() % 2;
        if (animated) instance->flags |= frModelInstance::kAnimated;
        for (uint32_t k = 0; k < 6; ++k) {
            const auto [L, T] = lt[k];
            // Only a mode-1 mesh on an animated instance moves into the upper half of the sequence
            // range by adding N.
            const uint32_t extra = (meshes[k].flags & 3) == 1 && animated ? N : 0;
            want.push_back({instance, Key(2 * L, T, meshes[k].format + extra, passObject), uint32_t(2 * L)});
        }
        for (uint32_t k = 0; k < 2; ++k) {
            const auto [L, T] = lt[6 + k];
            // Cloth batches use sortKey 2L + 1, which puts them after the mesh batches of the same
            // layer.
            want.push_back({instance, Key(2 * L + 1, T, cloths[k].binding, passObject), uint32_t(2 * L + 1)});
        }
    }
    // want is pushed in submission order (instance, then meshes, then cloths), so a stable sort
    // gives the order expected for equal keys.
    std::stable_sort(want.begin(), want.end(), [](const Want& a, const Want& b) { return a.key < b.key; });
    const std::vector<frMeshDrawItem*> batches = Build();
    ASSERT_EQ(batches.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(batches[i]->key, want[i].key) << i;
        EXPECT_EQ(batches[i]->sortKey, want[i].sortKey) << i;
        EXPECT_EQ(batches[i]->instance, want[i].instance) << i;
    }
}

TEST_F(BatchTest, NothingIsBuiltWithoutARangeAPassOrATechnique) {
    BatchModel& model = Model({{0, 0, 0, {}}}, {}, 2, {});
    // This material is never given a technique for kPass, so its instance yields no batch.
    frModelMaterial* noTechnique = new frModelMaterial(nullptr);
    Instance(model, {Material(3, 0)});
    Instance(model, {noTechnique});
    // Built by hand so that it can be submitted for a pass bit other than kPass.
    frModelInstance* other = new frModelInstance(&node, nullptr, model.data, nullptr, 0, {});
    instances.push_back(other);
    RefPtrArray::Destroy(other->materials);
    other->materials = RefPtrArray::Create(1);
    other->materials->items[0] = Material(3, 0);
    other->SetPassReference(kPass, passObjects[0]);
    EXPECT_TRUE(node.SubmitInstance(&view, other, 0, 1u << (kPass + 1)));  // another pass's bit
    // Only the first instance, whose material has a layer-3 technique, gives a batch.
    EXPECT_EQ(Build().size(), 1u);

    // With no sort layers, or further on no techniques, there is no key range and nothing is
    // built.
    descriptor.sortLayers = 0;
    EXPECT_TRUE(Build().empty());
    descriptor.sortLayers = 4;
    descriptor.techniques = 0;
    EXPECT_TRUE(Build().empty());
    descriptor.techniques = 5;
    // Three layers cover L = 0-2, so the layer-3 technique is out of range.
    descriptor.sortLayers = 3;  // L = 3 past the layers
    EXPECT_TRUE(Build().empty());
    descriptor.sortLayers = 4;
    // Clearing the descriptor removes the pass from the node, so Build gives nothing.
    EXPECT_TRUE(node.SetPassDescriptor(&group, nullptr));
    EXPECT_TRUE(Build().empty());
}

}  // namespace
