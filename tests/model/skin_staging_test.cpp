// Unpacking packed skinned vertices into staged float vertices and adding
// morph-target deltas to them: field rows, the SSE routines against their
// scalar versions bit for bit, and malformed delta streams at the edges of
// guarded buffers.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "model/skin/SkinEncoding.h"
#include "model/skin/frModelVertex.h"
#include "support/SkinFixture.h"

namespace {

using test::AlignedBytes;
using test::DeltaStream;
using test::GuardedBuffer;

// Fill value for staged buffers, so any byte an unpacker leaves alone can be seen.
constexpr uint8_t kGuard = 0xCD;

// Reads float lane at offset; memcpy allows any alignment.
float FloatAt(const uint8_t* p, uint32_t offset, int lane = 0) {
    float f;
    std::memcpy(&f, p + offset + 4 * lane, 4);
    return f;
}

// Reads a raw 32-bit word, for fields that must be copied bit for bit.
uint32_t WordAt(const uint8_t* p, uint32_t offset) {
    uint32_t w;
    std::memcpy(&w, p + offset, 4);
    return w;
}

// The staged offsets and strides, written out: position 0 and normal 16
// always; colour, indices, weights, tangent 0 and tangent 1 (-1: absent).
struct StagedRow {
    // The staged colour is four floats (16 bytes), so each layout with colour is 16 bytes longer
    // and moves indices from 32 to 48.
    uint32_t stride;
    int colour, indices, weights, tangent0, tangent1;
};
constexpr StagedRow kStaged[6] = {
    {48, -1, 32, 36, -1, -1}, {64, 32, 48, 52, -1, -1}, {48, -1, 32, 36, 40, -1},
    {64, 32, 48, 52, 56, -1}, {48, -1, 32, 36, 40, 44}, {64, 32, 48, 52, 56, 60},
};
// Packed: indices 0, weights 4, position 8, normal 16; then these (-1: absent).
struct PackedRow {
    // The packed tangent and colour words follow the normal at 20, 24 and 28, in the order the
    // table gives.
    uint32_t stride;
    int tangent0, tangent1, colour;
};
constexpr PackedRow kPacked[6] = {{24, -1, -1, -1}, {24, -1, -1, 20}, {24, 20, -1, -1},
                                  {28, 20, -1, 24}, {28, 20, 24, -1}, {32, 20, 24, 28}};

TEST(SkinUnpack, FieldsLandAtTheirStagedOffsets) {
    for (uint32_t layout = 0; layout < 6; ++layout) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        const PackedRow& pr = kPacked[layout];
        const StagedRow& sr = kStaged[layout];
        // Two vertices, with the second's index and weight words one higher, so a vertex written
        // to the wrong slot shows.
        std::vector<uint8_t> packed(2 * pr.stride, 0);
        // Staged bytes start as kGuard, so the stride's padding can be checked afterwards.
        AlignedBytes staged(2 * sr.stride, kGuard);
        for (uint32_t v = 0; v < 2; ++v) {
            uint8_t* p = packed.data() + v * pr.stride;
            const uint32_t indices = 0x04030201u + v, weights = 0x40302010u + v;
            std::memcpy(p + 0, &indices, 4);
            std::memcpy(p + 4, &weights, 4);
            // 1.0, a negative subnormal (a negative zero), exponent 31 (finite), +0.
            const uint16_t halves[4] = {0x3C00, 0x83FF, 0x7C01, 0x0000};
            std::memcpy(p + 8, halves, 8);
            const uint8_t normal[4] = {0, 127, 254, 255};  // z, y, x, w
            std::memcpy(p + 16, normal, 4);
            const uint32_t t0 = 0xA1B2C3D4u, t1 = 0x11223344u;
            if (pr.tangent0 >= 0) std::memcpy(p + pr.tangent0, &t0, 4);
            if (pr.tangent1 >= 0) std::memcpy(p + pr.tangent1, &t1, 4);
            const uint8_t colour[4] = {0, 1, 128, 255};
            if (pr.colour >= 0) std::memcpy(p + pr.colour, colour, 4);
        }
        // Unpacks count vertices from packed to staged.
        frModelVertex::kUnpack[layout](staged.data(), packed.data(), 2);

        for (uint32_t v = 0; v < 2; ++v) {
            const uint8_t* s = staged.data() + v * sr.stride;
            EXPECT_EQ(FloatAt(s, 0, 0), 1.0f);
            EXPECT_EQ(FloatAt(s, 0, 1), 0.0f);
            EXPECT_TRUE(std::signbit(FloatAt(s, 0, 1)));
            EXPECT_EQ(FloatAt(s, 0, 2), 65536.0f * (1.0f + 1.0f / 1024.0f));
            EXPECT_FALSE(std::signbit(FloatAt(s, 0, 3)));
            // 0.007874016 is 1/127 in float. The expected values are computed with the same
            // multiply and subtract, so they match exactly.
            EXPECT_EQ(FloatAt(s, 16, 0), 254.0f * 0.007874016f - 1.0f);  // x from byte 2
            EXPECT_EQ(FloatAt(s, 16, 1), 127.0f * 0.007874016f - 1.0f);  // y from byte 1
            EXPECT_EQ(FloatAt(s, 16, 2), -1.0f);                         // z from byte 0
            EXPECT_EQ(FloatAt(s, 16, 3), 255.0f * 0.007874016f - 1.0f);  // w from byte 3
            EXPECT_EQ(WordAt(s, sr.indices), 0x04030201u + v);
            EXPECT_EQ(WordAt(s, sr.weights), 0x40302010u + v);
            if (sr.tangent0 >= 0) {
                EXPECT_EQ(WordAt(s, sr.tangent0), 0xA1B2C3D4u);
            }
            if (sr.tangent1 >= 0) {
                EXPECT_EQ(WordAt(s, sr.tangent1), 0x11223344u);
            }
            if (sr.colour >= 0) {
                const float bytes[4] = {0, 1, 128, 255};
                // Colour bytes become floats scaled by 1/255: 255 gives about 1 and 0 gives 0.
                for (int l = 0; l < 4; ++l) EXPECT_EQ(FloatAt(s, sr.colour, l), bytes[l] * 0.003921569f);
            }
            // Bytes no field covers keep what they held.
            const uint32_t covered =
                32 + (sr.colour >= 0 ? 16 : 0) + 8 + (sr.tangent0 >= 0 ? 4 : 0) + (sr.tangent1 >= 0 ? 4 : 0);
            for (uint32_t b = covered; b < sr.stride; ++b) EXPECT_EQ(s[b], kGuard) << "byte " << b;
        }
    }
}

