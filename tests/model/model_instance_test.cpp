// Model instances, their shared skin states and the model render node:
// construction and pose sources, submission and attachment, the frame's
// lists and requests, visibility tables, bindings and what the node gives
// back when it dies.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/cont/RefPtrArray.h"
#include "core/math/Matrix44.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/instance/frClothInstance.h"
#include "model/instance/frModelInstance.h"
#include "model/instance/frModelSkinState.h"
#include "model/node/frModelNodeContainers.h"
#include "model/node/frModelRenderNode.h"
#include "model/pose/frAnimPoseSource.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/skeleton/frSkeletonHandler.h"
#include "model/skeleton/frSkeletonMapping.h"
#include "model/support/SkeletonBuilder.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "core/name/fName.h"
#include "model/instance/frModelMaterial.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentLayerClient.h"
#include "render/fragment/fFragmentMaterialMaps.h"
#include "render/fragment/fFragmentPassStateSet.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/res/FragmentMaterial.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderView.h"
#include "render/fragment/frMeshRefSet.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/support/RenderDeviceFixture.h"

namespace {

// Test pose source: it holds one identity matrix per skeleton bone, or a single one when the
// skeleton has no bones, exposes the given contents bits, and records every pose request instead
// of acting on it.
class FakeRoot : public frAnimPoseSource {
public:
    // Even a boneless skeleton gets one matrix, so `pose` always points at a real element.
    explicit FakeRoot(const frSkeletonData* s, uint8_t contentsBits = kHasPose)
        : frAnimPoseSource(s), poses(s->boneCount ? s->boneCount : 1, Matrix44::Identity()) {
        contents = contentsBits;
        // `pose` points into the vector's storage, so the vector must never be resized after
        // construction; the tests only overwrite elements, as `root.poses[3]` does.
        pose = poses.data();
    }
    Matrix44* CurrentPose() override { return poses.data(); }
    // Each request is appended, duplicates included, so a test can check that the node posted
    // exactly one request per root and per frame.
    void RequestPose(int32_t item, uint32_t bones) override { requests.push_back({item, bones}); }
    // Reports a request as pending once any has been recorded; nothing clears the list.
    bool PoseRequested() const override { return !requests.empty(); }

    std::vector<Matrix44> poses;
    std::vector<std::pair<int32_t, uint32_t>> requests;
};

// Node with an empty `ExecutePass`, so the tests drive the node's frame bookkeeping without
// drawing anything.
class TestNode : public frModelRenderNode {
public:
    using frModelRenderNode::frModelRenderNode;
    void ExecutePass(fRenderView*, fRenderPassGroup*, fRenderPass*) override {}
};

// Owns a skeleton built from a description and placed in arena memory.
struct Placed {
    explicit Placed(const test::SkeletonDesc& d) : s(test::PlaceSkeleton(test::BuildSkeleton(d))) {}
    // `Release` runs before the arena block is freed, so the skeleton is torn down while its
    // memory is still valid; a null skeleton is skipped.
    ~Placed() {
        if (s) {
            frSkeletonData::Release(s);
            test::ArenaFree(s);
        }
    }
    frSkeletonData* s;
};

// A model in resource memory: `items` render items (palette sizes given,
// all loaded), meshes {skin mode, item mask}, `slots` material slots and
// an optional skeleton.
struct Model {
    // Each record block is arena-allocated and zeroed, so every field not set here reads 0. The
    // code assumes strides of 16 bytes per item, 64 per mesh and 4 per slot.
    Model(std::vector<uint16_t> palettes, std::vector<std::pair<uint32_t, uint16_t>> meshList, uint16_t slots,
          frSkeletonData* skeleton, uint16_t cloths = 0) {
        set = static_cast<frModelSetData*>(test::ArenaAlloc(sizeof(frModelSetData)));
        std::memset(set, 0, sizeof *set);
        data = static_cast<frModelData*>(test::ArenaAlloc(sizeof(frModelData)));
        std::memset(data, 0, sizeof *data);
        // The set is reached through `data->set`, and the tests read its `instanceCount` to count
        // live instances of the model.
        data->set = Ptr32<frModelSetData>::Make(set);
        data->itemCount = uint16_t(palettes.size());
        items = static_cast<frModelRenderItem*>(test::ArenaAlloc(uint32_t(16 * palettes.size())));
        for (size_t i = 0; i < palettes.size(); ++i) {
            std::memset(&items[i], 0, 16);
            // Every item starts loaded; a test clears `part` to make an item unloaded.
            items[i].part = frModelRenderItem::kPartLoaded;
            items[i].paletteSize = palettes[i];
        }
        data->items = Ptr32<frModelRenderItem>::Make(items);
        data->meshCount = uint16_t(meshList.size());
        meshes = static_cast<frModelMesh*>(test::ArenaAlloc(uint32_t(64 * meshList.size())));
        for (size_t k = 0; k < meshList.size(); ++k) {
            std::memset(&meshes[k], 0, 64);
            // The pair's first value is the mesh's skin mode and its second an item mask, where
            // bit i selects item i. For example, `{kStatic, 2}` is a static mesh on item 1.
            meshes[k].flags = uint16_t(meshList[k].first);
            meshes[k].itemMask = meshList[k].second;
        }
        data->meshes = Ptr32<frModelMesh>::Make(meshes);
        data->slotCount = slots;
        slotArray = static_cast<frModelMaterialSlot*>(test::ArenaAlloc(4u * slots));
        if (slots) std::memset(slotArray, 0, 4u * slots);
        data->slots = Ptr32<frModelMaterialSlot>::Make(slotArray);
        // The skeleton may be null, which gives a part with no skeleton; the pointer is borrowed,
        // and `Placed` owns and frees it.
        data->skeleton = Ptr32<frSkeletonData>::Make(skeleton);
        // A nonzero cloth count makes each instance of the model carry a cloth record.
        data->clothCount = cloths;
    }
    // Instances update `set->instanceCount` when they die. Each test therefore declares its
    // `Model` before the instances made from it, so the instances are destroyed first.
    ~Model() {
        for (void* p : std::initializer_list<void*>{set, data, items, meshes, slotArray}) test::ArenaFree(p);
    }
    frModelSetData* set;
    frModelData* data;
    frModelRenderItem* items;
    frModelMesh* meshes;
    frModelMaterialSlot* slotArray;
};

// Entries run from base to base+15 in row-major order, so no two cells are equal and a transposed
// or misplaced entry fails. For example, `Filled(5)` has 11 at row 1, column 2.
Matrix44 Filled(float base) {
    Matrix44 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.row[r][c] = base + float(r * 4 + c);
    return m;
}

// An affine matrix: a rotation-ish block and a translation row.
Matrix44 Affine(float a, float tx) {
    Matrix44 m = Matrix44::Identity();
    m.row[0] = Vector4(a, 0.5f, 0.0f, 0.0f);
    m.row[1] = Vector4(-0.5f, a, 0.25f, 0.0f);
    m.row[2] = Vector4(0.0f, -0.25f, 1.5f, 0.0f);
    // The last column stays (0, 0, 0, 1), which keeps the matrix affine so the affine product can
    // be compared with the full one.
    m.row[3] = Vector4(tx, 2.0f, -3.0f, 1.0f);
    return m;
}

void ExpectMatrixEq(const Matrix44& a, const Matrix44& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(a.row[r][c], b.row[r][c]) << r << "," << c;
}

// Counts the skin states chained through `next`, starting at `head`; null gives 0.
size_t ListLength(frModelSkinState* head) {
    size_t n = 0;
    for (; head; head = head->next) ++n;
    return n;
}

// Fixture: a layer with one view, and a device-less node on that layer with a construction
// counter. It also holds a four-bone chain skeleton that carries bone matrices.
class ModelNodeTest : public ::testing::Test {
protected:
    ModelNodeTest() : layer(4, 2, 0), view(nullptr), skeleton(WithMatrices(test::ChainSkeleton(4, 2, 0))) {
        layer.AddView(&view);
        node = std::make_unique<TestNode>(&layer, nullptr, &counter);
    }
    ~ModelNodeTest() override {
        // The node is destroyed before the view leaves the layer, so the node drops its bindings
        // on the view while the view is still registered.
        node.reset();
        layer.RemoveView(&view);
    }
    static test::SkeletonDesc WithMatrices(test::SkeletonDesc d) {
        // Sets the bone-matrix slot bit so the skeleton stores rest matrices; `BoneMatrices()` is
        // then what a manager-less instance points at.
        d.slotMask |= 1u << frSkeletonData::kBoneMatrices;
        return d;
    }
    // Creation bits default to 1, which the tests expect to find at bit 16 of `flags`. Default
    // material options are passed, so no material lookup options apply.
    std::unique_ptr<frModelInstance> Make(const Model& m, frAnimPoseSource* root = nullptr, uint32_t bits = 1) {
        return std::make_unique<frModelInstance>(node.get(), nullptr, m.data, root, bits, frModelMaterialOptions{});
    }

