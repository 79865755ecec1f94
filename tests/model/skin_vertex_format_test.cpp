// Skinned vertex formats and their cache over a stream format registry.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "model/format/frSkinVertexFormat.h"
#include "model/format/frSkinVertexFormatCache.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dVertexStreamFormat.h"

namespace {

// One vertex element as plain values, so whole element lists can be compared with EXPECT_EQ; the
// defaulted == compares format, semantic text and index.
struct El {
    uint32_t format;
    std::string semantic;
    uint32_t index;
    bool operator==(const El&) const = default;
};

// Reads the elements in format order; a null format gives an empty list because the loop checks f
// first.
std::vector<El> Elements(const f3dVertexStreamFormat* f) {
    std::vector<El> out;
    for (uint32_t i = 0; f && i < f->GetElementCount(); ++i)
        out.push_back({f->GetElement(i).format, f->GetElement(i).semantic.Text(), f->GetElement(i).semanticIndex});
    return out;
}

// Lets gtest print El values when two element lists differ.
std::ostream& operator<<(std::ostream& o, const El& e) {
    return o << "{" << e.format << " " << e.semantic << " " << e.index << "}";
}

// kWgt and kCol name the same format value; the elements that use them differ only in semantic.
constexpr uint32_t kIdx = f3dFormat_R8G8B8A8u_In8, kWgt = f3dFormat_R8G8B8A8un_In8,
                   kHalf4 = f3dFormat_R16G16B16A16f_In16, kFloat3 = f3dFormat_R32G32B32f_In32,
                   kPacked = f3dFormat_B8G8R8A8un_In32, kCol = f3dFormat_R8G8B8A8un_In8;

class SkinVertexFormatTest : public ::testing::Test {
protected:
    // The base holds a single two-float texcoord element. The count is taken after it is created,
    // so checking that Clear restores formatsAtStart shows that the cache's own formats are gone.
    void SetUp() override {
        const f3dVertexElementDesc uv[] = {{f3dFormat_R32G32f_In32, "texcoord", 0}};
        base = registry.Create(uv, 1, 0, -1);
        ASSERT_NE(base, nullptr);
        formatsAtStart = registry.GetCount();
    }
    // Drops the fixture's reference, which the first test expects to be the only one left after
    // Clear.
    void TearDown() override { base->Release(); }

    f3dVertexStreamFormatRegistry registry;
    f3dVertexStreamFormat* base = nullptr;
    uint32_t formatsAtStart = 0;
};

TEST_F(SkinVertexFormatTest, CacheSharesRecordsAndClearReleasesEverything) {
    frSkinVertexFormatCache cache(&registry);
    frSkinVertexFormat* a = cache.FindOrCreate(base, 2);
    ASSERT_NE(a, nullptr);
    // Same base and same word give the same record, and no second entry is counted.
    EXPECT_EQ(cache.FindOrCreate(base, 2), a);  // a mesh of another model, same pair
    EXPECT_EQ(cache.Count(), 1u);
    frSkinVertexFormat* b = cache.FindOrCreate(base, 0);
    // A null base is accepted and still gets its own record.
    frSkinVertexFormat* c = cache.FindOrCreate(nullptr, 3 | 16);
    ASSERT_TRUE(b && c);
    EXPECT_EQ(cache.Count(), 3u);
    // Records are numbered in creation order, and At looks them up by that number.
    EXPECT_EQ(a->sequence, 0u);
    EXPECT_EQ(b->sequence, 1u);
    EXPECT_EQ(c->sequence, 2u);
    EXPECT_EQ(cache.At(1), b);
    // With three records, index 3 is past the end and gives null.
    EXPECT_EQ(cache.At(3), nullptr);
    // Records hold references to the base, which Clear must give back.
    EXPECT_GT(base->GetRefCount(), 1u);
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_EQ(registry.GetCount(), formatsAtStart);
    EXPECT_EQ(base->GetRefCount(), 1u);
}

TEST_F(SkinVertexFormatTest, ModeTwoWithoutTangentsIsLayoutZero) {
    frSkinVertexFormatCache cache(&registry);
    frSkinVertexFormat* f = cache.FindOrCreate(base, 2);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->layout, 0);
    EXPECT_EQ(f->sourceSize, 24);
    EXPECT_EQ(f->unpackedSize, 48);
    EXPECT_EQ(f->outputSize, 20);
    EXPECT_EQ(f->source->GetStride(), 24);
    EXPECT_EQ(f->output->GetStride(), 20);
    // The motion stride is the output stride plus 12, one float3 Motion element: here 20 + 12 =
    // 32.
    EXPECT_EQ(f->outputMotion->GetStride(), 32);
    // The static stream of a skinned mode holds only the base's elements.
    EXPECT_EQ(f->stream, base);
}