TEST(SkinUnpack, SseEqualsTheScalarVersion) {
    std::mt19937 rng(74);
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint32_t layout = 0; layout < 6; ++layout) {
        const SkinLayout& l = kSkinLayouts[layout];
        for (uint32_t count : {0u, 1u, 7u, 300u}) {
            SCOPED_TRACE("layout " + std::to_string(layout) + " count " + std::to_string(count));
            // Every byte pattern: halves of every exponent, any unit byte.
            std::vector<uint8_t> packed(size_t(count) * l.packedStride + 1);
            for (uint8_t& b : packed) b = uint8_t(byte(rng));
            const uint8_t* in = packed.data() + 1;  // packed vertices at any alignment
            // One more staged vertex than count, with both buffers filled alike. A write past
            // count vertices by only one routine then shows up in the comparison; count 0 compares
            // that vertex alone.
            AlignedBytes a(size_t(count + 1) * l.stagedStride, kGuard), b(size_t(count + 1) * l.stagedStride, kGuard);
            frModelVertex::kUnpack[layout](a.data(), in, count);
            frModelVertex::UnpackReference(layout, b.data(), in, count);
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), size_t(count + 1) * l.stagedStride));
        }
    }
}

// One staged vertex of a layout, zeroed, with its delta applied.
struct DeltaCase {
    // x and y are deltas of -1024 to 1023 scaled by 1/1023, and z is -512 to 511 scaled by 1/511.
    // Normal bytes are scaled by 2/127 and colour bytes by 1/127, as the constants below show.
    const char* name;
    uint32_t layout;
    int32_t x, y, z;
    int8_t normal[4];
    uint8_t colour[4];
    // The deltas are multiplied by weight; the position alone is also multiplied by scale.
    float weight, scale;
    float position[3], normalOut[4], colourOut[4];  // expected additions
};

