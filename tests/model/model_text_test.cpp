// The model writer's text descriptions: a set of every shape kind, rigid
// and skinned, written and loaded back by the model-set loader, and the
// malformed descriptions it refuses with their line numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "model/ModelWriter.h"
#include "model/cloth/frModelCloth.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/res/frModel.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/support/WrittenModelSet.h"
#include "render/support/RenderDeviceFixture.h"

namespace {

const char* const kFigure = R"(# a figure of three bones
set figures
model walker
material skin
material cloth
bone hip - 0 1 0
bone thigh hip 0 -0.2 0
bone shin thigh 0 -0.4 0
box 0.4 0.3 0.2 at 0 1 0 bone hip
capsule 0.1 0.3 8 4 at 0 0.6 0 skin thigh 0.75 shin 0.25 material cloth
sphere 0.15 8 6 at 0 1.4 0 material 0
collider sphere 0.2 0 1 0 hip
collider capsule 0.1 0.3 0 0.6 0 thigh
cloth 0.4 0.6 2 3 at 0 1.1 0.15 bone hip
model ground
grid 4 4 8 8
)";

class ModelText : public render_test::RenderDeviceFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        CreateDevice();
        frModel::Initialise(m_device);
    }
    void TearDown() override {
        written.Unload();
        frModel::Shutdown();
        RenderDeviceFixture::TearDown();
    }
    model_test::WrittenModelSet written;
};

TEST_F(ModelText, AWrittenSetLoadsWithTheCountsAndRangesWritten) {
    mdw::SetDesc desc;
    std::string name, error;
    ASSERT_TRUE(mdw::ParseModelText(kFigure, desc, name, error)) << error;
    EXPECT_EQ(name, "figures");
    const frModelSetData* set = written.Load(desc);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->modelCount, 2u);
    ASSERT_EQ(set->partCount, 5u) << "one part a shape or cloth";

    const frModelData& walker = set->models.Get()[0];
    EXPECT_EQ(walker.slotCount, 3u) << "the cloth's default material added";
    EXPECT_EQ(walker.itemCount, 1u);
    EXPECT_EQ(walker.meshCount, 3u);
    EXPECT_EQ(walker.drawCount, 4u);
    EXPECT_EQ(walker.sphereCount, 1u);
    EXPECT_EQ(walker.capsuleCount, 1u);
    const frModelRenderItem& item = walker.items.Get()[0];
    EXPECT_TRUE(item.part & frModelRenderItem::kPartLoaded);
    EXPECT_EQ(item.paletteSize, 3u);
    EXPECT_EQ(item.endDraw, 3u);
    EXPECT_EQ(item.firstClothDraw, 3u);
    EXPECT_EQ(item.endClothDraw, 4u);
    // Bone offsets add down the chain: the hip sits at y 1, the thigh at 1 - 0.2 = 0.8 and the
    // shin at 0.8 - 0.4 = 0.4, which the shin's matrix reads back negated.
    const frSkeletonData* skeleton = walker.skeleton.Get();
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->boneCount, 3u);
    // The shin's matrix undoes its rest place (0, 0.4, 0) in model space.
    EXPECT_FLOAT_EQ(skeleton->BoneMatrices()[2].row[3].y, -0.4f);

    const frModelMesh* meshes = walker.meshes.Get();
    const frModelDrawEntry* draws = walker.draws.Get();
    struct Row {
        uint32_t vertices, triangles, mode, rigidBone, slot;
    };
    // Box: 6 faces of 4 vertices and 2 triangles each. Capsule: 8 segments over 5 bands, two
    // triangles per cell. Sphere: (8 + 1) x (6 + 1) vertices, 8 x 6 cells. Only the skinned
    // capsule is in CPU mode. Its slot is 1 because of "material cloth". The unmaterialled box and
    // the sphere's "material 0" both land in slot 0.
    const Row rows[3] = {
        {24, 12, frSkinVertexFormat::kModeStatic, 0, 0},
        {6 * 9, 8 * 5 * 2, frSkinVertexFormat::kModeCpu, 0, 1},  // capsule: rings + 2 rows of segments + 1
        {9 * 7, 8 * 6 * 2, frSkinVertexFormat::kModeStatic, 0, 0},
    };
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(meshes[k].vertexCount, rows[k].vertices) << k;
        EXPECT_EQ(frSkinVertexFormat::Mode(meshes[k].flags), rows[k].mode) << k;
        EXPECT_EQ(meshes[k].rigidBone, rows[k].rigidBone) << k;
        EXPECT_EQ(meshes[k].sectionCount, 1u) << k;
        const uint8_t* cpu = meshes[k].part.Get()->cpuData.Get();
        uint32_t end = 0;
        // The word at sectionOffset in the part's CPU data is the single section's end, which
        // equals the triangle count. It is copied out with memcpy so the read need not be aligned.
        std::memcpy(&end, cpu + meshes[k].sectionOffset, 4);
        EXPECT_EQ(end, rows[k].triangles) << k;
        EXPECT_EQ(draws[k].mesh, k);
        EXPECT_EQ(draws[k].slot, rows[k].slot) << k;
        EXPECT_NE(meshes[k].Format(), nullptr) << k;
    }
    // The cloth: a 3 x 4 sheet, its top row held by the hip and hanging
    // 0.2 apart below it, drawn with "litcloth" after the shapes.
    ASSERT_EQ(walker.clothCount, 1u);
    const frModelClothMesh& cloth = walker.cloths.Get()[0];
    EXPECT_EQ(draws[3].mesh, 0u);
    EXPECT_EQ(desc.models[0].slots[draws[3].slot].material, "litcloth");
    // Counts 2 and 3 give a grid of 3 x 4 = 12 frames. Its top row of 3 is anchored and the other
    // 9 are simulated. That makes 2 links per row over 3 simulated rows (6) and 3 columns over 3
    // rows (9), and 2 x 3 cells with two triangles of 3 indices each.
    EXPECT_EQ(cloth.frameCount, 12u);
    EXPECT_EQ(cloth.anchoredCount, 3u);
    EXPECT_EQ(cloth.simulatedCount, 9u);
    EXPECT_EQ(cloth.constraintCount[0], 6u);
    EXPECT_EQ(cloth.constraintCount[1], 9u);
    EXPECT_EQ(cloth.indexCount, 2u * 3u * 6u);
    EXPECT_EQ(cloth.itemMask, 1u);
    const frModelPart& clothPart = *cloth.part.Get();
    EXPECT_TRUE(frModelCloth::Validate(walker, clothPart, cloth, skeleton->boneCount));
    frClothSkinRecord last;
    // Record 11 is the last frame, the bottom corner, held wholly (255) by bone 0, the hip. Its
    // bind point traces from the cloth line: x = 0 + 0.4 / 2 = 0.2, y = 1.1 - 0.6 = 0.5, z = 0.15.
    std::memcpy(&last, clothPart.cpuData.Get() + cloth.skinsOffset + 11 * sizeof last, sizeof last);
    EXPECT_EQ(last.bone[0], 0u);
    EXPECT_EQ(last.weight[0], 255u);
    EXPECT_FLOAT_EQ(last.bind[0], 0.2f);
    EXPECT_FLOAT_EQ(last.bind[1], 0.5f);
    EXPECT_FLOAT_EQ(last.bind[2], 0.15f);
    // Radius of the sphere about the model's box.
    EXPECT_GT(walker.sphere[3], 0.4f);
    EXPECT_LT(walker.sphere[3], 1.5f);

    const frModelData& ground = set->models.Get()[1];
    EXPECT_EQ(ground.slotCount, 1u) << "the default material";
    EXPECT_EQ(ground.meshCount, 1u);
    EXPECT_EQ(ground.skeleton.Get(), nullptr);
    EXPECT_EQ(ground.meshes.Get()[0].vertexCount, 81u);
    // The 4 x 4 grid of 8 x 8 cells has 9 x 9 = 81 vertices. Centred on the origin, its corners
    // lie sqrt(2^2 + 2^2) = sqrt(8) away.
    EXPECT_NEAR(ground.sphere[3], std::sqrt(8.0f), 1e-4f);
}