    fRenderLayerBase layer;
    fRenderView view;
    uint32_t counter = 0;
    std::unique_ptr<TestNode> node;
    Placed skeleton;
};

TEST(Matrix44Affine, AgreesWithTheFullProductOnAffineMatrices) {
    // Nine combinations of scale and translation are tried, including a negative scale and a zero
    // translation.
    for (float a : {1.0f, 0.5f, -2.0f})
        for (float t : {0.0f, 3.5f, -7.25f}) ExpectMatrixEq(Matrix44MultiplyAffine(Affine(a, t), Affine(t + 1, a)),
                                                            Matrix44Multiply(Affine(a, t), Affine(t + 1, a)));
}

// With no manager, both instances land in the node's own list and share one state. Its reference
// count and the set's instance count both track the number of live instances, and the state leaves
// the list when the last instance goes.
TEST_F(ModelNodeTest, InstancesWithoutAManagerShareOneStateInTheNodesList) {
    Model m({3}, {}, 0, skeleton.s);
    auto a = Make(m);
    auto b = Make(m);
    ASSERT_NE(a->skinState, nullptr);
    EXPECT_EQ(a->skinState, b->skinState);
    EXPECT_EQ(a->skinState->refCount, 2u);
    EXPECT_EQ(node->skinStates, a->skinState);
    EXPECT_EQ(a->boneMatrices, skeleton.s->BoneMatrices());
    EXPECT_EQ(m.set->instanceCount, 2u);
    EXPECT_EQ(a->flags & frModelInstance::kCreationMask, 1u << 16);
    // 0xFFFF here is the same value `SetParent` takes, in a later test, to mean the parent's
    // origin rather than one of its bones.
    EXPECT_EQ(a->ParentBone(), 0xFFFFu);
    EXPECT_EQ(a->flags & frModelInstance::kAnimated, 0u);
    a.reset();
    ASSERT_EQ(ListLength(node->skinStates), 1u);
    EXPECT_EQ(node->skinStates->refCount, 1u);
    EXPECT_EQ(m.set->instanceCount, 1u);
    b.reset();
    EXPECT_EQ(node->skinStates, nullptr);
    EXPECT_EQ(m.set->instanceCount, 0u);
}

TEST_F(ModelNodeTest, CreationBitsAreSevenBitsAtSixteen) {
    Model m({3}, {}, 0, nullptr);
    // Eight bits are read back so that bit 23 is seen to stay clear: 0xFF is stored as 0x7F.
    for (uint32_t bits : {0u, 1u, 0x7Fu, 0xFFu}) EXPECT_EQ((Make(m, nullptr, bits)->flags >> 16) & 0xFF, bits & 0x7F);
}

// Both sources report a pose and visibility over the same skeleton, so instances on them are
// animated, and the shared state is flagged to take visibility from the pose.
TEST_F(ModelNodeTest, SwitchingManagersMovesTheStateBetweenLists) {
    Model m({3}, {}, 0, skeleton.s);
    const uint8_t posed = frAnimPoseSource::kHasPose | frAnimPoseSource::kHasVisibility;
    FakeRoot a(skeleton.s, posed), b(skeleton.s, posed);
    auto first = Make(m, &a);
    auto second = Make(m, &a);
    frModelSkinState* shared = first->skinState;
    EXPECT_EQ(a.skinStates, shared);
    EXPECT_EQ(shared->refCount, 2u);
    EXPECT_EQ(shared->manager, &a);
    EXPECT_NE(first->flags & frModelInstance::kAnimated, 0u);
    EXPECT_NE(shared->flags & frModelSkinState::kVisibilityFromPose, 0u);  // same skeleton: identity, flags present

    // `first` leaves the shared state, dropping its count to 1, and gets a new state in B's list;
    // the old state stays in A's list for `second`.
    first->SetAnimationManager(&b);
    EXPECT_EQ(shared->refCount, 1u);
    EXPECT_EQ(a.skinStates, shared);
    ASSERT_NE(b.skinStates, nullptr);
    EXPECT_EQ(first->skinState, b.skinStates);
    // When `second` moves, it finds the state in B's list with the same part and joins it; the old
    // state's last reference goes, so A's list is empty.
    second->SetAnimationManager(&b);  // joins the state in B's list; A's list empties
    EXPECT_EQ(a.skinStates, nullptr);
    EXPECT_EQ(second->skinState, first->skinState);
    EXPECT_EQ(first->skinState->refCount, 2u);
    EXPECT_EQ(ListLength(static_cast<frModelSkinState*>(b.skinStates)), 1u);

    // A null manager returns the state to the node's list and clears the animated bit.
    first->SetAnimationManager(nullptr);
    EXPECT_EQ(first->manager, nullptr);
    EXPECT_EQ(first->flags & frModelInstance::kAnimated, 0u);
    EXPECT_EQ(node->skinStates, first->skinState);

    // The animated bit follows the source's contents bit 0.
    FakeRoot morphOnly(skeleton.s, frAnimPoseSource::kHasMorphValues);
    // A source with morph values but no pose still keeps a list of states, yet the instance is not
    // marked animated.
    first->SetAnimationManager(&morphOnly);
    EXPECT_EQ(first->flags & frModelInstance::kAnimated, 0u);
    EXPECT_EQ(morphOnly.skinStates, first->skinState);
    FakeRoot neither(skeleton.s, 0);  // keeps no list of its own: the node's
    first->SetAnimationManager(&neither);
    EXPECT_EQ(morphOnly.skinStates, nullptr);
    EXPECT_EQ(node->skinStates, first->skinState);
}

// Parts without a skeleton share one state per model within each list. A different model gets its
// own state, and so does the same model on another list.
TEST_F(ModelNodeTest, PartsWithoutASkeletonShareOneStatePerListAndGetNoMapping) {
    Model m({0}, {}, 0, nullptr);
    Model other({0}, {}, 0, nullptr);
    FakeRoot root(skeleton.s, frAnimPoseSource::kHasPose | frAnimPoseSource::kHasVisibility);
    auto a = Make(m), b = Make(m), c = Make(other);
    EXPECT_EQ(a->boneMatrices, nullptr);
    EXPECT_EQ(a->skinState, b->skinState);
    EXPECT_NE(a->skinState, c->skinState);
    auto d = Make(m, &root), e = Make(m, &root);
    EXPECT_EQ(d->skinState, e->skinState);
    EXPECT_NE(d->skinState, a->skinState);
    // With no skeleton on the part, no mapping, level counts or state flags are built, even when
    // the root's skeleton has visibility.
    EXPECT_EQ(d->skinState->mapping, nullptr);
    EXPECT_EQ(d->skinState->levelBoneCounts, nullptr);
    EXPECT_EQ(d->skinState->flags, 0u);

    // No palette is computed for it, even with a palette size and a root.
    Model sized({2}, {{frSkinVertexFormat::kModeStatic, 1}}, 0, nullptr);
    auto f = Make(sized, &root);
    // This is the frame order the node expects throughout: `BeginFrame`, then submissions, then
    // `PrepareFrame`.
    node->BeginFrame();
    node->SubmitInstance(&view, f.get(), 0, 1);
    node->PrepareFrame();
    EXPECT_EQ(f->skinState->paletteFlags, 0u);
    EXPECT_EQ(node->paletteNeed, 0u);
}

TEST_F(ModelNodeTest, LevelCountsComeThroughTheMapping) {
    // The root's skeleton names the part's bones 0 and 1 at 2 and 3.
    test::SkeletonDesc d = test::ChainSkeleton(4, 0, 0);
    d.boneNames = {200, 201, 100, 101};
    Placed target(d);
    Model m({2, 1}, {}, 0, skeleton.s);
    FakeRoot root(target.s);
    auto a = Make(m, &root);
    ASSERT_NE(a->skinState->mapping, nullptr);
    ASSERT_NE(a->skinState->levelBoneCounts, nullptr);
    // The expected counts equal one past the highest mapped bone. Item 0's palette of 2 covers
    // bones 0 and 1, which map to 2 and 3, giving 4; item 1's palette of 1 covers bone 0, which
    // maps to 2, giving 3.
    EXPECT_EQ(a->skinState->levelBoneCounts[0], 4u);
    EXPECT_EQ(a->skinState->levelBoneCounts[1], 3u);
}

// A handler that records what the model hands it.
class RecordingHandler : public frSkeletonHandler {
public:
    explicit RecordingHandler(bool accept) : accept(accept) {}
    bool Link(const frSkeletonData& s) override {
        linked = &s;
        return accept;
    }
    void Unlink() override { linked = nullptr; }
    bool BuildVertexTable(const uint8_t* itemBytes, uint32_t count, void* out) override {
        bytes.assign(itemBytes, itemBytes + count);
        table = out;
        return true;
    }
    bool accept;
    const frSkeletonData* linked = nullptr;
    std::vector<uint8_t> bytes;
    void* table = nullptr;
};

TEST_F(ModelNodeTest, BindSkeletonLinksTheSkeletonAndHandsOnePaletteByteAnItem) {
    // A palette size of 0x1FF reaches the handler as 0xFF, its low byte, because one byte is
    // handed over per item.
    Model m({3, 0x1FF, 40}, {}, 0, skeleton.s);
    auto a = Make(m);
    RecordingHandler handler(true);
    int out = 0;
    EXPECT_TRUE(a->BindSkeleton(handler, &out));
    EXPECT_EQ(handler.linked, skeleton.s);
    EXPECT_EQ(handler.bytes, (std::vector<uint8_t>{3, 0xFF, 40}));
    EXPECT_EQ(handler.table, &out);
    // Unlinking goes through `frModelData`, and the handler's `Unlink` clears what `Link`
    // recorded.
    frModelData::UnlinkHandlers(handler);
    EXPECT_EQ(handler.linked, nullptr);

    // A refused link, or a part without a skeleton, builds nothing.
    RecordingHandler refusing(false);
    // `Link` answered false, so `BuildVertexTable` is never called and no bytes are recorded.
    EXPECT_FALSE(a->BindSkeleton(refusing, &out));
    EXPECT_TRUE(refusing.bytes.empty());
    Model bare({1}, {}, 0, nullptr);
    auto b = Make(bare);
    RecordingHandler unused(true);
    // A part with no skeleton fails before `Link`, so the handler records no skeleton.
    EXPECT_FALSE(b->BindSkeleton(unused, &out));
    EXPECT_EQ(unused.linked, nullptr);
}

TEST_F(ModelNodeTest, ClothInstanceWithItsDefaults) {
    // Two cloths are declared on the model, yet the instance holds one cloth record, tied back to
    // its part, manager, node and instance.
    Model m({1}, {}, 0, skeleton.s, 2);
    FakeRoot root(skeleton.s);
    auto a = Make(m, &root);
    ASSERT_NE(a->cloth, nullptr);
    EXPECT_EQ(a->cloth->part, m.data);
    EXPECT_EQ(a->cloth->manager, &root);
    EXPECT_EQ(a->cloth->node, node.get());
    EXPECT_EQ(a->cloth->instance, a.get());
    EXPECT_EQ(a->cloth->refCount, 1u);
    EXPECT_EQ(a->cloth->flags, 5u);
    EXPECT_EQ(a->cloth->restLengthScale, 1.0f);
    EXPECT_EQ(a->cloth->tensionGain, 1.0f);
    // Detaching the animation drops the instance's cloth record.
    a->DetachAnimation();
    EXPECT_EQ(a->cloth, nullptr);
}

TEST_F(ModelNodeTest, MaterialsAndPassReferences) {
    Model m({1}, {}, 3, nullptr);
    auto a = Make(m);
    EXPECT_EQ(a->materials, nullptr);  // no layer material found for any slot: none bound
    struct Counted : RefCountedObject {
        explicit Counted(int* d) : dead(d) {}
        ~Counted() override { ++*dead; }
        int* dead;
    };
    int dead = 0;
    auto* x = new Counted(&dead);
    auto* y = new Counted(&dead);
    // Setting a slot creates the material array with one entry per slot (3). The entry then takes
    // its own reference, so x's count goes from 1 to 2.
    EXPECT_TRUE(a->SetMaterial(1, x));
    ASSERT_NE(a->materials, nullptr);
    EXPECT_EQ(a->materials->Count(), 3u);
    EXPECT_EQ(x->GetRefCount(), 2);
    // Slot 3 is past the three slots, so the call fails and y is not taken.
    EXPECT_FALSE(a->SetMaterial(3, y));
    // Replacing slot 1 releases the entry's reference on x, leaving only the test's own.
    EXPECT_TRUE(a->SetMaterial(1, y));
    EXPECT_EQ(x->GetRefCount(), 1);
    x->Release();
    EXPECT_EQ(dead, 1);
    // y survives the test's release because the array still holds it; it dies only when the
    // instance is destroyed.
    y->Release();
    EXPECT_EQ(dead, 1);
    a.reset();
    EXPECT_EQ(dead, 2);

    // Pass references start from each group's default material.
    fRenderPassGroup group(&layer, "g", 1, 1);
    auto* fallback = new fRenderMaterial(&group);
    group.SetDefaultMaterial(fallback);
    fallback->Release();
    auto* chosen = new fRenderMaterial(&group);
    auto b = Make(m);
    // Setting one pass reference creates the table. Its other entries start from the group's
    // default, which each entry references: the fallback counts the group's reference plus one
    // entry's, and `chosen` counts the test's plus entry 0's.
    EXPECT_TRUE(b->SetPassReference(0, chosen));
    ASSERT_NE(b->passRefs, nullptr);
    EXPECT_EQ(b->passRefs->entries[1], fallback);
    EXPECT_EQ(fallback->refCount, 2u);
    EXPECT_EQ(chosen->refCount, 2u);
    // Clearing entry 0 releases its reference on `chosen`.
    EXPECT_TRUE(b->SetPassReference(0, nullptr));
    EXPECT_EQ(chosen->refCount, 1u);
    b.reset();
    EXPECT_EQ(fallback->refCount, 1u);
    // The test's own reference is the last one on `chosen`.
    chosen->Release();
}

// Only rows 0 to 2 are multiplied by `scale`. For example, row 0 of `Filled(1)`, which is 1, 2, 3,
// 4, becomes 2, 4, 6, 8, while row 3 stays 13, 14, 15, 16.
TEST_F(ModelNodeTest, SetTransformScaledScalesTheAxisRows) {
    Model m({1}, {}, 0, nullptr);
    auto a = Make(m);
    a->scale = 2.0f;
    const Matrix44 t = Filled(1.0f);
    a->SetTransformScaled(t);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(a->world.row[r][c], t.row[r][c] * 2.0f);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(a->world.row[3][c], t.row[3][c]);
}

TEST_F(ModelNodeTest, TwoItemsInOneFrameMaskBothAndUpdateMatricesOnce) {
    Model m({2, 2, 2}, {}, 0, skeleton.s, 1);
    FakeRoot root(skeleton.s);
    auto a = Make(m, &root);
    node->BeginFrame();
    a->world = Filled(5.0f);
    // The first submission in a frame brings the world matrix forward to `currentWorld` and puts
    // the instance and its cloth on the frame lists.
    EXPECT_TRUE(node->SubmitInstance(&view, a.get(), 0, 1));
    a->world = Filled(9.0f);  // a second submission does not bring it forward again
    EXPECT_TRUE(node->SubmitInstance(&view, a.get(), 2, 1));
    // Each submitted item sets its bit, so items 0 and 2 give 0b101 on both the skin state and the
    // cloth.
    EXPECT_EQ(a->skinState->itemMask, 0b101u);
    EXPECT_EQ(a->cloth->itemMask, 0b101u);
    EXPECT_EQ(node->frameCloths.Count(), 1u);
    EXPECT_EQ(node->frameInstances.Count(), 1u);
    ExpectMatrixEq(a->currentWorld, Filled(5.0f));
    // One record is made per submitted item, but the instance and its cloth appear once in the
    // frame lists.
    EXPECT_EQ(node->GetLayerBinding(&view)->records.Count(), 2u);
    EXPECT_EQ(node->skinnedHead, a->skinState);
    // A submission of an instance with a root links the root into the node's pose list.
    EXPECT_EQ(root.poseLink.IsLinked(), true);
}

TEST_F(ModelNodeTest, ItemsOfAnUnloadedPartAreNotSubmitted) {
    Model m({2, 2}, {}, 0, skeleton.s);
    m.items[1].part = 0;  // unloaded
    auto a = Make(m);
    node->BeginFrame();
    // An unloaded item and an index past the item count are both refused, and neither leaves a
    // record or a mask bit.
    EXPECT_FALSE(node->SubmitInstance(&view, a.get(), 1, 1));
    EXPECT_FALSE(node->SubmitInstance(&view, a.get(), 2, 1));  // past the items
    EXPECT_EQ(node->GetLayerBinding(&view)->records.Count(), 0u);
    EXPECT_EQ(a->skinState->itemMask, 0u);
    EXPECT_TRUE(node->SubmitInstance(&view, a.get(), 0, 1));
}

TEST_F(ModelNodeTest, RenderMatrixIsTheLastFramesOnlyAfterASubmissionInIt) {
    Model m({1}, {}, 0, nullptr);
    auto a = Make(m);
    // Frames 0 and 2 submit and frame 1 does not; each frame ends with a flush.
    for (int f = 0; f < 3; ++f) {
        node->BeginFrame();
        a->world = Filled(float(f));
        if (f != 1) node->SubmitInstance(&view, a.get(), 0, 1);
        node->FlushFrame();
    }
    // Frame 2 followed a frame without a submission: no motion.
    ExpectMatrixEq(a->previousWorld, Filled(2.0f));
    node->BeginFrame();
    a->world = Filled(7.0f);
    node->SubmitInstance(&view, a.get(), 0, 1);
    // Submitting in frame 3 shifts frame 2's matrix into `previousWorld`, because frame 2 had a
    // submission.
    ExpectMatrixEq(a->previousWorld, Filled(2.0f));
    ExpectMatrixEq(a->currentWorld, Filled(7.0f));
}

TEST_F(ModelNodeTest, ParentsGiveOriginRestOrPosedBone) {
    Model m({1}, {}, 0, skeleton.s);
    auto parent = Make(m);
    auto child = Make(m);
    parent->world = Affine(1.5f, 4.0f);
    node->BeginFrame();

    // 0xFFFF attaches at the parent's origin; `memcmp` demands a bit-exact copy of the parent's
    // world, not merely a float-equal one.
    child->SetParent(parent.get(), 0xFFFF);
    node->SubmitInstance(&view, child.get(), 0, 1);
    EXPECT_EQ(std::memcmp(&child->world, &parent->world, sizeof(Matrix44)), 0);

    // A parent without a root: rest matrix x parent world.
    node->FlushFrame();
    node->BeginFrame();
    child->SetParent(parent.get(), 2);
    node->SubmitInstance(&view, child.get(), 0, 1);
    // Without a pose source on the parent, the bone's rest matrix from the skeleton is used,
    // applied before the parent's world.
    ExpectMatrixEq(child->world, Matrix44Multiply(skeleton.s->GetBoneMatrix(2), parent->world));

    // A bone past the skeleton: the parent's origin.
    node->FlushFrame();
    node->BeginFrame();
    // Bone 4 is past the four-bone skeleton (bones 0 to 3), so the child falls back to the
    // parent's origin.
    child->SetParent(parent.get(), 4);
    node->SubmitInstance(&view, child.get(), 0, 1);
    EXPECT_EQ(std::memcmp(&child->world, &parent->world, sizeof(Matrix44)), 0);

    // A posed parent: the child waits for the pose.
    FakeRoot root(skeleton.s);
    parent->SetAnimationManager(&root);
    // This value is written into the root's matrix for bone 3, the bone the child will follow.
    root.poses[3] = Affine(0.5f, -1.0f);
    node->FlushFrame();
    node->BeginFrame();
    node->SubmitInstance(&view, parent.get(), 0, 1);
    child->SetParent(parent.get(), 3);
    child->world = Matrix44::Identity();
    // The child is parked on `attached` instead of being resolved, and a pose request is made
    // covering bones up to 3, hence 4 bones. The child's world stays untouched until `Update`.
    node->SubmitInstance(&view, child.get(), 0, 1);
    EXPECT_EQ(node->attached.Count(), 1u);
    EXPECT_EQ(root.requestedBones, 4u);
    ExpectMatrixEq(child->world, Matrix44::Identity());
    node->PrepareFrame();
    // `Update` resolves the attached child against the posed bone, copies the result to
    // `currentWorld` and stamps it with the current frame.
    node->Update();
    EXPECT_EQ(node->attached.Count(), 0u);
    ExpectMatrixEq(child->world, Matrix44Multiply(root.poses[3], parent->world));
    ExpectMatrixEq(child->currentWorld, child->world);
    EXPECT_EQ(child->matrixStamp, node->frame);
}

TEST_F(ModelNodeTest, FrameNumbersWrapToOneAndFlushOnce) {
    Model m({1}, {}, 0, nullptr);
    auto a = Make(m);
    EXPECT_EQ(node->frame, 1u);
    EXPECT_EQ(node->previousFrame, 0u);
    EXPECT_EQ(a->submitStamp, 0u);  // a stamp of 0 never matches a frame
    // Forcing the last frame number tests the wrap: the next frame is 1, skipping 0, so a zero
    // stamp still never matches.
    node->frame = 0xFFFFFFFFu;
    // The frame was never flushed, so `BeginFrame` flushes it first and `previousFrame` takes the
    // old number.
    node->BeginFrame();  // not flushed: flushes first
    EXPECT_EQ(node->frame, 1u);
    EXPECT_EQ(node->previousFrame, 0xFFFFFFFFu);
    node->SubmitInstance(&view, a.get(), 0, 1);
    node->FlushFrame();
    // The second flush does nothing: the frame number advances only once, to 2, and the records
    // are already cleared.
    node->FlushFrame();
    EXPECT_EQ(node->frame, 2u);
    EXPECT_EQ(node->GetLayerBinding(&view)->records.Count(), 0u);
    node->BeginFrame();  // flushed already: the frame stays
    EXPECT_EQ(node->frame, 2u);
    // The tests expect `active` to be 1 after `BeginFrame`, and the next test expects it to be 0
    // after `PrepareFrame`.
    EXPECT_EQ(node->active, 1u);
}

TEST_F(ModelNodeTest, PrepareFrameSetsPaletteFlagsAndPostsPoseRequests) {
    const uint32_t kStatic = frSkinVertexFormat::kModeStatic, kCpu = frSkinVertexFormat::kModeCpu,
                   kSource = frSkinVertexFormat::kModeSource;
    // Row fields: palette size per item, meshes as {mode, item mask}, whether a root is used, the
    // mask of items submitted, and the expected `paletteFlags` and `paletteNeed`.
    struct Row {
        std::vector<uint16_t> palettes;
        std::vector<std::pair<uint32_t, uint16_t>> meshes;
        bool root;
        uint32_t items;  // mask submitted
        uint8_t flags;
        uint32_t need;
    };
    // The first three rows show a static mesh giving flag 1, a source mesh 2, and both 3. In the
    // fourth row only item 1 is submitted, so only its static mesh counts (flags 1), and the need
    // is item 1's palette of 2.
    const Row rows[] = {
        {{3, 2}, {{kStatic, 1}}, true, 1, 1, 3},
        {{3, 2}, {{kSource, 1}}, true, 1, 2, 0},
        {{3, 2}, {{kStatic, 1}, {kSource, 1}}, true, 1, 3, 3},
        {{3, 2}, {{kStatic, 2}, {kSource, 1}}, true, 2, 1, 2},     // only meshes of the items submitted
        {{0, 2}, {{kStatic, 1}}, true, 1, 0, 0},                   // palette size 0
        {{0, 2}, {{kStatic, 1}, {kCpu, 2}}, true, 1, 5, 1},        // ... with a mode-2 mesh: identity
        {{3, 2}, {{kStatic, 1}}, false, 1, 0, 0},                  // no root
        {{3, 2}, {{kCpu, 2}}, false, 1, 5, 3},       // identity palette of the item's size
    };
    for (const Row& row : rows) {
        Model m(row.palettes, row.meshes, 0, skeleton.s);
        FakeRoot root(skeleton.s);
        auto a = Make(m, row.root ? &root : nullptr);
        node->BeginFrame();
        for (uint32_t i = 0; i < 2; ++i)
            if (row.items & (1u << i)) node->SubmitInstance(&view, a.get(), i, 1);
        node->PrepareFrame();
        EXPECT_EQ(a->skinState->paletteFlags, row.flags) << int(row.flags);
        EXPECT_EQ(node->paletteNeed, row.need) << int(row.flags);
        EXPECT_EQ(node->active, 0u);
        if (row.root) {
            ASSERT_EQ(root.requests.size(), 1u);
            // One request is posted per root, for the lowest submitted item, carrying that item's
            // palette size.
            EXPECT_EQ(root.requests[0].first, std::countr_zero(row.items));
            EXPECT_EQ(root.requests[0].second, row.palettes[std::countr_zero(row.items)]);
        }
        // The flush ends the frame before the next row. The instance, root and model leave scope
        // in that order at the end of each pass.
        node->FlushFrame();
    }
}

TEST_F(ModelNodeTest, PoseRequestsTakeTheLargestBoneCountOfTheRootsStates) {
    // Two parts on one root: one through a mapping with level counts, one without.
    test::SkeletonDesc d = test::ChainSkeleton(4, 0, 0);
    d.boneNames = {200, 201, 100, 101};
    Placed target(d);
    FakeRoot root(target.s);
    Model mapped({2}, {}, 0, skeleton.s);   // level count 4 through the mapping
    Model direct({3}, {}, 0, target.s);     // same skeleton: palette size 3
    // `mapped` needs 4 bones through its mapping, and `direct` needs 3 from its palette. The
    // single request for item 0 carries the larger, 4, even though `direct` is submitted first.
    auto a = Make(mapped, &root), b = Make(direct, &root);
    node->BeginFrame();
    node->SubmitInstance(&view, b.get(), 0, 1);
    node->SubmitInstance(&view, a.get(), 0, 1);
    node->PrepareFrame();
    ASSERT_EQ(root.requests.size(), 1u);
    EXPECT_EQ(root.requests[0].first, 0);
    EXPECT_EQ(root.requests[0].second, 4u);
    EXPECT_EQ(root.requestedItems, 1u);
}

TEST_F(ModelNodeTest, VisibilityTablesMapThroughTheRemap) {
    test::SkeletonDesc d = test::ChainSkeleton(4, 3, 0);
    d.flagNames = {502, 509, 500};  // the part's flag 0 at 2, flag 1 missing, flag 2 at 0
    Placed target(d);
    Placed part(test::ChainSkeleton(4, 3, 0));
    Model m({1}, {}, 0, part.s);
    Model same({1}, {}, 0, target.s);
    FakeRoot root(target.s, frAnimPoseSource::kHasPose | frAnimPoseSource::kHasVisibility);
    uint8_t bytes[3] = {10, 20, 30};
    root.visibility = bytes;
    // `a` goes through a mapping because its skeleton differs from the root's. `b` shares the
    // root's skeleton.
    auto a = Make(m, &root), b = Make(same, &root);
    ASSERT_NE(a->skinState->mapping, nullptr);
    node->BeginFrame();
    node->SubmitInstance(&view, a.get(), 0, 1);
    node->SubmitInstance(&view, b.get(), 0, 1);
    node->PrepareFrame();
    node->Update();
    ASSERT_NE(a->skinState->visibility, nullptr);
    // Traced: the part's flag 0 reads root byte 2 (30), flag 1 has no counterpart and reads 0, and
    // flag 2 reads byte 0 (10).
    EXPECT_EQ(a->skinState->visibility[0], 30);
    EXPECT_EQ(a->skinState->visibility[1], 0);
    EXPECT_EQ(a->skinState->visibility[2], 10);
    // On the same skeleton, no table is built; the state points straight at the root's bytes.
    EXPECT_EQ(b->skinState->visibility, bytes);
}

TEST_F(ModelNodeTest, APoseSourceThatDiesLeavesThePoseList) {
    Model m({1}, {}, 0, skeleton.s);
    {
        FakeRoot root(skeleton.s);
        auto a = Make(m, &root);
        node->BeginFrame();
        node->SubmitInstance(&view, a.get(), 0, 1);
        EXPECT_EQ(node->poseList.Count(), 1u);
    }
    EXPECT_EQ(node->poseList.Count(), 0u);
    node->PrepareFrame();
}

TEST_F(ModelNodeTest, DeletingASubmittedInstanceLeavesTheFrameLists) {
    Model m({1}, {}, 0, skeleton.s, 1);
    auto a = Make(m);
    auto b = Make(m);
    node->BeginFrame();
    node->SubmitInstance(&view, a.get(), 0, 1);
    node->SubmitInstance(&view, b.get(), 0, 1);
    // Destroying a submitted instance removes its record. The cloth count stays 1 because `b`'s
    // cloth is still in the frame.
    a.reset();
    EXPECT_EQ(node->GetLayerBinding(&view)->records.Count(), 1u);
    EXPECT_EQ(node->frameCloths.Count(), 1u);
    b.reset();
    // Once both are gone, no skinned state is left for `PrepareFrame` to walk.
    EXPECT_EQ(node->skinnedHead, nullptr);
    node->PrepareFrame();  // walks no freed state
}

class ModelNodeDeviceTest : public render_test::RenderDeviceFixture {};

// Every reference and registration the node makes at construction is checked again after it is
// destroyed.
TEST_F(ModelNodeDeviceTest, TheNodeGivesBackWhatItTook) {
    CreateDevice();
    fRenderLayerBase layer(4, 2, 0);
    fRenderPassGroup group(&layer, "g", 0, 1);
    fRenderView view(nullptr);
    layer.AddView(&view);
    const uint16_t refs = m_device->GetRefCount();
    const uint32_t formats = m_device->GetStreamFormats().GetCount();
    uint32_t counter = 0;
    {
        // Construction bumps the counter, takes a device reference, registers one cloth stream
        // format, and binds to each view and to the pass group.
        TestNode node(&layer, m_device, &counter);
        EXPECT_EQ(counter, 1u);
        EXPECT_EQ(m_device->GetRefCount(), refs + 1);
        ASSERT_NE(node.clothFormat, nullptr);
        EXPECT_EQ(node.clothFormat->GetStride(), 24u);
        EXPECT_EQ(node.clothFormat->GetStreamClass(), 1u);
        EXPECT_EQ(m_device->GetStreamFormats().GetCount(), formats + 1);
        EXPECT_NE(node.GetLayerBinding(&view), nullptr);
        // The group's entry at the node's slot is the owner of the node's first group binding.
        EXPECT_EQ(group.nodeBindings[node.slot], node.groupBindings.First()->owner);
        EXPECT_EQ(node.seven, 7u);
        EXPECT_EQ(node.timeStep, 0.016666668f);
        EXPECT_EQ(node.gravity.y, -9.81f);
        fRenderView late(nullptr);  // a view added later gets its binding too
        // Adding a view to the layer gives the existing node a binding for it; removing the view
        // drops that binding again.
        layer.AddView(&late);
        EXPECT_NE(node.GetLayerBinding(&late), nullptr);
        layer.RemoveView(&late);
        EXPECT_EQ(node.layerBindings.Count(), 1u);
    }
    // After destruction, the device count, the format count and both binding tables are back to
    // their earlier values.
    EXPECT_EQ(m_device->GetRefCount(), refs);
    EXPECT_EQ(m_device->GetStreamFormats().GetCount(), formats);
    EXPECT_EQ(view.bindings[0], nullptr);
    EXPECT_EQ(group.nodeBindings[0], nullptr);
    layer.RemoveView(&view);
}


// Materials are looked up by slot name, after substitution, through the
// fragment layer's material maps; what is found is bound with the options.
TEST_F(ModelNodeDeviceTest, BindMaterialsLooksSlotNamesUpThroughTheLayer) {
    // Names must be initialised before the slot names are interned, and they are shut down last.
    fName::Init();
    CreateDevice();
    f3dxEffectPool* pool = f3dxEffectPool::Create(m_device, 65536);
    ASSERT_NE(pool, nullptr);
    // Material maps that answer only "stone" and "glass"; any other name finds nothing.
    struct Maps : fFragmentMaterialMaps {
        FragmentMaterial* FindMaterial(const char* name) override {
            if (std::strcmp(name, "stone") == 0) return &stone;
            if (std::strcmp(name, "glass") == 0) return &glass;
            return nullptr;
        }
        FragmentMaterial stone{}, glass{};
    } maps;
    // Installed globally for the layer's lookups, and removed before the pool is released.
    fFragmentMaterialMaps::Install(&maps);
    fFragmentLayerClient client;
    {
        fFragmentRenderLayer layer(&client, m_device, pool, nullptr, nullptr);
        TestNode node(&layer, nullptr, nullptr);
        Model m({1}, {}, 3, nullptr);
        // "stone" is found directly, "nothing" is not found, and "marble" is found only after
        // substitution to "glass".
        m.slotArray[0].name = fName::Intern("stone").Handle();
        m.slotArray[1].name = fName::Intern("nothing").Handle();
        m.slotArray[2].name = fName::Intern("marble").Handle();
        StringTreeMap substitutions;
        *substitutions.FindOrInsert(fString("marble")) = fString("glass");
        frModelMaterialOptions options;
        options.substitutions = &substitutions;
        options.params = reinterpret_cast<fFragmentMaterialParams*>(&maps);  // only compared as a key
        {
            frModelInstance a(&node, nullptr, m.data, nullptr, 1, options);
            ASSERT_NE(a.materials, nullptr);
            // Slot 2 is bound to the material found under the substituted name.
            auto* stone = static_cast<frModelMaterial*>(a.materials->items[0]);
            auto* glass = static_cast<frModelMaterial*>(a.materials->items[2]);
            ASSERT_NE(stone, nullptr);
            ASSERT_NE(glass, nullptr);
            EXPECT_EQ(a.materials->items[1], nullptr);  // no entry: unbound
            auto* set = static_cast<fFragmentPassStateSet*>(glass->passStates);
            // The pass-state set is keyed by the found material and the options' params pointer.
            EXPECT_EQ(set->key.material, &maps.glass);
            EXPECT_EQ(set->key.options, options.params);
            EXPECT_EQ(stone->GetRefCount(), 1);
            EXPECT_EQ(set->refCount, 1u);  // the slot's: the layer's map does not count
            // One pass-state set per bound material: two.
            EXPECT_EQ(layer.passStateSets.Count(), 2u);
            // The second bind's options are the same, so the same sets are found again, and the
            // old bindings are released as the new ones take hold.
            a.BindMaterials(nullptr, options);  // binding again replaces, nothing piles up
            EXPECT_EQ(set->refCount, 1u);
            EXPECT_EQ(layer.passStateSets.Count(), 2u);
        }
        EXPECT_EQ(layer.passStateSets.Count(), 0u);  // the last references went with the instance
    }
    fFragmentMaterialMaps::Install(nullptr);
    pool->Release();
    fName::Shutdown();
}

}  // namespace