TEST(SkinDeltas, RowsAtWeightAndScale) {
    // 1/1023, 1/511, 2/127 and 1/127 as floats. For example, x 1023 × 1/1023 adds exactly 1.
    const float xy = 0.0009775171f, z = 0.0019569471f, n = 0.015748031f, c = 0.007874016f;
    const DeltaCase cases[] = {
        {"x 1023 is exactly 1", 0, 1023, 0, 0, {}, {}, 1, 1, {1.0f, 0, 0}, {}, {}},
        {"x -1024", 0, -1024, 0, 0, {}, {}, 1, 1, {-1024.0f * xy, 0, 0}, {}, {}},
        {"y 1023 and -1", 2, 0, 1023, -1, {}, {}, 1, 1, {0, 1.0f, -z}, {}, {}},
        {"z 511 is exactly 1", 4, 0, 0, 511, {}, {}, 1, 1, {0, 0, 1.0f}, {}, {}},
        {"z -512", 0, 0, 0, -512, {}, {}, 1, 1, {0, 0, -512.0f * z}, {}, {}},
        {"normal bytes x y z w", 0, 0, 0, 0, {127, -128, 1, -1}, {}, 1, 1, {}, {127 * n, -128 * n, n, -n}, {}},
        {"colour 255 adds 255/127", 1, 0, 0, 0, {}, {255, 0, 1, 128}, 1, 1, {}, {}, {255 * c, 0, c, 128 * c}},
        {"weight 0.5 halves all", 5, 1023, -1024, 511, {127, -128, 2, 0}, {255, 2, 0, 0}, 0.5f, 1,
         {0.5f, -512.0f * xy, 0.5f}, {63.5f * n, -64 * n, n, 0}, {127.5f * c, c, 0, 0}},
        {"scale 2 moves the position only", 3, 1023, 0, 511, {64, 0, 0, 0}, {10, 0, 0, 0}, 1, 2,
         {2.0f, 0, 2.0f}, {64 * n, 0, 0, 0}, {10 * c, 0, 0, 0}},
    };
    for (const DeltaCase& k : cases) {
        SCOPED_TRACE(k.name);
        const SkinLayout& l = kSkinLayouts[k.layout];
        AlignedBytes staged(l.stagedStride, 0);
        // Words that deltas must not change.
        std::memset(staged.data() + l.staged.indices, 0x5A, l.stagedStride - l.staged.indices);
        std::vector<uint8_t> before(staged.data(), staged.data() + l.stagedStride);
        DeltaStream s;
        // A delta is 12 bytes when the layout has colour and 8 without.
        s.deltaBytes = l.colour ? 12 : 8;
        // A header of one delta followed by a skip of 0 vertices.
        s.Run(1, 0);
        s.Delta(DeltaStream::Position(k.x, k.y, k.z), k.normal, k.colour);
        // Returns the stream position just past what it consumed, which must be the end of this
        // single run.
        const uint8_t* end = frModelVertex::kAddDeltas[k.layout](staged.data(), 1, s.data(), &k.weight, &k.scale);
        EXPECT_EQ(end, s.end());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(FloatAt(staged.data(), 0, i), k.position[i]) << "position " << i;
        // The position's w lane is never changed by a delta.
        EXPECT_EQ(FloatAt(staged.data(), 0, 3), 0.0f);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(FloatAt(staged.data(), 16, i), k.normalOut[i]) << "normal " << i;
        for (int i = 0; l.colour && i < 4; ++i)
            EXPECT_EQ(FloatAt(staged.data(), 32, i), k.colourOut[i]) << "colour " << i;
        const uint32_t rest = l.staged.indices;
        EXPECT_EQ(0, std::memcmp(staged.data() + rest, before.data() + rest, l.stagedStride - rest));
    }
}