// Each row lists a flag word, the elements added after the shared head (source) or after position
// and normal (output), and the source, unpacked and output sizes. Row i must produce layout i.
// Tangent bits 4 and 8 add one or two tangents, and bit 16 adds colour.
TEST_F(SkinVertexFormatTest, EachLayoutHasItsElementsInOrder) {
    const std::vector<El> head = {{kIdx, "BlendIndices", 0}, {kWgt, "BlendWeights", 0}, {kHalf4, "Position", 0},
                                  {kPacked, "Normal", 0}};
    const El t0{kPacked, "Tangent", 0}, t1{kPacked, "Tangent", 1}, col{kCol, "color", 0};
    const El pos{kFloat3, "Position", 0}, nrm{kPacked, "Normal", 0}, motion{kFloat3, "Motion", 0};
    struct Row {
        uint32_t word;
        std::vector<El> sourceTail, outputTail;
        uint8_t sizes[3];
    };
    const Row rows[] = {
        {2, {}, {}, {24, 48, 20}},
        {2 | 16, {col}, {col}, {24, 64, 20}},
        {2 | 4, {t0}, {t0}, {24, 48, 20}},
        {2 | 4 | 16, {t0, col}, {t0, col}, {28, 64, 24}},
        {2 | 8, {t0, t1}, {t0, t1}, {28, 48, 24}},
        {3 | 8 | 16, {t0, t1, col}, {t0, t1, col}, {32, 64, 28}},
    };
    frSkinVertexFormatCache cache(&registry);
    for (uint32_t i = 0; i < 6; ++i) {
        const Row& r = rows[i];
        frSkinVertexFormat* f = cache.FindOrCreate(base, r.word);
        ASSERT_NE(f, nullptr) << i;
        EXPECT_EQ(f->layout, i);
        std::vector<El> src = head, out = {pos, nrm};
        src.insert(src.end(), r.sourceTail.begin(), r.sourceTail.end());
        out.insert(out.end(), r.outputTail.begin(), r.outputTail.end());
        EXPECT_EQ(Elements(f->source), src) << "layout " << i;
        EXPECT_EQ(Elements(f->output), out) << "layout " << i;
        // The motion format is the output format with Motion placed first.
        out.insert(out.begin(), motion);
        EXPECT_EQ(Elements(f->outputMotion), out) << "layout " << i;
        EXPECT_EQ(f->sourceSize, r.sizes[0]);
        EXPECT_EQ(f->unpackedSize, r.sizes[1]);
        EXPECT_EQ(f->outputSize, r.sizes[2]);
        EXPECT_EQ(f->source->GetStride(), r.sizes[0]);
        EXPECT_EQ(f->output->GetStride(), r.sizes[2]);
        // For example, the last row's output size is 28, so its motion stride is 40.
        EXPECT_EQ(f->outputMotion->GetStride(), r.sizes[2] + 12);
    }
}

// Low bits 0 make a static record: the stream is base plus position, normal and two tangents. Its
// semantics are lower-case, unlike the skinned source elements.
TEST_F(SkinVertexFormatTest, StaticModesAndEdges) {
    frSkinVertexFormatCache cache(&registry);
    frSkinVertexFormat* f = cache.FindOrCreate(base, 0 | 8);
    ASSERT_NE(f, nullptr);
    const std::vector<El> expected = {{kHalf4, "position", 0}, {kPacked, "normal", 0}, {kPacked, "tangent", 0},
                                      {kPacked, "tangent", 1}, {f3dFormat_R32G32f_In32, "texcoord", 0}};
    EXPECT_EQ(Elements(f->stream), expected);
    // The stride is 8 for the half4 position, 4 for each packed element and 8 for the texcoord, 28
    // in all.
    EXPECT_EQ(f->stream->GetStride(), 8 + 4 + 4 + 4 + 8);
    EXPECT_EQ(f->layout, frSkinVertexFormat::kNoLayout);
    EXPECT_EQ(f->source, nullptr);
    EXPECT_EQ(f->output, nullptr);
    EXPECT_EQ(f->outputMotion, nullptr);
    EXPECT_EQ(f->sourceSize + f->unpackedSize + f->outputSize, 0);

    frSkinVertexFormat* bare = cache.FindOrCreate(nullptr, 3);
    ASSERT_NE(bare, nullptr);
    // A null base in a non-skinned mode leaves a stream with no elements.
    EXPECT_TRUE(Elements(bare->stream).empty());

    // Both tangent bits together are refused, and no record is counted for them.
    EXPECT_EQ(cache.FindOrCreate(base, 2 | 12), nullptr);  // three tangents, skinned
    EXPECT_EQ(cache.Count(), 2u);
    cache.Clear();
    // Clear gives back every format the cache made, including those of static records.
    EXPECT_EQ(registry.GetCount(), formatsAtStart);
}

}  // namespace
