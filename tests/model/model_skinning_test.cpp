// The render node's skinning step: bone palettes (growth, identity and
// remapped palettes, the previous palette), the pose driver's palette, the
// output buffers and their ranges, and the skinning jobs checked through
// the vertices they write.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <type_traits>
#include <memory>
#include <random>
#include <vector>

#include "anim/AnimAnimateRef.h"
#include "anim/AnimSampleRef.h"
#include "anim/AnimTrackCodec.h"
#include "anim/bind/frAnimBinding.h"
#include "anim/module/frAnimModule.h"
#include "anim/module/frAnimStageSets.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/root/frAnimCursor.h"
#include "anim/root/frAnimManagerRoot.h"
#include "core/cont/RefPtrArray.h"
#include "core/file/fFileSystem.h"
#include "core/job/fJobSystem.h"
#include "core/math/Matrix44.h"
#include "core/mem/fHeap.h"
#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "model/ModelWriter.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/format/frSkinVertexFormatCache.h"
#include "model/instance/frModelInstance.h"
#include "model/instance/frModelMaterial.h"
#include "model/instance/frModelSkinState.h"
#include "model/node/frModelPalette.h"
#include "model/node/frMeshDrawItem.h"
#include "model/node/frMeshNode.h"
#include "model/node/frModelRenderNode.h"
#include "model/pose/frAnimPoseSource.h"
#include "model/res/frModel.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/skeleton/frSkeletonMapping.h"
#include "model/skin/SkinReference.h"
#include "model/skin/frModelVertex.h"
#include "model/support/FirstPassDraw.h"
#include "model/support/SkeletonBuilder.h"
#include "model/support/SkinFixture.h"
#include "model/support/WrittenModelSet.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentLayerClient.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassDescriptor.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderTechnique.h"
#include "render/fragment/fRenderView.h"
#include "render/support/RenderDeviceFixture.h"
#include "render/support/SoftRenderFixture.h"