TEST(SkinDeltas, RunsSkipAndEndJustPastTheLastRun) {
    for (uint32_t layout : {0u, 1u}) {
        const SkinLayout& l = kSkinLayouts[layout];
        AlignedBytes staged(8 * l.stagedStride, 0);
        const int8_t normal[4] = {127, 0, 0, 0};
        DeltaStream s;
        s.deltaBytes = layout ? 12 : 8;
        // A header of zero deltas and five skipped vertices, so v0 to v4 are left alone.
        s.Run(0, 5);  // five vertices without a delta: no delta read
        // Two deltas go to v5 and v6, then one vertex (v7) is skipped, which reaches count 8 and
        // ends the walk.
        s.Run(2, 1);
        s.Delta(DeltaStream::Position(1023, 0, 0), normal);
        s.Delta(DeltaStream::Position(0, 1023, 0), normal);
        const size_t runsEnd = s.bytes.size();
        s.Word(0xFFFFFFFFu);  // past the runs: never read
        const float one = 1.0f;
        // Weight and scale are both 1, so x 1023 adds 1.0 and normal byte 127 adds 127 × 2/127 =
        // 2.0.
        const uint8_t* end = frModelVertex::kAddDeltas[layout](staged.data(), 8, s.data(), &one, &one);
        // The walk stops once every vertex is covered, leaving the trailing 0xFFFFFFFF unread.
        EXPECT_EQ(end, s.data() + runsEnd);
        for (uint32_t v = 0; v < 8; ++v) {
            const uint8_t* p = staged.data() + v * l.stagedStride;
            EXPECT_EQ(FloatAt(p, 0, 0), v == 5 ? 1.0f : 0.0f) << v;
            EXPECT_EQ(FloatAt(p, 0, 1), v == 6 ? 1.0f : 0.0f) << v;
            EXPECT_EQ(FloatAt(p, 16, 0), v == 5 || v == 6 ? 2.0f : 0.0f) << v;
        }
        // No vertices: no header read.
        EXPECT_EQ(frModelVertex::kAddDeltas[layout](staged.data(), 0, s.data(), &one, &one), s.data());
    }
}

// Malformed headers stay inside the staged vertices: the staged buffer ends
// at a page without access.
TEST(SkinDeltas, MalformedHeadersAreClippedOrStop) {
    // Tiny normal deltas, so the test only watches the position.
    const int8_t normal[4] = {1, 1, 1, 1};
    for (uint32_t layout : {0u, 1u}) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        const SkinLayout& l = kSkinLayouts[layout];
        const uint32_t deltaBytes = layout ? 12 : 8;
        const float one = 1.0f;
        {
            // 256 vertices against a header that claims 300 deltas.
            GuardedBuffer staged(256 * l.stagedStride);
            ASSERT_TRUE(staged.ok());
            DeltaStream s;
            s.deltaBytes = deltaBytes;
            s.Run(300, 0);
            for (int i = 0; i < 300; ++i) s.Delta(DeltaStream::Position(1, 0, 0), normal);
            const uint8_t* end = frModelVertex::kAddDeltas[layout](staged.data(), 256, s.data(), &one, &one);
            // The 4-byte header plus 256 deltas: the remaining 44 are not consumed.
            EXPECT_EQ(end, s.data() + 4 + 256 * deltaBytes);  // the clipped deltas are not read
            // The last vertex still gets its delta: 1 × 1/1023.
            EXPECT_EQ(FloatAt(staged.data() + 255 * l.stagedStride, 0), 0.0009775171f);
        }
        {
            GuardedBuffer staged(10 * l.stagedStride);
            ASSERT_TRUE(staged.ok());
            DeltaStream s;
            s.deltaBytes = deltaBytes;
            // Two deltas and no skip, then a (0, 0) header, which ends the walk at vertex 2 of 10.
            s.Run(2, 0);
            s.Delta(DeltaStream::Position(1, 0, 0), normal);
            s.Delta(DeltaStream::Position(1, 0, 0), normal);
            s.Run(0, 0);
            const size_t stop = s.bytes.size();
            s.Run(8, 0);  // never reached
            const uint8_t* end = frModelVertex::kAddDeltas[layout](staged.data(), 10, s.data(), &one, &one);
            // The returned position is just past the (0, 0) header, so the header for 8 more is
            // never read.
            EXPECT_EQ(end, s.data() + stop);
            EXPECT_NE(FloatAt(staged.data() + l.stagedStride, 0), 0.0f);
            // The fresh guarded pages read zero, so a vertex that stays 0 was not touched.
            for (uint32_t v = 2; v < 10; ++v) EXPECT_EQ(FloatAt(staged.data() + v * l.stagedStride, 0), 0.0f);
        }
        {
            // A skip past the end, then nothing more is read.
            GuardedBuffer staged(4 * l.stagedStride);
            ASSERT_TRUE(staged.ok());
            DeltaStream s;
            s.deltaBytes = deltaBytes;
            // One delta on v0, then a skip of 400 that runs past the four vertices and ends the
            // walk.
            s.Run(1, 400);
            s.Delta(DeltaStream::Position(1, 0, 0), normal);
            EXPECT_EQ(frModelVertex::kAddDeltas[layout](staged.data(), 4, s.data(), &one, &one), s.end());
        }
    }
}

