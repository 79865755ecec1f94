// The encodings and the per-vertex skinning rule, through the kernels and
// the scalar encoders: values worked out by hand.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>
#include "model/skin/SkinEncoding.h"
#include "model/skin/SkinReference.h"
#include "support/SkinFixture.h"

namespace {

using test::AlignedBytes;
using test::SkinRecord;

// One skinned output vertex as bytes. shift is kSkinMotionBytes when the motion entry ran and 0
// otherwise, so Float and Bytes address the layout's fields past the motion prefix, while
// MotionFloat reads the prefix itself from byte 0.
struct Out {
    std::vector<uint8_t> bytes;
    uint32_t shift;
    // Copies through memcpy because the offsets need not be 4-byte aligned.
    float Float(uint32_t offset) const {
        float f;
        std::memcpy(&f, bytes.data() + shift + offset, 4);
        return f;
    }
    // Reads float i of the motion prefix and ignores shift, so it only makes sense for an Out
    // built with a previous palette.
    float MotionFloat(uint32_t i) const {
        float f;
        std::memcpy(&f, bytes.data() + 4 * i, 4);
        return f;
    }
    // The four bytes of a packed field (normal, tangent or colour) at offset past the motion
    // prefix.
    std::vector<uint8_t> Bytes(uint32_t offset) const {
        return {bytes.begin() + shift + offset, bytes.begin() + shift + offset + 4};
    }
};

// 256 matrices of 64 bytes, all starting as the identity. Set writes a uniform scale with a zero
// translation row and w 1.
struct Palette {
    AlignedBytes bytes{256 * 64};
    Palette() {
        for (uint32_t i = 0; i < 256; ++i) Set(i, 1.0f);
    }
    void Set(uint32_t i, float scale) {
        const float m[16] = {scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1};
        test::SetMatrix(bytes.data(), i, m);
    }
    // Hands the raw bytes to the kernels as the matrix palette; operator[] reads matrix i the same
    // way.
    const Matrix44* matrices() { return reinterpret_cast<const Matrix44*>(bytes.data()); }
    const Matrix44& operator[](uint32_t i) { return matrices()[i]; }
};

// One vertex with the given influence count through a table's kernel; the
// output starts as 0xCD.
Out SkinOne(const SkinningKernel* table, bool staged, uint32_t layoutIndex, uint32_t influences, Palette& palette,
            const std::function<void(const SkinRecord&)>& build, const uint8_t* previous = nullptr) {
    // Builds one input vertex, runs it through the table's entry for the layout and returns the
    // whole output stride.
    const SkinLayout& layout = kSkinLayouts[layoutIndex];
    const bool motion = previous != nullptr;
    AlignedBytes in(test::InStride(layout, staged));
    const SkinRecord r{layout, staged, in.data()};
    // Defaults come first: bone 0 at weight 255, the origin, and a +z normal in either form. Bytes
    // are in stored order, so byte 0 (z) is 254.
    r.Indices(0);
    r.Weights(255);
    r.Position(0, 0, 0);
    if (staged) r.NormalFloats(0, 0, 1, 0); else r.NormalBytes(254, 127, 127, 127);
    // build runs after the defaults, so each test overrides only the fields it names.
    build(r);
    // Starting at 0xCD lets a field the kernel does not write show up as 0xCD bytes.
    Out out{std::vector<uint8_t>(test::OutStride(layout, motion), 0xCD), motion ? kSkinMotionBytes : 0};
    uint16_t groups[4] = {0, 0, 0, 0};
    // The single vertex goes in group influences - 1, so influences must be 1 to 4. For example,
    // influences 4 gives groups {0, 0, 0, 1}.
    groups[influences - 1] = 1;
    // Motion entries sit kSkinMotionEntry past the plain ones. For example, layout 3 with a
    // previous palette uses entry 3 + kSkinMotionEntry.
    table[layoutIndex + (motion ? kSkinMotionEntry : 0)](out.bytes.data(), in.data(), 1, palette.matrices(), previous, 256,
                                                         groups);
    return out;
}

using Bytes = std::vector<uint8_t>;

TEST(SkinEncoding, UnitVectorsPackAsZyxwWithTheirBounds) {
    struct Row {
        float v[4];
        Bytes expected;
    };
    // Bytes are z, y, x, w, with 0 for -1, 127 for 0 and 254 for 1. In the third row, z = 0.6
    // gives 0.6 × 127 + 127 = 203.2, which rounds to 203. x = 1.5 clamps to 254 and y = -1.5
    // clamps to 0.
    const Row rows[] = {
        {{1, 0, 0, 0}, {127, 127, 254, 127}},        // +x
        {{-1, 0, 0, 0}, {127, 127, 0, 127}},         // -x
        {{1.5f, -1.5f, 0.6f, 0}, {203, 0, 254, 127}},  // lengthened past 1 (and past -1)
        {{NAN, -1e30f, 0, 0}, {127, 0, 254, 127}},   // NaN counts as 1; far below -1 gives 0
    };
    for (const Row& row : rows) {
        uint8_t b[4];
        SkinEncodeUnitVector(row.v, b);
        EXPECT_EQ(row.expected, Bytes(b, b + 4)) << row.v[0] << " " << row.v[1] << " " << row.v[2];
    }
    // Rounding is to the nearest, ties to even; out of range is INT32_MIN.
    EXPECT_EQ(128, SkinRoundToInt(128.5f));
    // 129.5 lies between 129 and 130, and the tie goes to the even 130, while 128.5 goes down to
    // 128.
    EXPECT_EQ(130, SkinRoundToInt(129.5f));
    EXPECT_EQ(0, SkinRoundToInt(-0.5f));
    EXPECT_EQ(INT32_MIN, SkinRoundToInt(3e9f));
    EXPECT_EQ(INT32_MIN, SkinRoundToInt(NAN));
    // Decoding takes x from byte 2, y from byte 1, z from byte 0; 254 is 1.
    const uint8_t bytes[4] = {0, 127, 254, 255};
    float v[4];
    SkinDecodeUnitVector(bytes, v);
    // x comes from byte 2 = 254, y from byte 1 = 127 and z from byte 0 = 0. Byte 3 = 255 decodes
    // as 255/127 - 1, just above 1.
    EXPECT_EQ(1.0f, v[0]);
    EXPECT_EQ(0.0f, v[1]);
    EXPECT_EQ(-1.0f, v[2]);
    EXPECT_GT(v[3], 1.0f);
}

TEST(SkinEncoding, HalvesKeepExponent31FiniteAndDropSubnormals) {
    struct Row {
        uint16_t half;
        uint32_t bits;
    };
    // Exponent 31 is read as 2^16 rather than infinity or NaN. For example, 0xFC00 | 512 is -(1 +
    // 512/1024) × 65536 = -98304.
    const Row rows[] = {
        {0x3C00, 0x3F800000},                  // 1
        {0x7C00, 0x47800000},                  // 65536
        {0x7C00 | 1023, 0x47FFE000},           // 65536 x (1 + 1023/1024)
        {0xFC00 | 512, 0xC7C00000},            // -98304
        {0x0001, 0x00000000},                  // subnormal: +0
        {0x83FF, 0x80000000},                  // subnormal: -0
        {0x0400, 0x38800000},                  // smallest normal, 2^-14
    };
    // The bit patterns are compared, so -0 and +0 count as different.
    for (const Row& row : rows) {
        const float f = SkinHalfToFloat(row.half);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        EXPECT_EQ(row.bits, bits) << std::hex << row.half;
    }
    // Through a packed kernel with the identity matrix.
    Palette palette;
    // Layout 0 with one influence on the identity matrix passes the decoded halves straight
    // through. 0x03FF is the largest subnormal, and it must come out as 0.
    const Out out = SkinOne(SkinGroupedPacked, false, 0, 1, palette,
                            [](const SkinRecord& r) { r.PositionHalves(0x7C00 | 512, 0x03FF, 0xBC00); });
    EXPECT_EQ(98304.0f, out.Float(0));
    EXPECT_EQ(0.0f, out.Float(4));  // a kept subnormal would be 6.1e-5
    EXPECT_EQ(-1.0f, out.Float(8));
}

TEST(SkinEncoding, NormalsTangentsAndColoursThroughTheKernels) {
    Palette palette;
    palette.Set(1, 2.0f);
    // Skins one layout-0 vertex on the given bone and returns the packed normal, which follows the
    // 12 bytes of position.
    const auto normal = [&](const SkinningKernel* table, bool staged, uint8_t bone,
                            const std::function<void(const SkinRecord&)>& set) {
        return SkinOne(table, staged, 0, 1, palette, [&](const SkinRecord& r) {
                   r.Indices(bone);
                   set(r);
               }).Bytes(12);
    };
    // +x and -x, from packed bytes and staged floats.
    EXPECT_EQ(Bytes({127, 127, 254, 127}),
              normal(SkinGroupedPacked, false, 0, [](const SkinRecord& r) { r.NormalBytes(127, 127, 254, 127); }));
    // The staged -x normal is in float lanes x, y, z, w, and comes out with byte 2 = 0.
    EXPECT_EQ(Bytes({127, 127, 0, 127}),
              normal(SkinGroupedStaged, true, 0, [](const SkinRecord& r) { r.NormalFloats(-1, 0, 0, 0); }));
    // Lengthened by the matrix: past 1 gives 254, -1 and below give 0.
    EXPECT_EQ(Bytes({0, 0, 254, 127}),
              normal(SkinGroupedStaged, true, 1, [](const SkinRecord& r) { r.NormalFloats(0.75f, -0.5f, -0.9f, 0); }));

    // Tangent w: byte 255 decodes above 1 and comes out 254; 0 stays 0.
    for (const auto& [w, expected] : {std::pair<uint8_t, uint8_t>{255, 254}, {0, 0}, {127, 127}}) {
        // Layout 4 carries two tangents, written after the normal at output offsets 16 and 20.
        // Each tangent's w byte comes back through decoding, clamping and encoding.
        const Out out = SkinOne(UngroupedSourceKernels, false, 4, 4, palette, [w = w](const SkinRecord& r) {
            r.Tangent(0, 127, 254, 127, w);
            r.Tangent(1, 127, 127, 0, w);
        });
        EXPECT_EQ(Bytes({127, 254, 127, expected}), out.Bytes(16));
        EXPECT_EQ(Bytes({127, 127, 0, expected}), out.Bytes(20));
    }

    // Colour: staged floats rounded and clamped, packed bytes unchanged.
    const Out staged = SkinOne(SkinGroupedStaged, true, 1, 1, palette,
                               [](const SkinRecord& r) { r.ColourFloats(1.5f, -0.2f, 0.5f, 1.0f); });
    // 0.5 × 255 = 127.5, which ties to even and gives 128. 1.5 clamps to 255 and -0.2 clamps to 0.
    EXPECT_EQ(Bytes({255, 0, 128, 255}), staged.Bytes(16));
    // In layout 5 the colour follows the position, the normal and two tangents, so it lands at
    // output offset 24.
    const Out packed = SkinOne(SkinGroupedPacked, false, 5, 1, palette, [](const SkinRecord& r) {
        r.Bytes(r.f().colour, 0x00, 0x7F, 0xFE, 0xFF);
    });
    EXPECT_EQ(Bytes({0x00, 0x7F, 0xFE, 0xFF}), packed.Bytes(24));
}

// x row0 + y row1 + z row2 + row3 in that order.
void Transform(const Matrix44& m, const float p[3], float o[3]) {
    // Sums in the same order as the comment above it, so the results can be compared with
    // EXPECT_EQ bit for bit.
    for (int l = 0; l < 3; ++l) o[l] = ((p[0] * m.row[0][l] + p[1] * m.row[1][l]) + p[2] * m.row[2][l]) + m.row[3][l];
}

// Maps float bits onto a line of integers that is ordered like the floats, then measures the gap
// in int64 so that it cannot overflow.
int64_t UlpDistance(float a, float b) {
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    // A negative float's bits are turned into the negative of its magnitude. For example, -0 has
    // bits INT32_MIN, which maps to 0 just like +0.
    if (ia < 0) ia = INT32_MIN - ia;
    if (ib < 0) ib = INT32_MIN - ib;
    return std::llabs(int64_t(ia) - int64_t(ib));
}

// The Palette base constructor first fills the identities; the seeded random matrices then
// overwrite all 256 of them.
struct RandomPalette : Palette {
    explicit RandomPalette(uint32_t seed) { test::RandomPalette(bytes.data(), seed); }
};

TEST(SkinRule, WeightsAreUsedAsStored) {
    RandomPalette palette(3);
    const float p[3] = {1.5f, -2.25f, 0.75f};
    const auto position = [&](const SkinningKernel* table, uint32_t influences, uint8_t i0, uint8_t i1, uint8_t w0,
                              uint8_t w1) {
        // Layout 0, with influences 2 and 3 on bones 200 and 201 at weight 0, so only influences 0
        // and 1 can contribute.
        const Out out = SkinOne(table, false, 0, influences, palette, [&](const SkinRecord& r) {
            r.Indices(i0, i1, 200, 201);
            r.Weights(w0, w1, 0, 0);
            r.Position(p[0], p[1], p[2]);
        });
        return std::vector<float>{out.Float(0), out.Float(4), out.Float(8)};
    };
    float m7[3];
    Transform(palette[7], p, m7);
    const std::vector<float> exact7(m7, m7 + 3);
    // (255, 0, 0, 0) on bone 7 is exactly matrix 7, with four influences.
    EXPECT_EQ(exact7, position(UngroupedSourceKernels, 4, 7, 9, 255, 0));
    EXPECT_EQ(exact7, position(SkinGroupedPacked, 4, 7, 9, 255, 0));
    // One influence is taken at full weight whatever its weight byte holds.
    EXPECT_EQ(exact7, position(SkinGroupedPacked, 1, 7, 9, 0, 255));

    // Bytes 128 and 64: 128c M0 + 64c M1, not renormalised.
    const float c = 0.003921569f;
    Matrix44 blend;
    // The matrices are blended first with byte × c weights and the position transformed
    // afterwards, which is the order the exact comparison expects of the kernel.
    for (int i = 0; i < 4; ++i)
        for (int l = 0; l < 4; ++l) blend.row[i][l] = (128 * c) * palette[7].row[i][l] + (64 * c) * palette[9].row[i][l];
    float b[3];
    Transform(blend, p, b);
    EXPECT_EQ(std::vector<float>(b, b + 3), position(SkinGroupedPacked, 2, 7, 9, 128, 64));
    // On two equal matrices that is 192/255 of the transformed position
    // (positive terms, so no cancellation magnifies the rounding).
    const float m8[16] = {1.25f, 0.5f, 0.75f, 0, 0.375f, 2.0f, 0.25f, 0, 0.625f, 0.125f, 1.5f, 0, 3.0f, 1.0f, 2.5f, 1};
    test::SetMatrix(palette.bytes.data(), 8, m8);
    const float q[3] = {1.5f, 2.25f, 0.75f};
    // Both influences name bone 8, so the blend is (128 + 64)/255 ≈ 0.753 of matrix 8. This is
    // checked against a double reference to within 2 ulps.
    const Out out = SkinOne(SkinGroupedPacked, false, 0, 2, palette, [&](const SkinRecord& r) {
        r.Indices(8, 8);
        r.Weights(128, 64);
        r.Position(q[0], q[1], q[2]);
    });
    for (int l = 0; l < 3; ++l) {
        const double full = double(q[0]) * m8[l] + double(q[1]) * m8[4 + l] + double(q[2]) * m8[8 + l] + m8[12 + l];
        EXPECT_LE(UlpDistance(out.Float(4 * l), float(full * 192.0 / 255.0)), 2) << l;
    }
}

TEST(SkinRule, MotionFollowsInfluenceZerosPreviousMatrix) {
    RandomPalette palette(4);
    // Eight bytes of the allocation's slack allow the offset start while 256 matrices still fit.
    AlignedBytes previousStore(256 * 64 + 16);
    uint8_t* previous = previousStore.data() + 8;  // not 16-byte aligned
    test::RandomPalette(previous, 5);
    Matrix44 previous3;
    // Matrix 3 of the previous palette at 3 × 64 bytes, the bone of influence 0.
    std::memcpy(&previous3, previous + 3 * 64, 64);
    const float p[3] = {0.5f, 4.0f, -1.25f};
    float expected[3];
    Transform(previous3, p, expected);
    for (const SkinningKernel* table : {SkinGroupedStaged, UngroupedUnpackedKernels}) {
        // Layout 3, staged, four influences. Influence 0 weighs only 1/255, yet the motion prefix
        // must be its previous matrix applied at full weight.
        const Out out = SkinOne(table, true, 3, 4, palette, [&](const SkinRecord& r) {
            r.Indices(3, 4, 5, 6);
            r.Weights(1, 254, 0, 0);  // influence 0 at 1/255
            r.Position(p[0], p[1], p[2]);
        }, previous);
        EXPECT_EQ(expected[0], out.MotionFloat(0));
        EXPECT_EQ(expected[1], out.MotionFloat(1));
        EXPECT_EQ(expected[2], out.MotionFloat(2));
        EXPECT_NE(expected[0], out.Float(0));  // the position is the blend's
    }
}

// Each matrix's w column becomes (0, 0, 0, 1), making every matrix affine.
TEST(SkinRule, AffineMatricesGiveNormalW127) {
    RandomPalette palette(6);
    for (uint32_t i = 0; i < 256; ++i) {
        Matrix44 m = palette[i];
        m.row[0].w = m.row[1].w = m.row[2].w = 0.0f;
        m.row[3].w = 1.0f;
        test::SetMatrix(palette.bytes.data(), i, reinterpret_cast<const float*>(&m));
    }
    // n varies the bones and the normal bytes. The uint8 casts make n = 255 wrap to bones 255, 0,
    // 1 and 2.
    for (uint8_t n : {0, 100, 200, 255}) {
        const Out out = SkinOne(UngroupedSourceKernels, false, 2, 4, palette, [n](const SkinRecord& r) {
            r.Indices(n, uint8_t(n + 1), uint8_t(n + 2), uint8_t(n + 3));
            r.Weights(60, 70, 80, 90);
            r.NormalBytes(n, uint8_t(255 - n), 30, 0);
            r.Tangent(0, 10, 20, n, 254);
        });
        // Whatever the normal's own w byte (0 here, which is -1), w comes out 127, that is 0.
        EXPECT_EQ(127, out.bytes[12 + 3]) << int(n);
        EXPECT_EQ(254, out.bytes[16 + 3]) << int(n);  // a tangent keeps its input w
    }
}

}  // namespace
