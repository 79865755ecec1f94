// Skeleton records: array placement, refusals and rest matrices.
#include <gtest/gtest.h>
#include <cstring>
#include "core/math/Matrix44.h"
#include "core/math/Quaternion.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/support/SkeletonBuilder.h"

using namespace test;

namespace {

// Each pair is a bone count and the bytes BitArrayBytes must return. The sizes fall back to 4 at
// 65 and 129, so every step of the rule is pinned separately.
const uint32_t kBitSlotCases[][2] = {{0, 0},   {1, 4},   {32, 4},   {33, 8},   {64, 8},  {65, 4},
                                     {96, 4},  {97, 16}, {128, 16}, {129, 4}, {160, 4}};

TEST(SkeletonLayout, BitArraysFollowTheStoredRule) {
    for (const auto& c : kBitSlotCases) EXPECT_EQ(frSkeletonData::BitArrayBytes(c[0]), c[1]) << "N = " << c[0];
}

// With 70 bones, the table gives BitArrayBytes(70) = 4. So the bit array in slot 9 is exactly 4
// bytes long, and slot 10 must start right behind it with no padding.
TEST(SkeletonLayout, SeventyBonesPutSlotTenFourBytesAfterSlotNine) {
    SkeletonDesc d = ChainSkeleton(70, 0, 0);
    // Slots 9 and 10 are added to the chain's mask so that both arrays are laid out.
    d.slotMask |= (1u << 9) | (1u << 10);
    SkeletonBlock b = BuildSkeleton(d);
    frSkeletonData* s = PlaceSkeleton(b);
    ASSERT_NE(s, nullptr);
    const uint8_t* nine = s->Array<uint8_t>(frSkeletonData::kBoneBitsA);
    const uint8_t* ten = s->Array<uint8_t>(frSkeletonData::kBoneWords);
    EXPECT_EQ(ten - nine, 4);
    ArenaFree(s);
}

// Every slot present for a range of counts: each array where the test's own
// layout puts it, the size in the header and the arrays inside the block.
TEST(SkeletonLayout, EverySlotMatchesAnIndependentLayout) {
    // The counts sit at each boundary of the bit-array table above, so every size class is laid
    // out at least once.
    for (uint16_t n : {0, 1, 33, 65, 97, 129, 160}) {
        SkeletonDesc d = ChainSkeleton(n, 3, 2);
        // Slot 8 needs the mirror list and slot 12 needs its entries, so both are filled before
        // the block is built.
        d.slotMask = 0x1FFFu;  // all but the blob
        d.mirror.assign(n, 0);
        d.entries = 3;
        SkeletonBlock b = BuildSkeleton(d);
        frSkeletonData* s = PlaceSkeleton(b);
        ASSERT_NE(s, nullptr) << n;
        const uint8_t* base = reinterpret_cast<const uint8_t*>(s);
        // Offsets are compared relative to the record's start, so the placement address does not
        // matter.
        for (uint32_t k = 0; k < 13; ++k) {
            EXPECT_EQ(s->Array<uint8_t>(k) - base, (ptrdiff_t)b.offsets[k]) << "N = " << n << " slot " << k;
            EXPECT_LE(b.offsets[k], b.bytes.size());
        }
        EXPECT_EQ(s->size, b.bytes.size());
        EXPECT_EQ(s->slots[frSkeletonData::kBlob], 0u);
        EXPECT_EQ(s->mappingLists, 0u);
        // Slot 12's pointer word names the entry right behind it.
        const uint32_t* list = s->Array<uint32_t>(frSkeletonData::kNamedEntries);
        EXPECT_EQ(list[0], 3u);
        // The list holds a count and then an offset word, and resolving that offset must land 8
        // bytes in, just past those two words.
        EXPECT_EQ(Ptr32<uint8_t>::FromOffset(list[1]).Get(), reinterpret_cast<const uint8_t*>(list) + 8);
        ArenaFree(s);
    }
}

TEST(SkeletonLayout, WithoutBlobClearsSlotThirteen) {
    SkeletonDesc d = ChainSkeleton(4, 0, 0);
    d.slotMask |= 1u << 13;
    d.blobTrailing = 7;
    SkeletonBlock b = BuildSkeleton(d);
    // Placing with true drops the built blob: its slot reads 0 and the size stops at
    // sizeWithoutBlob.
    frSkeletonData* s = PlaceSkeleton(b, true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->slots[frSkeletonData::kBlob], 0u);
    EXPECT_EQ(s->size, b.sizeWithoutBlob);
    ArenaFree(s);
}

// The blob is a shape-set block on the next 16-byte boundary; it lays itself
// out (its total size written into its own header) and the record's size
// ends with it.
TEST(SkeletonLayout, BlobIsLaidOutBehindTheArrays) {
    // Each trailing length covers a case: none, less than a word, one word, and several words.
    for (uint32_t trailing : {0u, 1u, 4u, 20u}) {
        SkeletonDesc d = ChainSkeleton(5, 1, 1);
        d.slotMask = 0x3FFFu;
        d.mirror.assign(5, 0);
        d.entries = 1;
        d.blobTrailing = trailing;
        SkeletonBlock b = BuildSkeleton(d);
        frSkeletonData* s = PlaceSkeleton(b);
        ASSERT_NE(s, nullptr) << trailing;
        const uint8_t* base = reinterpret_cast<const uint8_t*>(s);
        const uint8_t* blob = s->Array<uint8_t>(frSkeletonData::kBlob);
        EXPECT_EQ(blob - base, (ptrdiff_t)b.offsets[13]) << trailing;
        EXPECT_EQ(b.offsets[13] % 16, 0u);
        uint32_t blobSize, trailingAddress;
        // In the blob's header, the word at byte 72 holds its total size and the one at 68 the
        // address of its trailing data. That data starts at byte 76 when there is any, and the
        // address is null otherwise.
        std::memcpy(&blobSize, blob + 72, 4);
        std::memcpy(&trailingAddress, blob + 68, 4);
        EXPECT_EQ(blobSize, BlobBytes(trailing)) << trailing;
        EXPECT_EQ(Ptr32<uint8_t>::FromOffset(trailingAddress).Get(), trailing ? blob + 76 : nullptr);
        EXPECT_EQ(s->size, b.bytes.size()) << trailing;
        ArenaFree(s);
    }
}

TEST(SkeletonLayout, RefusesRecordsItsReadersCannotUse) {
    struct Case {
        const char* name;
        void (*mutate)(SkeletonDesc&);
        int32_t sizeDelta;
    };
    const Case cases[] = {
        {"161 bones", [](SkeletonDesc& d) { d = ChainSkeleton(161, 1, 1); }, 0},
        {"161 flags", [](SkeletonDesc& d) { d = ChainSkeleton(4, 161, 1); }, 0},
        {"parent after its child", [](SkeletonDesc& d) { d.parents[1] = 2; }, 0},
        {"parent of itself", [](SkeletonDesc& d) { d.parents[2] = 2; }, 0},
        {"designated bone N", [](SkeletonDesc& d) { d.designated = d.bones; }, 0},
        {"mirror entry N",
         [](SkeletonDesc& d) {
             // A mirror entry equal to the bone count points one past the last bone.
             d.slotMask |= 1u << 8;
             d.mirror.assign(d.bones, 0);
             d.mirror[3] = (uint8_t)d.bones;
         },
         0},
        {"group ending at T + 1", [](SkeletonDesc& d) { d.ranges[1] = (uint16_t)(d.targets + 1); }, 0},
        {"target outside every group", [](SkeletonDesc& d) { d.ranges[0] = 1; }, 0},
        {"bones without bind pose", [](SkeletonDesc& d) { d.slotMask &= ~(1u << 5); }, 0},
        {"bones without parents", [](SkeletonDesc& d) { d.slotMask &= ~(1u << 6); }, 0},
        {"a byte short", [](SkeletonDesc&) {}, -1},
        {"blob a byte short", [](SkeletonDesc& d) { d.slotMask |= 1u << 13; d.blobTrailing = 16; }, -1},
        {"blob header past the end", [](SkeletonDesc& d) { d.slotMask |= 1u << 13; }, -80},
    };
    {
        // The unchanged 4-bone chain must place, so each refusal below comes from its own mutation
        // or size cut.
        SkeletonBlock ok = BuildSkeleton(ChainSkeleton(4, 1, 1));
        frSkeletonData* s = PlaceSkeleton(ok);
        ASSERT_NE(s, nullptr);
        ArenaFree(s);
    }
    for (const Case& c : cases) {
        SkeletonDesc d = ChainSkeleton(4, 1, 1);
        c.mutate(d);
        SkeletonBlock b = BuildSkeleton(d);
        // A negative sizeDelta shrinks both the copy and the size handed to Layout, so the record
        // really ends early. At -80 it ends before the blob's header.
        const uint32_t size = (uint32_t)b.bytes.size() + c.sizeDelta;
        void* p = ArenaAlloc(size);
        std::memcpy(p, b.bytes.data(), size);
        // total starts at 1 so the check proves that Layout writes 0 on refusal.
        uint32_t total = 1;
        EXPECT_FALSE(frSkeletonData::Layout(static_cast<frSkeletonData*>(p), false, size, &total)) << c.name;
        EXPECT_EQ(total, 0u) << c.name;
        ArenaFree(p);
    }
}

// The test's own single-precision evaluation of the bind-pose rows.
Matrix44 LocalFromRecord(const float* r) {
    // A bind record is 8 floats: the translation in 0 to 2 and the quaternion x, y, z, w in 4 to
    // 7. The diagonal uses k = 2w^2 - 1, which equals 1 - 2(y^2 + z^2) only for a unit quaternion,
    // and the two round differently in float.
    const float x = r[4], y = r[5], z = r[6], w = r[7];
    const float x2 = x + x, y2 = y + y, z2 = z + z;
    const float k = w * w * 2 - 1;
    Matrix44 m;
    m.row[0] = Vector4(x * x2 + k, x * y2 + w * z2, x * z2 - w * y2, 0);
    m.row[1] = Vector4(y * x2 - w * z2, y * y2 + k, y * z2 + w * x2, 0);
    m.row[2] = Vector4(z * x2 + w * y2, z * y2 - w * x2, z * z2 + k, 0);
    m.row[3] = Vector4(r[0], r[1], r[2], 1);
    return m;
}

// The four products are summed in a fixed left-to-right order. That makes the result reproducible
// bit for bit, which ExpectSame's exact comparisons need.
Matrix44 Product(const Matrix44& a, const Matrix44& b) {
    Matrix44 r;
    for (int i = 0; i < 4; ++i) {
        const float* ar = &a.row[i].x;
        float out[4];
        for (int j = 0; j < 4; ++j) {
            float s = ar[0] * (&b.row[0].x)[j];
            s = s + ar[1] * (&b.row[1].x)[j];
            s = s + ar[2] * (&b.row[2].x)[j];
            s = s + ar[3] * (&b.row[3].x)[j];
            out[j] = s;
        }
        r.row[i] = Vector4(out[0], out[1], out[2], out[3]);
    }
    return r;
}

void ExpectSame(const Matrix44& a, const Matrix44& b, const char* what) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ((&a.row[i].x)[j], (&b.row[i].x)[j]) << what << " [" << i << "][" << j << "]";
}