namespace {

// Four keys are inserted, each adding a * 10 + b to a zeroed value, so {1, 9} holds 19. Iteration
// orders by a, then by b.
TEST(ModelNodeContainers, PairKeyMapOrdersByAThenB) {
    PairKeyMap map;
    for (PairKey k : {PairKey{2, 1}, PairKey{1, 9}, PairKey{2, 0}, PairKey{1, 3}}) *map.FindOrInsert(k) += k.a * 10 + k.b;
    EXPECT_EQ(*map.FindOrInsert({1, 9}), 19u);
    EXPECT_EQ(*map.FindOrInsert({3, 3}), 0u);  // new entries hold 0
    std::vector<std::pair<uint32_t, uint32_t>> order;
    for (auto it = map.Begin(); it != map.End(); ++it) order.push_back({it->key.a, it->key.b});
    EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {1, 9}, {2, 0}, {2, 1}, {3, 3}}));
    // `LowerBound` on a present key finds that key, and `UpperBound` finds the next one, {2, 1}.
    // `LowerBound({1, 4})` falls between {1, 3} and {1, 9} and finds {1, 9}.
    EXPECT_EQ(map.LowerBound({2, 0})->key.b, 0u);
    EXPECT_EQ(map.UpperBound({2, 0})->key.b, 1u);
    EXPECT_EQ(map.LowerBound({1, 4})->key.b, 9u);
}