TEST(ModelTextErrors, MalformedDescriptionsAreRefusedWithTheirLine) {
    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"model m\nbone a - 0 0 0\nbox 1 1 1 skin b 1\n", "line 3: unknown bone b"},
        {"model m\nbone a - 0 0 0\nbone b a 0 1 0\nbox 1 1 1 skin a 0.5 b 0.4\n", "line 4: weights sum to 0.900000, not 1"},
        {"model m\nmaterial x\nbox 1 1 1 material 3\n", "line 3: material index 3 out of range"},
        {"model m\nbone a q 0 0 0\n", "line 2: unknown bone q"},
        {"box 1 1 1\n", "line 1: box outside a model"},
        {"model m\n\n# note\nsphere 1 2 4\n", "line 4: count 2 outside 3 to 128"},
        {"model m\ncapsule 1 1 8 5\n", "line 2: a capsule's ring count is even"},
        {"model m\nbox 1 -1 1\n", "line 2: size -1 is not positive"},
        {"model m\nbox 1 1 1 at 0 x 0\n", "line 2: bad number x"},
        {"model m\nbox 1 1 1\nmodel m\n", "line 3: model m named twice"},
        {"model m\nteapot 1\n", "line 2: unknown directive teapot"},
        {"model m\nbox 1 1 1 gpu\n", "line 2: gpu needs skin"},
        {"model m\nbone a - 0 0 0\nbox 1 1 1 bone a skin a 1\n", "line 3: a shape is rigid or skinned, not both"},
        {"set s\n", "line 1: no model"},
        {"model m\ncloth 1 1 0 2\n", "line 2: count 0 outside 1 to 64"},
        {"model m\ncloth 1 1 2 2 bone x\n", "line 2: unknown bone x"},
        {"model m\ncloth 1 1 2 2\nbone a - 0 0 0\n", "line 3: bones come before the shapes"},
        {"model m\ncloth 1 1\n", "line 2: cloth takes a width, a height and two counts"},
        // Eight spheres of 128 x 128 pass the vertices one description may hold.
        {"model m\nsphere 1 128 128\nsphere 1 128 128\nsphere 1 128 128\nsphere 1 128 128\n"
         "sphere 1 128 128\nsphere 1 128 128\nsphere 1 128 128\nsphere 1 128 128\n",
         "line 9: the shapes hold more than 131072 vertices in all"},
    };
    // Each row gets a fresh desc, name and error, so nothing left over from an earlier row can
    // match. EXPECT_FALSE lets the message still be compared after a wrong result.
    for (const Row& row : rows) {
        mdw::SetDesc desc;
        std::string name, error;
        EXPECT_FALSE(mdw::ParseModelText(row.text, desc, name, error)) << row.text;
        EXPECT_EQ(error, row.error) << row.text;
    }
}

}  // namespace