TEST(SkeletonRestMatrix, RootIsItsLocalMatrixAndChildIsLocalTimesParent) {
    SkeletonDesc d = ChainSkeleton(3, 0, 0);
    // Unit quaternions whose k form differs from 1 - 2(y^2 + z^2) in the last bit.
    const float q0[4] = {0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f};
    const float q1[4] = {-0.2f, 0.4f, 0.1f, 0.8888194f};
    std::memcpy(&d.bind[4], q0, sizeof q0);
    std::memcpy(&d.bind[12], q1, sizeof q1);
    d.bind[8] = 2.5f;
    // Parent 255 marks bone 0 as the root, and both other bones hang from it. Bone 1 takes q1 at
    // bind[12] and x = 2.5 at bind[8], while bone 2 keeps the chain's own bind values.
    d.parents = {255, 0, 0};
    SkeletonBlock b = BuildSkeleton(d);
    frSkeletonData* s = PlaceSkeleton(b);
    ASSERT_NE(s, nullptr);
    const float* bind = s->BindPose();
    const Matrix44 root = LocalFromRecord(bind);
    ExpectSame(s->GetBoneMatrix(0), root, "root");
    // The 1 - 2(y^2 + z^2) diagonal rounds differently for these rotations.
    const Matrix44 other = Matrix44FromQuaternionPosition(Quaternion(q0[0], q0[1], q0[2], q0[3]), Vector4(0, 0, 0, 1));
    bool differs = false;
    // The library builds the same rotation from the 1 - 2(y^2 + z^2) form. A diagonal that differs
    // shows these quaternions tell the two forms apart, so the root check above pins the k form.
    for (int i = 0; i < 3; ++i) differs |= (&other.row[i].x)[i] != (&root.row[i].x)[i];
    EXPECT_TRUE(differs);
    ExpectSame(s->GetBoneMatrix(1), Product(LocalFromRecord(bind + 8), root), "child");
    ExpectSame(s->GetBoneMatrix(2), Product(LocalFromRecord(bind + 16), root), "second child");
    // Matrix44Multiply must give the same bits as Product(local, parent), with the local matrix on
    // the left in this row-vector layout, where the translation lives in row 3.
    ExpectSame(Matrix44Multiply(LocalFromRecord(bind + 8), root), Product(LocalFromRecord(bind + 8), root),
               "product");
    ArenaFree(s);
}

}  // namespace