namespace {

// A frModelRenderNode whose ExecutePass does nothing. The tests can then call the node's palette,
// skinning and frame steps themselves, and no pass draws anything on its own.
class TestNode : public frModelRenderNode {
public:
    using frModelRenderNode::frModelRenderNode;
    void ExecutePass(fRenderView*, fRenderPassGroup*, fRenderPass*) override {}
};

// A pose source whose pose is a vector of matrices, one per bone of the skeleton, that the tests
// write directly. Its request calls do nothing, and it reports that a pose was requested every
// time.
class FakeRoot : public frAnimPoseSource {
public:
    // Every pose starts as the identity. weights holds one float per morph target, or a single
    // float when the skeleton has none. floatValues points at it only when the base's contents
    // word has kHasMorphValues, which the morph tests assert before writing weights.
    explicit FakeRoot(const frSkeletonData* s) : frAnimPoseSource(s), poses(s->boneCount, Matrix44::Identity()) {
        pose = poses.data();
        weights.assign(s->targetCount ? s->targetCount : 1, 0.0f);
        if (contents & kHasMorphValues) floatValues = weights.data();
    }
    // Returns the vector's own storage, so a write to poses between frames is what the node reads
    // at the next palette build.
    Matrix44* CurrentPose() override { return poses.data(); }
    void RequestPose(int32_t, uint32_t) override {}
    bool PoseRequested() const override { return true; }
    std::vector<Matrix44> poses;
    std::vector<float> weights;
};

// A skeleton record in resource memory with only its counts set.
struct Skeleton {
    // The record is zeroed before the counts are written, so every other field reads zero.
    // groupWord is 1 exactly when the skeleton has morph targets.
    Skeleton(uint16_t bones, uint16_t targets) {
        s = static_cast<frSkeletonData*>(test::ArenaAlloc(sizeof(frSkeletonData)));
        std::memset(s, 0, sizeof *s);
        s->boneCount = bones;
        s->targetCount = targets;
        s->groupWord = targets ? 1 : 0;
    }
    // The record is freed once, when this object is destroyed, so each Skeleton must stay the
    // single owner of its record and must not be copied.
    ~Skeleton() { test::ArenaFree(s); }
    frSkeletonData* s;
};

// The last column stays (0, 0, 0, 1) and the bottom row holds the translation (tx, 2, -3). Varying
// a and tx per bone or pose keeps every product in the tests distinct, and those products are
// checked against the affine multiply.
Matrix44 Affine(float a, float tx) {
    Matrix44 m = Matrix44::Identity();
    m.row[0] = Vector4(a, 0.5f, 0.0f, 0.0f);
    m.row[1] = Vector4(-0.5f, a, 0.25f, 0.0f);
    m.row[2] = Vector4(0.0f, -0.25f, 1.5f, 0.0f);
    m.row[3] = Vector4(tx, 2.0f, -3.0f, 1.0f);
    return m;
}

// A matrix with no affine shape: entry (r, c) is base + 4r + c, so Filled(0) runs 0 to 15 and
// Filled(-3) runs -3 to 12. A product that assumed a (0, 0, 0, 1) last column would give a
// different result.
Matrix44 Filled(float base) {
    Matrix44 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.row[r][c] = base + float(r * 4 + c);
    return m;
}

// Compares raw bytes, so every check built on it demands bit-for-bit equal floats. A result summed
// in another order and rounded differently fails, and -0.0 does not match 0.0.
bool Same(const Matrix44& a, const Matrix44& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One mesh of a skinning model: format word, vertices, batch ends, groups,
// and per batch its morph entries (target index, delta stream).
struct MeshSpec {
    uint32_t word = 2;  // mode 2, layout 0
    uint32_t vertices = 0;
    // One entry per batch, written as the first four bytes of its record. The tests use ascending
    // ends whose last equals vertices, for example {100, 300} for 300 vertices.
    std::vector<uint32_t> batchEnds;
    // Copied as eight bytes into the mesh's groupCounts. The reference takes its grouped form only
    // when ungrouped is 0, so these counts matter only then.
    uint16_t groups[4] = {0, 0, 0, 0};
    uint16_t ungrouped = 1;
    uint16_t itemMask = 1;
    std::vector<std::vector<std::pair<uint16_t, std::vector<uint8_t>>>> morphs;  // per batch
    // Stored as the last four bytes of every batch record of the mesh.
    float morphScale = 1.0f;
};

// A model in resource memory with one part whose CPU data holds the
// meshes' random packed vertices, vertex batches, morph entries and delta
// streams.
struct SkinModel {
    // Everything is built in one byte vector and copied into an arena block at the end, so each
    // offset stored in a mesh is relative to that block's start. The first loop lays out each
    // mesh's packed vertices. The second loop lays out each mesh's batch records, then each
    // batch's morph streams and its entry table. Every section starts on a 16-byte boundary.
    SkinModel(const std::vector<MeshSpec>& specs, frSkeletonData* skeleton, uint32_t seed) {
        frSkinVertexFormatCache* cache = frModel::GetFormatCache();
        std::mt19937 rng(seed);
        std::vector<uint8_t> cpu;
        // Pads with zero bytes up to the next multiple of 16. A size of 40 becomes 48, and 48
        // stays 48.
        auto align = [&] { cpu.resize((cpu.size() + 15) & ~size_t(15)); };
        data = Alloc<frModelData>(sizeof(frModelData));
        meshes = Alloc<frModelMesh>(uint32_t(64 * specs.size()));
        part = Alloc<frModelPart>(sizeof(frModelPart));
        item = Alloc<frModelRenderItem>(sizeof(frModelRenderItem));
        item->part = frModelRenderItem::kPartLoaded;
        // The palette size follows the skeleton's bone count, or is 4 without a skeleton. This
        // covers the bone indices 0 to 3 that every generated vertex uses.
        item->paletteSize = skeleton ? skeleton->boneCount : 4;
        for (size_t k = 0; k < specs.size(); ++k) {
            const MeshSpec& spec = specs[k];
            frModelMesh& m = meshes[k];
            // Formats are found or created by word. Their sequence numbers follow the order in
            // which they were created, which the ordering test depends on.
            const frSkinVertexFormat* format = cache->FindOrCreate(nullptr, spec.word);
            m.format = format->sequence;
            m.flags = uint16_t(spec.word);
            m.part = Ptr32<frModelPart>::Make(part);
            m.vertexCount = spec.vertices;
            m.itemMask = spec.itemMask;
            std::memcpy(m.groupCounts, spec.groups, 8);
            m.ungrouped = spec.ungrouped;
            align();
            m.sourceOffset = uint32_t(cpu.size());
            // Each vertex takes the packed stride of its format's layout, so meshes with different
            // words get different record sizes.
            const uint32_t stride = kSkinLayouts[format->layout].packedStride;
            std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
            std::uniform_int_distribution<uint32_t> byte(0, 255), bone(0, 3);
            for (uint32_t v = 0; v < spec.vertices; ++v) {
                const size_t at = cpu.size();
                cpu.resize(at + stride);
                uint8_t* p = &cpu[at];
                // The whole record is filled with random bytes first. Then bytes 0 to 3 are
                // overwritten with bone indices in 0 to 3, which keeps every index inside a
                // four-matrix palette. Bytes 8 to 15 get four halves: a position in [-2, 2] on
                // each axis and a fixed last value.
                for (uint32_t i = 0; i < stride; ++i) p[i] = uint8_t(byte(rng));
                for (int i = 0; i < 4; ++i) p[i] = uint8_t(bone(rng));
                const uint16_t h[4] = {test::FloatToHalf(coordinate(rng)), test::FloatToHalf(coordinate(rng)),
                                       test::FloatToHalf(coordinate(rng)), 0x3C00};
                std::memcpy(p + 8, h, 8);
            }
            batchOffsets.push_back(0);
        }
        for (size_t k = 0; k < specs.size(); ++k) {
            const MeshSpec& spec = specs[k];
            align();
            // Batch records come after all meshes' vertices, so a mesh's batchOffset is always
            // larger than every sourceOffset.
            meshes[k].batchOffset = uint32_t(cpu.size());
            meshes[k].batchCount = uint16_t(spec.batchEnds.size());
            // The 16-byte records of all the mesh's batches are reserved before any stream is
            // appended. This keeps the records contiguous at batchOffset; each one is filled in
            // with memcpy once its streams and entries exist.
            cpu.resize(cpu.size() + 16 * spec.batchEnds.size());
            for (size_t b = 0; b < spec.batchEnds.size(); ++b) {
                // A batch has morphs only if spec.morphs has a non-empty list at its index.
                // Batches past the end of spec.morphs get none.
                const bool morphs = b < spec.morphs.size() && !spec.morphs[b].empty();
                std::vector<std::pair<uint16_t, uint32_t>> entries;
                if (morphs)
                    for (const auto& [index, stream] : spec.morphs[b]) {
                        // Each stream starts on a 16-byte boundary, and its offset is kept for the
                        // entry table written after all of the batch's streams.
                        align();
                        entries.push_back({index, uint32_t(cpu.size())});
                        cpu.insert(cpu.end(), stream.begin(), stream.end());
                    }
                align();
                const uint32_t entryOffset = uint32_t(cpu.size());
                // An entry is eight bytes: the target index in bytes 0 to 1, zero in bytes 2 to 3,
                // and the stream offset in bytes 4 to 7. Stream reads the offset back from byte 4.
                for (const auto& [index, offset] : entries) {
                    uint8_t e[8] = {};
                    std::memcpy(e, &index, 2);
                    std::memcpy(e + 4, &offset, 4);
                    cpu.insert(cpu.end(), e, e + 8);
                }
                // The record holds the end vertex in bytes 0 to 3, the set word at 4, the entry
                // count at 6, the entry table offset at 8 and the morph scale at 12. The set word
                // is 0 with morphs and 0xFFFF without. A batch with two morph entries records
                // count 2 and points at its table, which follows its two streams.
                uint8_t record[16] = {};
                const uint16_t set = morphs ? 0 : 0xFFFF, count = uint16_t(entries.size());
                std::memcpy(record, &spec.batchEnds[b], 4);
                std::memcpy(record + 4, &set, 2);
                std::memcpy(record + 6, &count, 2);
                std::memcpy(record + 8, &entryOffset, 4);
                std::memcpy(record + 12, &spec.morphScale, 4);
                std::memcpy(&cpu[meshes[k].batchOffset + 16 * b], record, 16);
            }
        }
        // The block has 16 spare zero bytes past the data, but cpuSize records only the data's
        // real length. The out-of-range test relies on that length when it moves a mesh's records
        // past the end.
        cpuBytes = Alloc<uint8_t>(uint32_t(cpu.size() + 16));
        if (!cpu.empty()) std::memcpy(cpuBytes, cpu.data(), cpu.size());
        part->cpuSize = uint32_t(cpu.size());
        part->cpuData = Ptr32<uint8_t>::Make(cpuBytes);
        data->itemCount = 1;
        data->items = Ptr32<frModelRenderItem>::Make(item);
        // meshCount comes from the spec list, while the meshes block was sized at 64 bytes per
        // spec.
        data->meshCount = uint16_t(specs.size());
        data->meshes = Ptr32<frModelMesh>::Make(meshes);
        data->skeleton = Ptr32<frSkeletonData>::Make(skeleton);
    }
    ~SkinModel() {
        // Releases every arena block this model allocated, including blocks that AddOneSection
        // replaced, since all of them stay in blocks.
        for (void* p : blocks) test::ArenaFree(p);
    }
    template <class T>
    T* Alloc(uint32_t size) {
        void* p = test::ArenaAlloc(size);
        std::memset(p, 0, size);
        blocks.push_back(p);
        return static_cast<T*>(p);
    }
    // Reads through cpuBytes, so after AddOneSection it points into the new copy of the data.
    const uint8_t* Source(uint32_t k) const { return cpuBytes + meshes[k].sourceOffset; }
    // Gives mesh 0 one section, drawn to triangle `end` with no visibility
    // slot, placed behind the CPU data (which grows to hold it).
    void AddOneSection(uint32_t end) {
        // The section record goes at cpuSize rounded up to 16, for example 1000 becomes 1008. The
        // old bytes are copied unchanged, so every earlier offset stays valid in the new block.
        const uint32_t size = (part->cpuSize + 15) & ~15u;
        auto* cpu = Alloc<uint8_t>(size + 16);
        std::memcpy(cpu, cpuBytes, part->cpuSize);
        std::memcpy(cpu + size, &end, 4);
        const int16_t slot = -1;
        std::memcpy(cpu + size + 4, &slot, 2);
        cpuBytes = cpu;
        part->cpuData = Ptr32<uint8_t>::Make(cpu);
        // The record takes 8 bytes: the end triangle in 4 bytes, the slot in 2, and 2 zero bytes
        // left by Alloc. cpuSize grows to cover them.
        part->cpuSize = size + 8;
        meshes[0].sectionOffset = size;
        meshes[0].sectionCount = 1;
    }
    // The delta stream of a batch's morph entry.
    const uint8_t* Stream(uint32_t k, uint32_t batch, uint32_t entry) const {
        // Two lookups: the batch record's table offset at byte 8, then the entry's stream offset
        // at byte 4 of its 8-byte slot. Entry numbers follow the order of the spec's morph list
        // for that batch.
        uint32_t entries, offset;
        std::memcpy(&entries, cpuBytes + meshes[k].batchOffset + 16 * batch + 8, 4);
        std::memcpy(&offset, cpuBytes + entries + 8 * entry + 4, 4);
        return cpuBytes + offset;
    }

    // The arena blocks this model owns; data, meshes, part, item and cpuBytes all point into them.
    std::vector<void*> blocks;
    std::vector<uint32_t> batchOffsets;
    frModelData* data;
    frModelMesh* meshes;
    frModelPart* part;
    frModelRenderItem* item;
    uint8_t* cpuBytes;
};

// ---- Palettes (no device) -------------------------------------------------

class PaletteTest : public ::testing::Test {
protected:
    // The bind skeleton has 4 bones and the pose skeleton 3, so a four-entry palette must remap
    // and fall back on its fourth bone. Inverse bind matrices Affine(1 + k, k) and poses
    // Affine(-0.5(k + 1), 10 + k) make every product distinct.
    PaletteTest() : layer(4, 2, 0), node(&layer, nullptr, nullptr), bind(4, 0), poseSkeleton(3, 0), root(poseSkeleton.s) {
        for (int k = 0; k < 4; ++k) inverseBind[k] = Affine(1.0f + float(k), float(k));
        for (int k = 0; k < 3; ++k) root.poses[k] = Affine(-0.5f * float(k + 1), 10.0f + float(k));
        // A zeroed model record whose only field is the bind skeleton, which the states point at
        // through part.
        data = static_cast<frModelData*>(test::ArenaAlloc(sizeof(frModelData)));
        std::memset(data, 0, sizeof *data);
        data->skeleton = Ptr32<frSkeletonData>::Make(bind.s);
    }
    ~PaletteTest() override { test::ArenaFree(data); }

    // A state pointing at the test's inverse bind matrices and fake root. Only flags and size
    // vary. Everything else starts zero, so palette and previousPalette start null.
    frModelSkinState State(uint8_t flags, uint16_t size) {
        frModelSkinState s{};
        s.part = data;
        s.boneMatrices = inverseBind;
        s.manager = &root;
        s.paletteFlags = flags;
        s.paletteSize = size;
        return s;
    }
    void Frame(std::initializer_list<frModelSkinState*> states, uint32_t need) {
        // BeginFrame comes after the flush, so each call gives a new frame number, which the stamp
        // and previous-palette checks compare against.
        node.FlushFrame();  // the next frame
        node.BeginFrame();
        frModelSkinState* previous = nullptr;
        // Links the states through frameNext in the order given and ends the list with null, so
        // each test controls the order in which palettes are laid out.
        for (frModelSkinState* s : states) {
            if (previous) previous->frameNext = s;
            else node.skinnedHead = s;
            previous = s;
            s->frameNext = nullptr;
        }
        node.skinnedTail = previous;
        // need is the total of all palette sizes in the frame. In the remap test it is 3 + 4 = 7,
        // because the unskinned state adds nothing.
        node.paletteNeed = need;
        node.BuildPalettes();
    }

    fRenderLayerBase layer;
    TestNode node;
    Skeleton bind, poseSkeleton;
    FakeRoot root;
    alignas(16) Matrix44 inverseBind[4];
    frModelData* data;
};

TEST_F(PaletteTest, BuffersGrowInStepsOf1024PastTheOtherBuffer) {
    // Each row is the capacity primed into buffer 0, the frame's need, and the expected new
    // capacity. The result is the larger of the other buffer's capacity and the need rounded up to
    // 1024. For example, 1500 against 1024 gives 2048, 100 against 3072 keeps 3072, 1024 stays
    // 1024, and 1025 rounds to 2048.
    struct Row {
        uint32_t other, need, expected;
    } rows[] = {{1024, 1500, 2048}, {3072, 100, 3072}, {0, 1024, 1024}, {0, 1025, 2048}};
    for (const Row& row : rows) {
        TestNode n(&layer, nullptr, nullptr);
        if (row.other) {
            // 64 bytes per matrix, aligned to 16 bytes.
            n.paletteBuffers[0] = static_cast<Matrix44*>(MemAllocAligned(16, row.other * 64, 0));
            n.paletteCapacity[0] = row.other;
        }
        n.paletteNeed = row.need;
        n.BuildPalettes();  // swaps first: the primed buffer is now the other one
        EXPECT_EQ(n.paletteCapacity[1], row.other);
        EXPECT_EQ(n.paletteCapacity[0], row.expected) << row.need;
        // Blend indices up to 255 past the last palette read identities.
        ASSERT_NE(n.paletteBuffers[0], nullptr);
        // Sampling offsets 0 and 254 past the capacity checks both ends of the identity tail that
        // sits behind the palettes.
        for (uint32_t i : {0u, 254u}) EXPECT_TRUE(Same(n.paletteBuffers[0][row.expected + i], Matrix44::Identity()));
    }
}

TEST_F(PaletteTest, ANeedOfZeroBuildsNothing) {
    // With flags 1 this state would be posed, but need 0 makes the frame build nothing.
    frModelSkinState s = State(1, 4);
    Frame({&s}, 0);
    EXPECT_EQ(s.palette, nullptr);
    EXPECT_EQ(node.paletteBuffers[0], nullptr);
    // The stamp stays 0, so this state is not marked as handled in this frame.
    EXPECT_EQ(s.paletteStamp, 0u);
}

TEST_F(PaletteTest, IdentityRemappedAndUnskinnedStates) {
    // In this test flags 5 gives identities, 1 a posed palette and 0 no palette.
    frModelSkinState identity = State(5, 3), posed = State(1, 4), none = State(0, 4);
    frSkeletonMapping mapping{};
    // Palette entries 0, 1 and 2 read pose bones 2, 0 and 1. Entry 3 has no bone in the three-bone
    // pose.
    uint8_t boneMap[4] = {2, 0, 1, frSkeletonMapping::kMissingBone};
    mapping.boneMap = boneMap;
    posed.mapping = &mapping;
    // A stale pointer that the frame must replace with null.
    none.palette = inverseBind;  // cleared
    Frame({&identity, &none, &posed}, 7);
    ASSERT_NE(identity.palette, nullptr);
    EXPECT_EQ(identity.palette, node.paletteBuffers[0]);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(Same(identity.palette[k], Matrix44::Identity())) << k;
    // Palettes are packed in list order, and the unskinned state between them takes no room. posed
    // therefore starts right after identity's three matrices, not after seven.
    EXPECT_EQ(posed.palette, identity.palette + 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(Same(posed.palette[k], Matrix44MultiplyAffine(inverseBind[k], root.poses[boneMap[k]]))) << k;
    EXPECT_TRUE(Same(posed.palette[3], Matrix44::Identity()));  // a bone the pose lacks stays at rest
    EXPECT_EQ(none.palette, nullptr);
    EXPECT_EQ(none.previousPalette, nullptr);
    // An unskinned state is stamped with the current frame as well.
    EXPECT_EQ(none.paletteStamp, node.frame);
    EXPECT_EQ(posed.paletteStamp, node.frame);
}

TEST_F(PaletteTest, PreviousPaletteIsLastFramesOnlyWhenSkinnedInIt) {
    // late first appears in the second frame, so its palette has no previous frame to come from.
    frModelSkinState a = State(1, 3), late = State(1, 3);
    Frame({&a}, 3);
    EXPECT_EQ(a.previousPalette, a.palette);  // not skinned before: no motion
    Matrix44* first = a.palette;
    const Matrix44 firstValue = first[1];
    // The pose changes between frames, so the new palette differs from the copy kept in
    // firstValue.
    root.poses[0] = Affine(4.0f, -1.0f);
    Frame({&a, &late}, 6);
    EXPECT_EQ(a.previousPalette, first);
    // The old buffer still holds last frame's values, because the new frame wrote into the other
    // buffer.
    EXPECT_TRUE(Same(a.previousPalette[1], firstValue));
    EXPECT_NE(a.palette, first);  // buffers alternate
    EXPECT_EQ(a.palette, node.paletteBuffers[0]);
    EXPECT_EQ(first, node.paletteBuffers[1]);
    EXPECT_EQ(late.previousPalette, late.palette);
    Frame({&a}, 3);
    // On the third frame the buffers swap back, so a lands in the first buffer again.
    EXPECT_EQ(a.palette, first);
    // A frame of need 0 without a, so a's stamp falls one frame behind.
    Frame({}, 0);
    Frame({&a}, 3);  // skipped a frame: no motion
    EXPECT_EQ(a.previousPalette, a.palette);
}

TEST(ModelPalette, ComposeIsTheFullProductThenWorld) {
    Matrix44 inverseBind[3], pose[3], out[3];
    // Filled matrices have no affine structure, so only a full 4x4 product matches the expected
    // values.
    for (int k = 0; k < 3; ++k) {
        inverseBind[k] = Filled(float(k));
        pose[k] = Filled(0.25f * float(k) - 3.0f);
    }
    const Matrix44 world = Affine(2.0f, 5.0f);
    // flags 0: the output is the bone-space product, and world is not applied.
    frModelPaletteDriver driver{inverseBind, &world, 0};
    frModelPalette::Compose(out, pose, driver, 3);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(Same(out[k], Matrix44Multiply(inverseBind[k], pose[k])));
    // With kWorldSpace the full product is followed by an affine multiply by world.
    driver.flags = frModelPaletteDriver::kWorldSpace;
    frModelPalette::Compose(out, pose, driver, 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(Same(out[k], Matrix44MultiplyAffine(Matrix44Multiply(inverseBind[k], pose[k]), world)));
}

// ---- Output buffers and jobs (recording device, fragment layer) -----------

class SkinningNodeTest : public render_test::RenderDeviceFixture {
protected:
    // Names, device, model module, effect pool, layer, then node; the node is built on the layer
    // and device. Both test palettes hold 256 random matrices with different seeds, so motion
    // output depends on the current palette and the previous one alike.
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        fName::Init();
        CreateDevice();
        frModel::Initialise(m_device);
        pool = f3dxEffectPool::Create(m_device, 65536);
        ASSERT_NE(pool, nullptr);
        layer = std::make_unique<fFragmentRenderLayer>(&client, m_device, pool, nullptr, nullptr);
        node = std::make_unique<TestNode>(layer.get(), m_device, nullptr);
        palette = test::AlignedBytes(256 * 64);
        test::RandomPalette(palette.data(), 7);
        previous = test::AlignedBytes(256 * 64);
        test::RandomPalette(previous.data(), 8);
    }
    // Teardown runs in reverse order of setup. failLock is reset here so a test that stops between
    // setting and clearing it does not make the next test's locks fail.
    void TearDown() override {
        node.reset();
        layer.reset();
        if (pool) pool->Release();
        frModel::Shutdown();
        fName::Shutdown();
        render_test::record::GetTestSwitches().failLock = false;
        RenderDeviceFixture::TearDown();
    }

    // A state of the model with the test palettes, in the frame's list.
    frModelSkinState State(const SkinModel& model, frAnimPoseSource* root = nullptr) {
        // The state points straight at the fixture's palettes, bypassing BuildPalettes.
        // paletteSize 4 covers the bone indices 0 to 3 in every generated vertex.
        frModelSkinState s{};
        s.part = model.data;
        s.manager = root;
        s.paletteFlags = 1;
        s.itemMask = 1;
        s.paletteSize = 4;
        s.palette = reinterpret_cast<Matrix44*>(palette.data());
        s.previousPalette = reinterpret_cast<Matrix44*>(previous.data());
        return s;
    }
    // The head is reset first, so an empty list queues nothing. The call log is cleared just
    // before QueueSkinning, so CountCalls sees only that call's device work.
    void Queue(std::initializer_list<frModelSkinState*> states) {
        frModelSkinState* last = nullptr;
        node->skinnedHead = nullptr;
        for (frModelSkinState* s : states) {
            if (last) last->frameNext = s;
            else node->skinnedHead = s;
            last = s;
            s->frameNext = nullptr;
        }
        node->skinnedTail = last;
        render_test::record::ClearCallLog();
        node->QueueSkinning();
    }
    size_t CountCalls(const char* name) {
        size_t n = 0;
        for (const std::string& c : Calls()) n += c == name;
        return n;
    }
    // Locks the whole buffer for reading and copies bytes from the state's position. The caller
    // picks bytes as vertices times stride, for example 50 * 20.
    std::vector<uint8_t> Output(frModelSkinState& s, uint32_t mesh, uint32_t bytes) {
        auto* buffer = static_cast<f3dVertexBuffer*>(s.outputs[mesh].buffer);
        const auto* base = static_cast<const uint8_t*>(buffer->Lock(0, 0, kf3dLockReadOnly));
        EXPECT_NE(base, nullptr);
        std::vector<uint8_t> out(base + s.outputs[mesh].position, base + s.outputs[mesh].position + bytes);
        buffer->Unlock();
        return out;
    }
    // The reference skinning of a mesh's vertices: packed, or staged with
    // the morph streams' deltas at their weights.
    std::vector<uint8_t> Reference(const SkinModel& model, uint32_t mesh, const Matrix44* pal, const void* prev,
                                   const std::vector<std::pair<const uint8_t*, float>>& morphs = {}) {
        const frModelMesh& m = model.meshes[mesh];
        const uint32_t layout = m.Format()->layout;
        const SkinLayout& l = kSkinLayouts[layout];
        // The form has motion exactly when a previous palette is passed, morphs when any pairs are
        // passed, and the grouped kernel when the mesh has no ungrouped vertices.
        const SkinKernelForm form{layout, prev != nullptr, !morphs.empty(), m.ungrouped == 0};
        // Sized by the motion stride when prev is set; for layout 0 the tests use 32 bytes with
        // motion and 20 without.
        std::vector<uint8_t> out(size_t(prev ? l.outputMotionStride : l.outputStride) * m.vertexCount, 0);
        // Layout 0 leaves its last four bytes: the test buffers start out zero.
        if (morphs.empty()) {
            SkinReference(form, out.data(), model.Source(mesh), m.vertexCount, pal, prev, m.groupCounts);
            return out;
        }
        // The morph path unpacks to the staged layout, adds each stream's deltas at its weight
        // with a scale of 1, then skins the staged vertices instead of the packed ones.
        test::AlignedBytes staged(size_t(l.stagedStride) * m.vertexCount);
        frModelVertex::UnpackReference(layout, staged.data(), model.Source(mesh), m.vertexCount);
        const float scale = 1.0f;
        for (const auto& [stream, w] : morphs)
            frModelVertex::AddDeltasReference(layout, staged.data(), m.vertexCount, stream, &w, &scale);
        SkinReference(form, out.data(), staged.data(), m.vertexCount, pal, prev, m.groupCounts);
        return out;
    }
    void ZeroBuffer(int i) {
        // The output buffers have an element size of 1, so the element count is the byte count and
        // the whole buffer is cleared.
        f3dVertexBuffer* b = node->outputBuffers[i];
        void* p = b->Lock(0, 0, kf3dLockReadOnly);
        std::memset(p, 0, b->GetElementCount());
        b->Unlock();
    }

    fFragmentLayerClient client;
    f3dxEffectPool* pool = nullptr;
    std::unique_ptr<fFragmentRenderLayer> layer;
    std::unique_ptr<TestNode> node;
    // Sixteen-byte buffers that SetUp replaces with the two 256-matrix palettes.
    test::AlignedBytes palette{16}, previous{16};
};

TEST_F(SkinningNodeTest, ModeTwoRecordsComeFirstGroupedByFormat) {
    // One mode-3 mesh and two mode-2 meshes of different formats, so the layout shows both the
    // split between buffers and the grouping by format.
    MeshSpec source, colour, plain;
    source.word = 3;        // mode 3
    source.vertices = 10;
    colour.word = 2 | 16;   // mode 2, colour
    colour.vertices = 30;
    plain.vertices = 20;
    SkinModel model({source, colour, plain}, nullptr, 1);
    // Formats were made in mesh order; after the swap mesh 2 has the
    // smaller sequence number.
    std::swap(model.meshes[1].format, model.meshes[2].format);
    std::swap(model.meshes[1].flags, model.meshes[2].flags);
    std::swap(model.meshes[1].vertexCount, model.meshes[2].vertexCount);
    // Two states of the same model, to show that records are grouped by format across states, not
    // by state.
    frModelSkinState a = State(model), b = State(model);
    Queue({&a, &b});
    node->FinishSkinning();
    ASSERT_NE(a.outputs, nullptr);
    ASSERT_NE(node->outputBuffers[0], nullptr);
    ASSERT_NE(node->outputBuffers[1], nullptr);
    // Mesh 2 (the format made first, 30 vertices of 20 bytes) of a, then
    // of b; then mesh 1 (20 of 20).
    EXPECT_EQ(a.outputs[1].buffer, node->outputBuffers[0]);
    // Both states' ranges of one format are laid out before the next format's. a's mesh 2 starts
    // at 0 and b's at 30 * 20 = 600. a's mesh 1 starts at 1200 and b's at 1200 + 20 * 20 = 1600.
    EXPECT_EQ(a.outputs[2].position, 0u);
    EXPECT_EQ(b.outputs[2].position, 600u);
    EXPECT_EQ(a.outputs[1].position, 1200u);
    EXPECT_EQ(b.outputs[1].position, 1600u);
    EXPECT_EQ(a.outputs[0].buffer, node->outputBuffers[1]);
    EXPECT_EQ(a.outputs[0].position, 0u);
    EXPECT_EQ(b.outputs[0].position, 240u) << "mode 3 holds source records of 24 bytes";
    // The first buffer holds 1 MiB of single-byte elements.
    EXPECT_EQ(node->outputBuffers[0]->GetElementCount(), 0x100000u);
    EXPECT_EQ(node->outputBuffers[0]->GetElementSize(), 1u);
    EXPECT_EQ(node->outputBuffers[0]->GetUsage(), kf3dUsageDynamic);
    EXPECT_EQ(node->outputBuffers[1]->GetUsage(), 8u);
}

TEST_F(SkinningNodeTest, OutputBuffersGrowOnlyWhenAFrameNeedsMore) {
    MeshSpec mesh;
    SkinModel model({mesh}, nullptr, 2);
    frModelSkinState s = State(model);
    // Each row gives the vertex count, the motion flag and the expected size. Output is vertices *
    // 20 bytes, or * 32 with motion, rounded up to a whole MiB and never shrunk. For example,
    // 52429 * 20 = 1,048,580 needs 2 MiB, and 150000 * 20 = 3,000,000 needs 3 MiB.
    struct Row {
        uint32_t vertices, motion, expected;
    } rows[] = {
        {1, 0, 0x100000},
        {52428, 0, 0x100000},       // 1,048,560 bytes
        {32768, 1, 0x100000},       // exactly 1 MiB with Motion
        {52429, 0, 0x200000},       // one byte past 1 MiB
        {10, 0, 0x200000},          // kept
        {150000, 0, 0x300000},
    };
    for (const Row& row : rows) {
        // The same model and state are queued again with only the vertex count changed, so each
        // row tests growth from the previous row's size.
        model.meshes[0].vertexCount = row.vertices;
        node->modeFlags = row.motion;
        Queue({&s});
        node->FinishSkinning();
        ASSERT_NE(node->outputBuffers[0], nullptr);
        EXPECT_EQ(node->outputBuffers[0]->GetElementCount(), row.expected) << row.vertices;
        // No mesh is mode 3, so the second buffer is never created.
        EXPECT_EQ(node->outputBuffers[1], nullptr);
    }
}

// Mode-3 meshes get no job: their ranges in the second buffer receive their
// source records as stored, for posed and still states alike (the ranges
// would overlap if sized by the output stride), in one lock undone at once.
TEST_F(SkinningNodeTest, OnlyModeThreeMeshesPostNoJobAndGetTheirSourceRecords) {
    MeshSpec source, wider;
    // Layout 0 records are 24 bytes, larger than the 20-byte output stride, so ranges sized by the
    // output stride would overlap.
    source.word = 3;  // layout 0: 24-byte source records, 20-byte output
    source.vertices = 40;
    source.batchEnds = {40};
    wider.word = 3 | 4 | 16;  // layout 3: 28-byte source records
    wider.vertices = 7;
    wider.batchEnds = {7};
    SkinModel model({source, wider}, nullptr, 3);
    frModelSkinState posed = State(model), still = State(model);
    // posed with flags 2 and still with flags 0 and null palettes must both receive the records.
    posed.paletteFlags = 2;
    still.paletteFlags = 0;
    still.palette = still.previousPalette = nullptr;
    Queue({&posed, &still});
    // No ticket means no skinning job was posted.
    EXPECT_EQ(node->skinningTicket, 0u);
    // A single lock covers both states and both meshes.
    EXPECT_EQ(CountCalls("VertexBuffer::Lock"), 1u);
    ASSERT_NE(node->outputBuffers[1], nullptr);
    EXPECT_FALSE(node->outputBuffers[1]->IsLocked());
    EXPECT_EQ(node->outputBuffers[0], nullptr);
    for (frModelSkinState* s : {&posed, &still})
        for (uint32_t k = 0; k < 2; ++k) {
            // Range size comes from the format's source size, for example 40 * 24 = 960 bytes for
            // mesh 0.
            const uint32_t bytes = model.meshes[k].vertexCount * model.meshes[k].Format()->sourceSize;
            ASSERT_NE(s->outputs, nullptr);
            EXPECT_EQ(s->outputs[k].buffer, node->outputBuffers[1]);
            EXPECT_EQ(Output(*s, k, bytes), std::vector<uint8_t>(model.Source(k), model.Source(k) + bytes))
                << (s == &still ? "still " : "posed ") << k;
        }

    // A failed lock, or records outside the CPU data, leave no range to draw.
    render_test::record::GetTestSwitches().failLock = true;
    Queue({&posed});
    render_test::record::GetTestSwitches().failLock = false;
    EXPECT_EQ(posed.outputs[0].buffer, nullptr);
    EXPECT_EQ(posed.outputs[1].buffer, nullptr);
    // Mesh 1's 7 records now start 8 bytes before the end of the CPU data and would run past it.
    // Only mesh 1 loses its range; mesh 0 keeps its range.
    model.meshes[1].sourceOffset = model.part->cpuSize - 8;
    Queue({&posed});
    EXPECT_EQ(posed.outputs[0].buffer, node->outputBuffers[1]);
    EXPECT_EQ(posed.outputs[1].buffer, nullptr);
}

TEST_F(SkinningNodeTest, EachBufferIsLockedOnceAndAFailedLockPostsNothing) {
    MeshSpec a, b;
    a.vertices = 300;
    // Two batches on the first mesh, so two jobs write into one range.
    a.batchEnds = {100, 300};
    b.word = 2 | 4;  // one tangent: another format
    b.vertices = 50;
    b.batchEnds = {50};
    SkinModel model({a, b}, nullptr, 4);
    frModelSkinState s1 = State(model), s2 = State(model);
    Queue({&s1, &s2});
    // A nonzero ticket means jobs were posted. The buffer stays locked until FinishSkinning waits
    // for them, then unlocks it and clears the ticket.
    EXPECT_NE(node->skinningTicket, 0u);
    EXPECT_EQ(CountCalls("VertexBuffer::Lock"), 1u);
    EXPECT_TRUE(node->outputBuffers[0]->IsLocked());
    node->FinishSkinning();
    EXPECT_FALSE(node->outputBuffers[0]->IsLocked());
    EXPECT_EQ(node->skinningTicket, 0u);
    // Checks the second format's range of the second state against the reference skinning.
    EXPECT_EQ(Output(s2, 1, 50 * 20), Reference(model, 1, s2.palette, nullptr));

    // Zeroing the buffer first means any output found later must have been written by a job.
    ZeroBuffer(0);
    render_test::record::GetTestSwitches().failLock = true;
    Queue({&s1, &s2});
    render_test::record::GetTestSwitches().failLock = false;
    // With the lock failed nothing is posted and no ticket is taken.
    EXPECT_EQ(node->skinningTicket, 0u);
    node->FinishSkinning();
    // Zero bytes are all that remain, so no job wrote into the old range.
    EXPECT_EQ(Output(s1, 0, 300 * 20), std::vector<uint8_t>(300 * 20, 0));
}

// Batches of a grouped mesh carry their own share of the groups: the
// output equals one grouped pass over the whole mesh.
TEST_F(SkinningNodeTest, GroupedBatchesSkinWithTheirOwnGroupCounts) {
    MeshSpec grouped;
    grouped.vertices = 400;
    // The first batch boundary, at 150, falls inside the second group of 300 vertices, which spans
    // vertices 100 to 400.
    grouped.batchEnds = {150, 400};
    grouped.groups[0] = 100;
    grouped.groups[1] = 300;
    grouped.ungrouped = 0;
    SkinModel model({grouped}, nullptr, 5);
    frModelSkinState s = State(model);
    for (uint32_t motion : {0u, 1u}) {
        node->modeFlags = motion;
        if (node->outputBuffers[0]) ZeroBuffer(0);  // layout 0 leaves bytes 16-19 of each vertex
        Queue({&s});
        node->FinishSkinning();
        // The stride changes with the motion flag, so the two passes compare 8000 and 12800 bytes.
        const uint32_t stride = motion ? 32 : 20;
        EXPECT_EQ(Output(s, 0, 400 * stride), Reference(model, 0, s.palette, motion ? s.previousPalette : nullptr))
            << motion;
    }
}

// Morph pairs: weights above 0.002 through the state's remap, at most 64.
TEST_F(SkinningNodeTest, MorphPairsAboveTheThresholdThroughTheRemapAtMost64) {
    std::mt19937 rng(11);
    // One random delta stream per target, each covering the mesh's 64 vertices.
    std::vector<test::DeltaStream> streams(70);
    for (auto& d : streams) d.Random(64, 60, rng);
    MeshSpec mesh;
    mesh.vertices = 64;
    mesh.batchEnds = {64};
    mesh.morphs.resize(1);
    for (uint16_t t = 0; t < 70; ++t) mesh.morphs[0].push_back({t, streams[t].bytes});
    // The part has 70 targets, one per entry. The root has 80 weights, so a remapped index such as
    // 3, or any index up to 79, has a weight.
    Skeleton partSkeleton(4, 70), rootSkeleton(4, 80);
    SkinModel model({mesh}, partSkeleton.s, 6);
    FakeRoot root(rootSkeleton.s);
    ASSERT_NE(root.floatValues, nullptr);
    // Entry t of batch 0 holds target t, so this returns target t's stream.
    auto streamOf = [&](uint32_t t) { return model.Stream(0, 0, t); };
    frModelSkinState s = State(model, &root);
    // Queues, waits for the jobs, then returns the 64 vertices of 20 bytes that the state's range
    // now holds.
    auto run = [&] {
        Queue({&s});
        node->FinishSkinning();
        return Output(s, 0, 64 * 20);
    };

    // Only target 1 is active: at 0.002 it is dropped, at 0.0021 kept.
    std::vector<float>& w = root.weights;
    // The threshold is strict: exactly 0.002 contributes nothing, so the output equals the
    // unmorphed reference.
    w[1] = 0.002f;
    EXPECT_EQ(run(), Reference(model, 0, s.palette, nullptr));
    w[1] = 0.0021f;
    EXPECT_EQ(run(), Reference(model, 0, s.palette, nullptr, {{streamOf(1), 0.0021f}}));

    // Through a remap: entry 1 reads weight 3, and 0xFFFF drops entry 2.
    std::vector<uint16_t> targetMap(70, 0xFFFF);
    // Entry 1 reads weight 3; every other entry maps to 0xFFFF and is dropped.
    targetMap[1] = 3;
    frSkeletonMapping mapping{};
    mapping.targetMap = targetMap.data();
    mapping.flags = frSkeletonMapping::kFoundTarget;
    s.mapping = &mapping;
    // Clearing all 80 weights leaves w[3] as the only active weight.
    w.assign(80, 0.0f);
    w[3] = 0.5f;
    EXPECT_EQ(run(), Reference(model, 0, s.palette, nullptr, {{streamOf(1), 0.5f}}));
    mapping.flags = 0;  // the remap found no target: no morphs
    EXPECT_EQ(run(), Reference(model, 0, s.palette, nullptr));
    // Without a mapping, entry t reads weight t directly.
    s.mapping = nullptr;

    // 70 active targets: the first 64 are applied.
    std::vector<std::pair<const uint8_t*, float>> first64;
    // Weights run from 0.01 to 0.079, all above the threshold. Only the first 64 entries, in entry
    // order, are expected to apply.
    for (uint32_t t = 0; t < 70; ++t) {
        w[t] = 0.01f + 0.001f * float(t);
        if (t < 64) first64.push_back({streamOf(t), w[t]});
    }
    EXPECT_EQ(run(), Reference(model, 0, s.palette, nullptr, first64));
}

// Two instances of one mode-2 mesh under two poses, one with a morph
// target on its first batch, with Motion: each output range is the
// reference skinning, the Motion from last frame's palette.
TEST_F(SkinningNodeTest, InstancesAreSkinnedThroughTheFrame) {
    test::SkeletonDesc desc = test::ChainSkeleton(4, 0, 1);
    // Adding this slot makes the placed skeleton carry bone matrices that the palette uses.
    desc.slotMask |= 1u << frSkeletonData::kBoneMatrices;
    frSkeletonData* skeleton = test::PlaceSkeleton(test::BuildSkeleton(desc));
    ASSERT_NE(skeleton, nullptr);
    for (int k = 0; k < 4; ++k) skeleton->BoneMatrices()[k] = Affine(1.0f + 0.1f * float(k), float(k));
    std::mt19937 rng(12);
    test::DeltaStream stream;
    // The stream covers 200 vertices, the length of the first batch.
    stream.Random(200, 50, rng);
    MeshSpec mesh;
    mesh.vertices = 300;
    mesh.batchEnds = {200, 300};
    // Target 0 is on the first batch only; the second batch's list is empty.
    mesh.morphs = {{{0, stream.bytes}}, {}};
    {
        SkinModel model({mesh}, skeleton, 13);
        fRenderView view(nullptr);
        layer->AddView(&view);
        node->CreateLayerBinding(&view);
        // Motion is on, so each output vertex is 32 bytes and also depends on last frame's
        // palette.
        node->modeFlags = 1;
        FakeRoot r1(skeleton), r2(skeleton);
        ASSERT_NE(r2.floatValues, nullptr);
        // Only b's root has a nonzero weight, so a's output is the plain reference.
        r2.weights[0] = 0.75f;
        frModelInstance a(node.get(), nullptr, model.data, &r1, 1, frModelMaterialOptions{});
        frModelInstance b(node.get(), nullptr, model.data, &r2, 1, frModelMaterialOptions{});
        // Each instance owns its own state, so each gets its own palette and output ranges.
        ASSERT_NE(a.skinState, b.skinState);
        std::vector<Matrix44> palettes[2][2];
        for (int f = 0; f < 2; ++f) {
            for (int k = 0; k < 4; ++k) {
                // Poses change between the two frames, so the previous palette used for motion
                // differs from the current one.
                r1.poses[k] = Affine(0.5f + float(f + k), float(k) - float(f));
                r2.poses[k] = Affine(-1.0f - float(k), 2.0f * float(f));
            }
            // One frame of the node's stages: prepare, submit both instances, finish, then the
            // frame begin and end that build palettes and run the jobs.
            node->Prepare();
            ASSERT_TRUE(node->SubmitInstance(&view, &a, 0, 1));
            ASSERT_TRUE(node->SubmitInstance(&view, &b, 0, 1));
            node->Finish();
            node->OnFrameBegin();
            node->OnFrameEnd();
            for (int i = 0; i < 2; ++i) {
                frModelSkinState* s = (i ? b : a).skinState;
                ASSERT_NE(s->palette, nullptr);
                // The palette is copied each frame because the buffer behind it is reused two
                // frames later.
                palettes[i][f].assign(s->palette, s->palette + 4);
            }
        }
        for (int i = 0; i < 2; ++i) {
            frModelSkinState* s = (i ? b : a).skinState;
            const Matrix44* pal = palettes[i][1].data();
            const Matrix44* prev = palettes[i][0].data();
            // The roots still hold the second frame's poses, which built palette 1.
            EXPECT_TRUE(Same(pal[2], Matrix44MultiplyAffine(skeleton->BoneMatrices()[2], (i ? r2 : r1).poses[2])));
            std::vector<uint8_t> expected = Reference(model, 0, pal, prev);
            // b's first 200 vertices are morphed. Their reference is computed with the vertex
            // count cut to 200, then copied over the head of the unmorphed reference, and the
            // count is restored before the output check.
            if (i == 1) {
                model.meshes[0].vertexCount = 200;
                const std::vector<uint8_t> morphed = Reference(model, 0, pal, prev, {{model.Stream(0, 0, 0), 0.75f}});
                model.meshes[0].vertexCount = 300;
                std::copy(morphed.begin(), morphed.end(), expected.begin());
            }
            EXPECT_EQ(Output(*s, 0, 300 * 32), expected) << i;
        }
        layer->RemoveView(&view);
    }
    // The placed skeleton is released and then its arena memory is freed.
    frSkeletonData::Release(skeleton);
    test::ArenaFree(skeleton);
}

// The mesh node draws a frame's CPU-skinned output: the jobs are waited for
// before the run, and stream 0 is bound exactly where the jobs wrote the
// reference skinning of the posed vertices.
class DrawingMeshNode : public frMeshNode {
public:
    using frMeshNode::frMeshNode;

protected:
    // These overrides select no technique and always accept the material, so DrawMeshItems reaches
    // the draw call.
    void SelectTechnique(const frMeshDrawItem*) override {}
    bool ApplyMaterial(const frMeshDrawItem*) override { return true; }
};

// One frame of a 300-vertex mode-2 mesh on `skeleton` posed by `root`,
// through the node's own stages, drawn: the jobs are waited for, the
// recorded draw has the mesh's index range and stream 0 holds the reference
// skinning with the frame's palette. `pose` runs between the node's Finish
// (where the root is asked for a pose) and the frame's start; `check` sees
// the palette.
class PosedDrawTest : public SkinningNodeTest {
protected:
    // pose runs after Finish and before OnFrameBegin, which builds the palette and posts the jobs.
    // check sees the palette before anything is drawn.
    void DrawPosedFrame(frSkeletonData* skeleton, frAnimPoseSource& root, const std::function<void()>& pose,
                        const std::function<void(const Matrix44*)>& check) {
        MeshSpec mesh;
        mesh.vertices = 300;
        mesh.batchEnds = {120, 300};
        SkinModel model({mesh}, skeleton, 21);
        // One section of 100 triangles behind the model's CPU data.
        model.AddOneSection(100);
        // With 16-bit indices, byte 64 is index 32, the start index the draw must record.
        model.meshes[0].firstIndexByte = 64;
        // The part's index and vertex buffers only give the draw valid handles; stream 0 is
        // expected to come from the skinning output instead.
        f3dIndexBuffer* indices = m_device->CreateIndexBuffer(f3dFormat_R16u_In16, 512, 0);
        f3dVertexBuffer* vertices = m_device->CreateVertexBuffer(nullptr, 4096, 0);
        ASSERT_TRUE(indices && vertices);
        model.part->indexBuffer = m_device->GetObjectTable().GetHandle(indices, kf3dObjectIndexBuffer);
        model.part->vertexBuffer = m_device->GetObjectTable().GetHandle(vertices, kf3dObjectVertexBuffer);
        // A minimal vertex shader is set so the device has one bound when the draw is recorded.
        m_device->SetVertexShader(VertexShader("vs_2_0\ndcl_position v0\nmov oPos, v0\n"));

        DrawingMeshNode meshNode(layer.get(), m_device, nullptr);
        fRenderView view(nullptr);
        layer->AddView(&view);
        meshNode.CreateLayerBinding(&view);
        {
            frModelInstance instance(&meshNode, nullptr, model.data, &root, 1, frModelMaterialOptions{});
            meshNode.Prepare();
            ASSERT_TRUE(meshNode.SubmitInstance(&view, &instance, 0, 1));
            meshNode.Finish();
            pose();
            meshNode.OnFrameBegin();
            EXPECT_NE(meshNode.skinningTicket, 0u) << "the jobs are posted";
            frModelSkinState* s = instance.skinState;
            ASSERT_TRUE(s && s->palette && s->outputs);
            check(s->palette);

            frMeshDrawItem item{};
            item.instance = &instance;
            item.mesh = &model.meshes[0];
            item.visibility = 1;
            render_test::record::ClearDrawLog();
            // DrawMeshItems waits for the posted jobs before drawing, so the ticket is zero
            // afterwards.
            EXPECT_EQ(meshNode.DrawMeshItems(&item), nullptr);
            EXPECT_EQ(meshNode.skinningTicket, 0u);

            const std::vector<render_test::record::DrawRecord>& draws = render_test::record::GetDrawLog();
            ASSERT_EQ(draws.size(), 1u);
            EXPECT_EQ(draws[0].startIndex, 32u);
            // The section's 100 triangles become the primitive count; the vertex count is the
            // mesh's 300.
            EXPECT_EQ(draws[0].primitiveCount, 100u);
            EXPECT_EQ(draws[0].vertexCount, 300u);
            ASSERT_TRUE(draws[0].state.streams);
            const uint32_t offset = draws[0].state.streams->streams[0].offset;
            EXPECT_EQ(offset, s->outputs[0].position);
            auto* buffer = static_cast<f3dVertexBuffer*>(s->outputs[0].buffer);
            // The jobs are done and their lock released, so a read lock here sees the final bytes.
            ASSERT_FALSE(buffer->IsLocked());
            const auto* base = static_cast<const uint8_t*>(buffer->Lock(0, 0, kf3dLockReadOnly));
            ASSERT_NE(base, nullptr);
            // No previous palette is passed, because this node's frame does not use motion.
            const std::vector<uint8_t> expected = Reference(model, 0, s->palette, nullptr);
            const std::vector<uint8_t> drawn(base + offset, base + offset + expected.size());
            buffer->Unlock();
            EXPECT_EQ(drawn, expected);
            meshNode.OnFrameEnd();
        }
        layer->RemoveView(&view);
        indices->Release();
        vertices->Release();
    }
};

// Returns null if the skeleton cannot be placed. Otherwise the caller must call Release and then
// ArenaFree, as the tests do.
frSkeletonData* PaletteSkeleton() {
    test::SkeletonDesc desc = test::ChainSkeleton(4, 0, 1);
    desc.slotMask |= 1u << frSkeletonData::kBoneMatrices;
    frSkeletonData* skeleton = test::PlaceSkeleton(test::BuildSkeleton(desc));
    if (skeleton)
        for (int k = 0; k < 4; ++k) skeleton->BoneMatrices()[k] = Affine(1.0f + 0.1f * float(k), float(k));
    return skeleton;
}

TEST_F(PosedDrawTest, TheMeshNodeDrawsTheSkinnedOutputOfThePosedFrame) {
    frSkeletonData* skeleton = PaletteSkeleton();
    ASSERT_NE(skeleton, nullptr);
    {
        FakeRoot root(skeleton);
        // Poses are set before the frame, so the pose step has nothing to do.
        for (int k = 0; k < 4; ++k) root.poses[k] = Affine(0.5f + float(k), 1.0f - float(k));
        DrawPosedFrame(skeleton, root, [] {}, [&](const Matrix44* palette) {
            // Checks one palette entry against the bind matrix times the pose for that bone.
            EXPECT_TRUE(Same(palette[2], Matrix44MultiplyAffine(skeleton->BoneMatrices()[2], root.poses[2])));
        });
    }
    frSkeletonData::Release(skeleton);
    test::ArenaFree(skeleton);
}

// A mode-3 mesh drawn after a frame of the node's own stages, on a still
// instance and on a posed one: stream 0 is bound in the second output buffer
// with the source stride and holds exactly the mesh's source records.
TEST_F(SkinningNodeTest, AModeThreeMeshDrawsItsSourceRecords) {
    frSkeletonData* skeleton = PaletteSkeleton();
    ASSERT_NE(skeleton, nullptr);
    {
        MeshSpec mesh;
        mesh.word = 3;
        mesh.vertices = 50;
        // The mode-3 mesh has no batches, and the expected draw uses its records as stored.
        SkinModel model({mesh}, skeleton, 41);
        model.AddOneSection(20);
        f3dIndexBuffer* indices = m_device->CreateIndexBuffer(f3dFormat_R16u_In16, 512, 0);
        f3dVertexBuffer* vertices = m_device->CreateVertexBuffer(nullptr, 4096, 0);
        ASSERT_TRUE(indices && vertices);
        model.part->indexBuffer = m_device->GetObjectTable().GetHandle(indices, kf3dObjectIndexBuffer);
        model.part->vertexBuffer = m_device->GetObjectTable().GetHandle(vertices, kf3dObjectVertexBuffer);
        m_device->SetVertexShader(VertexShader("vs_2_0\ndcl_position v0\nmov oPos, v0\n"));
        DrawingMeshNode meshNode(layer.get(), m_device, nullptr);
        fRenderView view(nullptr);
        layer->AddView(&view);
        meshNode.CreateLayerBinding(&view);
        FakeRoot root(skeleton);
        // For example, 50 vertices of 24 bytes for a layout 0 mode-3 mesh.
        const uint32_t bytes = 50 * model.meshes[0].Format()->sourceSize;
        const std::vector<uint8_t> records(model.Source(0), model.Source(0) + bytes);
        // A still instance with no root, then a posed one. Each gets a fresh instance, but both
        // reuse the node's second output buffer.
        for (bool posed : {false, true}) {
            SCOPED_TRACE(posed ? "posed" : "still");
            frModelInstance instance(&meshNode, nullptr, model.data, posed ? &root : nullptr, 1,
                                     frModelMaterialOptions{});
            meshNode.Prepare();
            ASSERT_TRUE(meshNode.SubmitInstance(&view, &instance, 0, 1));
            meshNode.Finish();
            meshNode.OnFrameBegin();
            EXPECT_EQ(meshNode.skinningTicket, 0u) << "no job";
            frMeshDrawItem item{};
            item.instance = &instance;
            item.mesh = &model.meshes[0];
            item.visibility = 1;
            render_test::record::ClearDrawLog();
            EXPECT_EQ(meshNode.DrawMeshItems(&item), nullptr);
            const std::vector<render_test::record::DrawRecord>& draws = render_test::record::GetDrawLog();
            ASSERT_EQ(draws.size(), 1u);
            EXPECT_EQ(draws[0].primitiveCount, 20u);
            ASSERT_TRUE(draws[0].state.streams);
            const render_test::record::StreamBinding& stream = draws[0].state.streams->streams[0];
            f3dVertexBuffer* buffer = meshNode.outputBuffers[1];
            ASSERT_NE(buffer, nullptr);
            // The stream must be bound to the second output buffer's native object, not to the
            // part's vertex buffer.
            EXPECT_EQ(stream.buffer, buffer->GetHolder()->native);
            // Stream 0's stride is the source declaration's stride, not an output stride.
            EXPECT_EQ(stream.stride, model.meshes[0].Format()->source->GetStride());
            ASSERT_FALSE(buffer->IsLocked());
            const auto* base = static_cast<const uint8_t*>(buffer->Lock(0, 0, kf3dLockReadOnly));
            ASSERT_NE(base, nullptr);
            const std::vector<uint8_t> drawn(base + stream.offset, base + stream.offset + bytes);
            buffer->Unlock();
            EXPECT_EQ(drawn, records);
            meshNode.OnFrameEnd();
        }
        layer->RemoveView(&view);
        indices->Release();
        vertices->Release();
    }
    frSkeletonData::Release(skeleton);
    test::ArenaFree(skeleton);
}

// A clip played on an animation root poses the drawn mesh: the root's pose
// is the clip's blend (the scalar reference, bit for bit), the palette is
// built from it and the drawn vertices are its reference skinning.
TEST_F(PosedDrawTest, AClipPlayedOnARootPosesTheDrawnMesh) {
    // The animation module starts with immediate stage handlers, so the test advances the root
    // itself through SourceAdvance.
    frAnimImmediateStageHandlers immediate;
    frAnim::Init(&immediate);
    // The clip and its bindings are placed in a heap of 1 MiB.
    auto heap = std::make_unique<fHeap>(1u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
    frSkeletonData* skeleton = PaletteSkeleton();
    ASSERT_NE(skeleton, nullptr);
    anw::SampleClipDesc d;
    d.tracks = anw::MakeTracks(11, 4, 4, 0, 0, anw::TrackShape::RandomWalk, 1.0f, 31);
    Animation* clip = anw::PlaceSampleClip(d, heap.get());
    ASSERT_NE(clip, nullptr);
    clip->motionRotation = clip->motionTranslation = 0xFF;
    // Binds the clip's tracks to the skeleton's bones, which the root needs before it can play the
    // clip.
    ASSERT_TRUE(anw::DriveSkeleton(clip, skeleton, heap.get()));
    {
        frAnimManagerRoot root(skeleton);
        const frAnimPlayParams params{kAnimPlayLoop | kAnimPlayForwards, 0.3f, 1.0f, 1, 1.0f, 0.0f};
        root.AddAnimation(nullptr, clip, &params, "walk");
        frAnimBoneMask all{};
        all.count = 4;
        for (uint32_t b = 0; b < 4; ++b) frAnimBoneMask::Set(&all, b);
        const float dt = 0.05f;
        // Advances the clip by 0.05 seconds before the reference is taken, so the pose is not at
        // its start time.
        immediate.SourceAdvance(&root, &dt);
        // The reference pose is computed from the root's current state before any request runs,
        // and it must later match CurrentPose bit for bit.
        const anw::RefPose ref = anw::RefAnimate(root, all, root.backIndex);
        DrawPosedFrame(
            skeleton, root,
            [&] {
                // Asking for all four bones means every palette entry is built from an animated
                // pose.
                root.wantedBones = all;
                root.FinishRequests();
                // Waits until the animate step has written CurrentPose, because OnFrameBegin reads
                // it next.
                frAnimModule::WaitForAnimate();
            },
            [&](const Matrix44* palette) {
                ASSERT_EQ(std::memcmp(ref.pose.data(), root.CurrentPose(), 4 * sizeof(Matrix44)), 0);
                // Bone 3 is not the identity, so the palette checks below cannot pass with an
                // unposed root.
                EXPECT_FALSE(Same(root.CurrentPose()[3], Matrix44::Identity()));
                for (int k = 0; k < 4; ++k)
                    EXPECT_TRUE(Same(palette[k],
                                     Matrix44MultiplyAffine(skeleton->BoneMatrices()[k], root.CurrentPose()[k])))
                        << k;
            });
    }
    // The clip is released before the heap it lives in is reset; the module shuts down last.
    frAnimBoneSet::ReleaseClip(clip);
    frSkeletonData::Release(skeleton);
    test::ArenaFree(skeleton);
    heap.reset();
    frAnim::Shutdown();
}

// End to end from a written set: a model set from the writer, loaded through
// an overlay, one mode-2 mesh on a four-bone skeleton, posed by a clip
// played on an animation root; the item comes from the pass's batch build
// and is drawn by the pass. Stream 0 holds the reference skinning of the
// mesh's packed vertices with the palette of the clip's pose, and the
// recorded draw is the mesh's index range.
class WrittenSetDrawTest : public SkinningNodeTest {
protected:
    // The file system is set up once per suite, because loading a written set reads through it.
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    // The set is unloaded before the base teardown releases the model module and the device.
    void TearDown() override {
        written.Unload();
        SkinningNodeTest::TearDown();
    }
    const frModelSetData* Load(const mdw::SetDesc& desc) { return written.Load(desc); }

    model_test::WrittenModelSet written;
    mdw::BuiltSet& built = written.built;
};

TEST_F(WrittenSetDrawTest, AWrittenMeshPosedByAClipDrawsItsReferenceSkinning) {
    constexpr uint32_t kVertices = 30;
    constexpr uint32_t kPass = 1;
    mdw::SetDesc desc;
    desc.decls.push_back({{{"texcoord", 0, f3dFormat_R32G32f_In32}}});
    // The part has three leading indices and 240 bytes of vertex data. Those three indices put the
    // mesh's first index at 3.
    desc.parts.push_back({{}, {5, 6, 7}, std::vector<uint8_t>(8 * kVertices, 0x3C)});
    mdw::ModelDesc m;
    m.name = "walker";
    m.slots = {{"skin", 0, 0}};
    m.items = {{0, 4, 0, 1, 0, 0}};
    m.draws = {{0, 0}};
    mdw::MeshDesc mesh;
    mesh.decl = 0;
    mesh.flags = 2;  // skinned on the CPU, layout 0
    mesh.vertexCount = kVertices;
    mesh.itemMask = 1;
    mesh.ungrouped = 1;
    // One section of 30 / 3 = 10 triangles with no visibility slot.
    mesh.sections.push_back({kVertices / 3, -1, 0});
    mesh.batches.push_back(mdw::Batch(kVertices));
    // Indices run backwards, 29 down to 0.
    for (uint32_t i = 0; i < kVertices; ++i) mesh.indices.push_back(uint16_t(kVertices - 1 - i));
    // Random packed vertices: four bone indices, then half-float positions.
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    const uint32_t stride = mdw::PackedStride(mesh.flags);
    mesh.packed.resize(size_t(stride) * kVertices);
    for (uint32_t v = 0; v < kVertices; ++v) {
        uint8_t* q = &mesh.packed[size_t(stride) * v];
        // The whole record is random, then bytes 0 to 3 are bone indices below 4, so every vertex
        // uses the four-bone skeleton.
        for (uint32_t i = 0; i < stride; ++i) q[i] = uint8_t(rng());
        for (int i = 0; i < 4; ++i) q[i] = uint8_t(rng() % 4);
        const uint16_t h[4] = {test::FloatToHalf(coordinate(rng)), test::FloatToHalf(coordinate(rng)),
                               test::FloatToHalf(coordinate(rng)), 0x3C00};
        std::memcpy(q + 8, h, 8);
    }
    m.meshes.push_back(mesh);
    mdw::SkeletonDesc bones;
    bones.bones = {"hip", "spine", "neck", "head"};
    // 255 marks the root; each other bone's parent is the bone before it.
    bones.parents = {255, 0, 1, 2};
    bones.matrices = true;
    m.skeleton = bones;
    desc.models.push_back(m);
    const frModelSetData* set = Load(desc);
    ASSERT_NE(set, nullptr);
    const frModelData* model = &set->models.Get()[0];
    // The render item's part must be loaded, or the mesh has no CPU data to skin.
    ASSERT_TRUE(model->items.Get()[0].part & frModelRenderItem::kPartLoaded);
    const frModelMesh& written = model->meshes.Get()[0];
    frSkeletonData* skeleton = model->skeleton.Get();
    ASSERT_NE(skeleton, nullptr);
    // The loaded skeleton's bind matrices are overwritten so the palette products are known.
    for (int k = 0; k < 4; ++k) skeleton->BoneMatrices()[k] = Affine(1.0f + 0.1f * float(k), float(k));

    frAnimImmediateStageHandlers immediate;
    frAnim::Init(&immediate);
    auto heap = std::make_unique<fHeap>(1u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
    anw::SampleClipDesc clipDesc;
    clipDesc.tracks = anw::MakeTracks(11, 4, 4, 0, 0, anw::TrackShape::RandomWalk, 1.0f, 43);
    Animation* clip = anw::PlaceSampleClip(clipDesc, heap.get());
    ASSERT_NE(clip, nullptr);
    clip->motionRotation = clip->motionTranslation = 0xFF;
    ASSERT_TRUE(anw::DriveSkeleton(clip, skeleton, heap.get()));
    m_device->SetVertexShader(VertexShader("vs_2_0\ndcl_position v0\nmov oPos, v0\n"));
    {
        frAnimManagerRoot root(skeleton);
        const frAnimPlayParams params{kAnimPlayLoop | kAnimPlayForwards, 0.1f, 1.0f, 1, 1.0f, 0.0f};
        root.AddAnimation(nullptr, clip, &params, "walk");

        DrawingMeshNode meshNode(layer.get(), m_device, nullptr);
        // The layer's first pass group draws the pass.
        ASSERT_NE(layer->groups[0], nullptr);
        fRenderPassGroup& group = *layer->groups[0];
        const fRenderPassDescriptor passDesc{kPass, 1, 1, 1, 0};
        ASSERT_TRUE(meshNode.SetPassDescriptor(&group, &passDesc));
        fRenderEffect effect(0);
        const fRenderTechnique technique{&effect, 0};
        // A heap-allocated material that is released after the view is removed.
        auto* passObject = new fRenderMaterial(&group);
        passObject->sortIndex = 0;
        fRenderView view(nullptr);
        layer->AddView(&view);
        meshNode.CreateLayerBinding(&view);
        {
            frModelInstance instance(&meshNode, nullptr, model, &root, 1, frModelMaterialOptions{});
            model_test::UseOneMaterial(instance, kPass, &technique, passObject);

            const float dt = 0.05f;
            immediate.SourceAdvance(&root, &dt);
            frAnimBoneMask all{};
            all.count = 4;
            for (uint32_t b = 0; b < 4; ++b) frAnimBoneMask::Set(&all, b);
            const anw::RefPose ref = anw::RefAnimate(root, all, root.backIndex);
            meshNode.Prepare();
            // The pass mask selects only pass 1, that is 1u << 1 = 2.
            ASSERT_TRUE(meshNode.SubmitInstance(&view, &instance, 0, 1u << kPass));
            meshNode.Finish();
            root.wantedBones = all;
            root.FinishRequests();
            frAnimModule::WaitForAnimate();
            meshNode.OnFrameBegin();
            // The root's pose must equal the reference blend, so the palette below comes from a
            // known pose.
            ASSERT_EQ(std::memcmp(ref.pose.data(), root.CurrentPose(), 4 * sizeof(Matrix44)), 0);
            frModelSkinState* s = instance.skinState;
            ASSERT_TRUE(s && s->palette && s->outputs);
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE(Same(s->palette[k], Matrix44MultiplyAffine(skeleton->BoneMatrices()[k], ref.pose[k])))
                    << k;

            // BeginPass builds the pass's sorted batch list from the submitted instance.
            meshNode.BeginPass(&view, &group);
            frMeshDrawItem* item = meshNode.sortedBatches;
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->Next(), nullptr);
            EXPECT_EQ(item->mesh, &written);
            EXPECT_EQ(item->sortKey % 2, 0u) << "a mesh run";
            ASSERT_TRUE(model_test::DrawOnFirstPass(meshNode, &view, group, item->sortKey));
            EXPECT_EQ(meshNode.skinningTicket, 0u);

            const std::vector<render_test::record::DrawRecord>& draws = render_test::record::GetDrawLog();
            ASSERT_EQ(draws.size(), 1u);
            EXPECT_EQ(draws[0].startIndex, built.models[0].meshData[0].firstIndex);
            // Three equals the count of the part's leading indices.
            EXPECT_EQ(draws[0].startIndex, 3u) << "after the part's leading indices";
            // 30 / 3 = 10 triangles, from the single section.
            EXPECT_EQ(draws[0].primitiveCount, kVertices / 3);
            EXPECT_EQ(draws[0].vertexCount, kVertices);
            ASSERT_TRUE(draws[0].state.streams);
            const uint32_t offset = draws[0].state.streams->streams[0].offset;
            EXPECT_EQ(offset, s->outputs[0].position);
            auto* buffer = static_cast<f3dVertexBuffer*>(s->outputs[0].buffer);
            const auto* base = static_cast<const uint8_t*>(buffer->Lock(0, 0, kf3dLockReadOnly));
            ASSERT_NE(base, nullptr);
            const uint32_t layout = written.Format()->layout;
            // A plain form with no motion and no morphs, matching the node's frame.
            const SkinKernelForm form{layout, false, false, written.ungrouped == 0};
            std::vector<uint8_t> expected(size_t(kSkinLayouts[layout].outputStride) * kVertices, 0);
            // The reference skins the packed bytes from the descriptor, so the loaded mesh must
            // skin identically to what was written.
            SkinReference(form, expected.data(), mesh.packed.data(), kVertices, s->palette, nullptr,
                          written.groupCounts);
            const std::vector<uint8_t> drawn(base + offset, base + offset + expected.size());
            buffer->Unlock();
            EXPECT_EQ(drawn, expected);
            meshNode.OnFrameEnd();
        }
        layer->RemoveView(&view);
        // The material is released here, once the view is removed.
        passObject->Release();
    }
    frAnimBoneSet::ReleaseClip(clip);
    heap.reset();
    frAnim::Shutdown();
}

// ---- Pixels (software backend) -------------------------------------------

// A one-bone CPU-skinned mesh drawn by the mesh node on the software
// backend, with a vertex shader that applies the object transform the node
// writes: the bone turned 90 degrees about z by the pose draws the pixels of
// the unposed mesh with the turn in its world matrix.
class SkinImageTest : public SoftRenderFixture {
protected:
    // A 64 by 64 back buffer: 4096 pixels.
    static constexpr uint32_t kSize = 64;
    void SetUp() override {
        SoftRenderFixture::SetUp();
        // Each step that can fail stops the setup, so a device that cannot be created reports once
        // instead of crashing later steps.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fJobSystem::Initialise());
        fName::Init();
        CreateDevice(kSize, kSize);
        if (HasFatalFailure()) return;
        frModel::Initialise(m_device);
        layer = std::make_unique<fFragmentRenderLayer>(&client, m_device, m_pool, nullptr, nullptr);
    }
    // Shaders are released before the model module, job system and fixture shut down.
    void TearDown() override {
        layer.reset();
        for (f3dShader* shader : shaders) shader->Release();
        frModel::Shutdown();
        fName::Shutdown();
        fJobSystem::Shutdown();
        SoftRenderFixture::TearDown();
    }
    template <class T>
    T* Shader(const char* text, uint16_t kind, uint32_t hash) {
        // Builds the shader from a chunk of text, kind and hash. Created shaders are kept for
        // release in TearDown.
        const std::vector<uint8_t> chunk = render_test::MakeChunk(text, kind, hash);
        T* shader = nullptr;
        if constexpr (std::is_same_v<T, f3dVertexShader>) shader = m_device->CreateVertexShader(chunk.data());
        else shader = m_device->CreatePixelShader(chunk.data());
        EXPECT_NE(shader, nullptr);
        if (shader) shaders.push_back(shader);
        return shader;
    }

    // The back buffer after one frame of the mesh under the pose and world.
    std::vector<uint32_t> Draw(frSkeletonData* skeleton, const Matrix44& pose, const Matrix44& world) {
        // Four vertices on bone 0 with one influence; two triangles of an
        // uneven quad.
        const float corners[4][2] = {{-0.6f, -0.5f}, {0.7f, -0.3f}, {0.2f, 0.6f}, {-0.7f, 0.35f}};
        MeshSpec mesh;
        mesh.vertices = 4;
        mesh.batchEnds = {4};
        // One group holds all four vertices, and ungrouped is 0, so the grouped kernel skins them.
        mesh.groups[0] = 4;
        mesh.ungrouped = 0;
        SkinModel model({mesh}, skeleton, 5);
        uint8_t* source = model.cpuBytes + model.meshes[0].sourceOffset;
        const uint32_t stride = kSkinLayouts[model.meshes[0].Format()->layout].packedStride;
        for (uint32_t v = 0; v < 4; ++v) {
            uint8_t* q = source + stride * v;
            // Bone index bytes are all 0, so every vertex follows bone 0 and only palette entry 0
            // is used.
            const uint8_t bones[8] = {0, 0, 0, 0, 255, 0, 0, 0};
            std::memcpy(q, bones, 8);
            // Positions are the corners in x and y with z at 0, replacing the random positions the
            // model generated.
            const uint16_t h[4] = {test::FloatToHalf(corners[v][0]), test::FloatToHalf(corners[v][1]), 0, 0x3C00};
            std::memcpy(q + 8, h, 8);
        }
        model.AddOneSection(2);
        // A one-bone skeleton needs a palette of one matrix.
        model.item->paletteSize = 1;

        f3dIndexBuffer* indices = m_device->CreateIndexBuffer(f3dFormat_R16u_In16, 16, 0);
        f3dVertexBuffer* vertices = m_device->CreateVertexBuffer(nullptr, 256, 0);
        EXPECT_TRUE(indices && vertices);
        if (!indices || !vertices) return {};
        // Two triangles sharing the 0 to 2 diagonal cover the uneven quad.
        const uint16_t list[6] = {0, 1, 2, 0, 2, 3};
        void* at = indices->Lock(0, 0, 0);
        EXPECT_NE(at, nullptr);
        if (at) std::memcpy(at, list, sizeof list);
        indices->Unlock();
        model.part->indexBuffer = m_device->GetObjectTable().GetHandle(indices, kf3dObjectIndexBuffer);
        model.part->vertexBuffer = m_device->GetObjectTable().GetHandle(vertices, kf3dObjectVertexBuffer);

        // Object transform columns in c8-c11: x and y of the world position
        // go straight to the screen.
        if (!vertexShader) {
            // x and y of the clip position are dot products of the skinned vertex with c8 and c9.
            // z is fixed at 0.5 and w at 1, so no depth or perspective step changes the result.
            vertexShader = Shader<f3dVertexShader>("vs_2_0\ndcl_position v0\ndef c30, 0.5, 1, 0, 0\n"
                                                   "dp4 oPos.x, v0, c8\ndp4 oPos.y, v0, c9\n"
                                                   "mov oPos.z, c30.x\nmov oPos.w, c30.y\n",
                                                   kf3dShaderVertex, 11);
            // The pixel shader outputs constant green, which kGreen reads back as in the test.
            pixelShader = Shader<f3dPixelShader>("ps_2_0\ndef c0, 0, 1, 0, 1\nmov oC0, c0\n", kf3dShaderPixel, 12);
        }
        m_device->SetVertexShader(vertexShader);
        m_device->SetPixelShader(pixelShader);
        f3dSurface* back = m_device->GetBackBufferSurface();
        m_device->SetRenderTarget(0, back);
        // Cleared to black with depth 1, so green pixels mark exactly where the quad was drawn.
        m_device->Clear(kf3dClearColourTargets | kf3dClearDepth, f3dColour{0xFF000000u}, 1.0f, 0);

        DrawingMeshNode meshNode(layer.get(), m_device, nullptr);
        fRenderView view(nullptr);
        layer->AddView(&view);
        meshNode.CreateLayerBinding(&view);
        {
            // A fresh root per draw whose single bone has the given pose.
            FakeRoot root(skeleton);
            root.poses[0] = pose;
            frModelInstance instance(&meshNode, nullptr, model.data, &root, 1, frModelMaterialOptions{});
            // The instance's world matrix is what the node writes as the object transform read by
            // the vertex shader.
            instance.world = world;
            meshNode.Prepare();
            EXPECT_TRUE(meshNode.SubmitInstance(&view, &instance, 0, 1));
            meshNode.Finish();
            meshNode.OnFrameBegin();
            frMeshDrawItem item{};
            item.instance = &instance;
            item.mesh = &model.meshes[0];
            item.visibility = 1;
            meshNode.DrawMeshItems(&item);
            meshNode.OnFrameEnd();
        }
        layer->RemoveView(&view);
        indices->Release();
        vertices->Release();
        // Returns the back buffer after the frame has ended and its resources are released.
        return ReadBackBuffer();
    }

    fFragmentLayerClient client;
    std::unique_ptr<fFragmentRenderLayer> layer;
    std::vector<f3dShader*> shaders;
    f3dVertexShader* vertexShader = nullptr;
    f3dPixelShader* pixelShader = nullptr;
};

TEST_F(SkinImageTest, APoseTurningTheBoneDrawsTheMeshWithTheTurnInItsWorld) {
    test::SkeletonDesc desc = test::ChainSkeleton(1, 0, 0);
    desc.slotMask |= 1u << frSkeletonData::kBoneMatrices;
    frSkeletonData* skeleton = test::PlaceSkeleton(test::BuildSkeleton(desc));
    ASSERT_NE(skeleton, nullptr);
    // An identity bind matrix makes the palette entry equal to the pose itself.
    skeleton->BoneMatrices()[0] = Matrix44::Identity();
    Matrix44 turn = Matrix44::Identity();  // 90 degrees about z
    turn.row[0] = Vector4(0.0f, 1.0f, 0.0f, 0.0f);
    turn.row[1] = Vector4(-1.0f, 0.0f, 0.0f, 0.0f);
    // The same turn, once as the bone's pose and once as the instance's world, plus a still draw
    // for comparison.
    const std::vector<uint32_t> posed = Draw(skeleton, turn, Matrix44::Identity());
    const std::vector<uint32_t> placed = Draw(skeleton, Matrix44::Identity(), turn);
    const std::vector<uint32_t> still = Draw(skeleton, Matrix44::Identity(), Matrix44::Identity());
    ASSERT_EQ(posed.size(), size_t(kSize) * kSize);
    ASSERT_EQ(placed.size(), posed.size());
    ASSERT_EQ(still.size(), posed.size());
    const uint32_t kGreen = 0xFF00FF00u;
    // covered counts pixels that are green in either turned image, differ counts pixels where the
    // two turned images disagree, and moved counts pixels where the posed image differs from the
    // still one.
    size_t covered = 0, differ = 0, moved = 0;
    for (size_t i = 0; i < posed.size(); ++i) {
        covered += posed[i] == kGreen || placed[i] == kGreen;
        differ += posed[i] != placed[i];
        moved += posed[i] != still[i];
    }
    // More than 400 of the 4096 pixels must be covered, so the quad is really drawn.
    EXPECT_GT(covered, 400u);
    // Fewer than 1 percent of covered pixels may differ between pose and world; this allows for
    // rasterisation rounding.
    EXPECT_LT(differ * 100, covered) << differ << " of " << covered;
    // More than a tenth of the covered pixels must change against the still draw, so the turn
    // visibly moves the mesh.
    EXPECT_GT(moved * 10, covered) << "the turn moves the mesh";
    frSkeletonData::Release(skeleton);
    test::ArenaFree(skeleton);
}

}  // namespace