TEST(ModelNodeContainers, BumpArrayGrowsInPlaceOrCopiesAndErasesRanges) {
    struct Triple {
        uint32_t a, b, c;
    };
    static_assert(sizeof(Triple) == 12);
    frBumpArray<Triple> array;
    ASSERT_TRUE(array.PushBack({1, 2, 3}));
    EXPECT_EQ(array.Capacity(), 1u);
    const Triple* first = array.Data();
    for (uint32_t i = 1; i < 10; ++i) ASSERT_TRUE(array.PushBack({i, i, i}));
    EXPECT_EQ(array.Data(), first);  // the region's last block grew in place
    // Each step matches adding half the capacity, and at least one: 9 becomes 9 + 4 = 13.
    EXPECT_EQ(array.Capacity(), 13u);  // 1, 2, 3, 4, 6, 9, 13
    // 400 more elements no longer fit the block, so a new block is taken and the 10 old elements
    // are copied; capacity becomes exactly 410.
    ASSERT_NE(array.AppendZeroed(400), nullptr);  // past the block: a fresh one, copied
    EXPECT_NE(array.Data(), first);
    EXPECT_EQ(array[0].c, 3u);
    EXPECT_EQ(array[9].a, 9u);
    EXPECT_EQ(array[409].b, 0u);
    // Erases the half-open range [1, 9), which is 8 elements: 410 becomes 402, and old element 9
    // moves to index 1.
    array.EraseRange(1, 9);
    EXPECT_EQ(array.Count(), 402u);
    EXPECT_EQ(array[1].a, 9u);
    EXPECT_EQ(array.Capacity(), 410u);  // never shrinks
}

}  // namespace