// Random staged vertices and random streams, well-formed or of random
// words, through both parities: the SSE and scalar routines agree on every
// byte and on the returned position. A stream of random words is read for
// at most count headers and count deltas, so it ends at a guard page there.
TEST(SkinDeltas, SseEqualsTheScalarVersion) {
    std::mt19937 rng(1974);
    // word spans all 32-bit values; count gives 0 to 256 vertices.
    std::uniform_int_distribution<uint32_t> word, count(0, 256), coverage(0, 100);
    std::uniform_real_distribution<float> real(-4.0f, 4.0f);
    for (int iteration = 0; iteration < 600; ++iteration) {
        // Cycles through all six layouts, so each layout gets 100 iterations.
        const uint32_t layout = uint32_t(iteration % 6);
        const SkinLayout& l = kSkinLayouts[layout];
        const uint32_t n = count(rng);
        const uint32_t deltaBytes = l.colour ? 12 : 8;
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        // Sixteen spare bytes past the vertices, which are not compared.
        AlignedBytes a(size_t(n) * l.stagedStride + 16), b(size_t(n) * l.stagedStride + 16);
        for (size_t i = 0; i < size_t(n) * l.stagedStride; i += 4) {
            const float f = real(rng);
            std::memcpy(a.data() + i, &f, 4);
        }
        std::memcpy(b.data(), a.data(), size_t(n) * l.stagedStride);
        // Odd iterations use random words and even ones well-formed streams.
        const bool randomWords = iteration % 2 == 1;
        std::vector<uint8_t> words;
        if (randomWords) {
            // Room for n headers of 4 bytes and n deltas.
            words.resize(size_t(n) * (4 + deltaBytes));
            for (size_t i = 0; i < words.size(); i += 4) {
                uint32_t w = word(rng);
                // Half the words small: short runs and skips, and (0, 0) now and then.
                if (w & 0x8000u) w = (w & 0xFFFC0000u) | (w & 7u) | (((w >> 3) & 7u) << 9);
                std::memcpy(words.data() + i, &w, 4);
            }
        } else {
            DeltaStream s;
            s.deltaBytes = deltaBytes;
            // A well-formed stream over n vertices, built from the random coverage value.
            s.Random(n, coverage(rng), rng);
            words = s.bytes;
        }
        // The stream's bytes end at a guard page, so a read past them faults.
        GuardedBuffer stream(words.size());
        ASSERT_TRUE(stream.ok());
        // With n = 0 the stream is empty and there is nothing to copy.
        if (!words.empty()) std::memcpy(stream.data(), words.data(), words.size());
        // Weight and scale are random in [-4, 4], negative ones included.
        const float weight = real(rng), scale = real(rng);
        const uint8_t* endA = frModelVertex::kAddDeltas[layout](a.data(), n, stream.data(), &weight, &scale);
        const uint8_t* endB = frModelVertex::AddDeltasReference(layout, b.data(), n, stream.data(), &weight, &scale);
        // Both routines must stop at the same byte of the stream, even when it is made of random
        // words.
        ASSERT_EQ(endA, endB);
        if (!randomWords) {
            EXPECT_EQ(endA, stream.guard());  // a well-formed stream is read to its end
        }
        // Only the n staged vertices are compared; the 16 spare bytes are left out.
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), size_t(n) * l.stagedStride));
    }
}

}  // namespace
