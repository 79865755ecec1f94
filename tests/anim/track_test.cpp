// Compressed tracks: bit order, escape codes, the decoders' rows, round trips
// through the encoder against the reference decoder, and mutated streams.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "anim/AnimTrackCodec.h"
#include "anim/track/frAnimDecompress.h"
#include "core/math/Quaternion.h"
#include "core/support/MutateBytes.h"

namespace {

// Hand-made streams: fields most significant bit first, stream bits from
// bit 0 of each byte.
struct Bits {
    // Stream bytes are grown on demand by Bit, one zero byte at a time.
    std::vector<uint8_t> bytes;
    // The next stream bit to write: byte pos >> 3, bit pos & 7.
    uint32_t pos = 0;
    void Bit(uint32_t b) {
        if ((pos >> 3) >= bytes.size()) bytes.push_back(0);
        if (b) bytes[pos >> 3] |= (uint8_t)(1u << (pos & 7));
        ++pos;
    }
    // Writes the low n bits of v, most significant first; n = 0 writes nothing.
    Bits& Field(uint32_t v, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) Bit((v >> i) & 1);
        return *this;
    }
    // Unary code: k ones closed by a zero, so Ones(0) is a single 0 bit.
    Bits& Ones(uint32_t k) {
        for (uint32_t i = 0; i < k; ++i) Bit(1);
        Bit(0);
        return *this;
    }
    // Byte-aligns, then sets the leading 16-bit field to the byte length.
    uint32_t CloseChannelData() {
        // The length counts every byte written so far, including the 16-bit length field itself.
        const uint32_t k = (uint32_t)bytes.size();
        // Moves to the next byte boundary, so any later data (such as key runs) starts on a fresh
        // byte.
        pos = k * 8;
        // Stream bit i carries value bit 15 − i. This only works if the first 16 bits were written
        // as zeros, which every caller does with Field(0, 16).
        for (uint32_t i = 0; i < 16; ++i)
            if ((k >> (15 - i)) & 1) bytes[i >> 3] |= (uint8_t)(1u << (i & 7));
        return k;
    }
};

// Zig-zag code: 0 → 0, -1 → 1, 1 → 2, -2 → 3, the inverse of the AnimZigZag rows below.
uint32_t Zz(int32_t q) { return q >= 0 ? (uint32_t)q * 2 : (uint32_t)(-q) * 2 - 1; }

struct Decoded {
    std::vector<int16_t> rotation, translation, scaleVector, scaleOrientation, floats;
};

Decoded Decode(const std::vector<uint8_t>& stream, const frAnimTrackCounts& c, uint32_t n, uint32_t precision) {
    Decoded d;
    // Lanes are filled with 0x5555 first, so any lane the decoder leaves unwritten shows up as a
    // mismatch.
    d.rotation.assign(c.rotation * n * 4, 0x5555);
    d.translation.assign(c.translation * n * 4, 0x5555);
    // Each scale channel gets two four-lane outputs per frame: a vector and an orientation.
    d.scaleVector.assign(c.scale * n * 4, 0x5555);
    d.scaleOrientation.assign(c.scale * n * 4, 0x5555);
    d.floats.assign(c.floats * n, 0x5555);
    frAnimBitReader r = frAnimBitReader::Make(stream.data(), (uint32_t)stream.size());
    DecompressBlock(r, d.rotation.data(), d.translation.data(), d.scaleVector.data(), d.scaleOrientation.data(),
                    d.floats.data(), c, n, precision);
    return d;
}

TEST(TrackBits, FieldsFollowTheBitOrder) {
    // Word 0 = 0x8000000B: bits 0.. = 1,1,0,1,0,... and bit 31 = 1; word 1 = 1.
    const uint32_t words[2] = {0x8000000Bu, 0x00000001u};
    // The reader is handed raw words with a byte length of 8. The bit positions below assume
    // little-endian word storage.
    frAnimBitReader r = frAnimBitReader::Make(words, 8);
    EXPECT_EQ(r.Read(3), 6u);  // 1,1,0
    EXPECT_EQ(r.Read(1), 1u);
    EXPECT_EQ(r.Read(0), 0u);
    r.position = 31;
    EXPECT_EQ(r.Read(2), 3u);  // across the word boundary
    r.position = 0;
    // From bit 0, the first four stream bits are 1,1,0,1; read most significant first, they give
    // 1101 followed by twelve 0s.
    EXPECT_EQ(r.Read(16), 0xD000u);  // 1101 then twelve 0s
    // Past the end every bit reads 0, also with all-ones bytes just after.
    const uint8_t guarded[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Only 2 of the 4 bytes are in range, so the reader sees 16 one bits followed by zeros.
    frAnimBitReader g = frAnimBitReader::Make(guarded, 2);
    EXPECT_EQ(g.Read(12), 0xFFFu);
    // Four ones are left in range, then four bits past the end read as 0: 1111 0000 = 0xF0.
    EXPECT_EQ(g.Read(8), 0xF0u);
    EXPECT_EQ(g.ReadOnes(), 0u);
    EXPECT_EQ(g.Read(31), 0u);
}

TEST(TrackBits, EscapeCodesAndZigZag) {
    struct Row {
        // Each row gives the start width w0, the width limit, the number of escape ones, the tail
        // value and width, and the expected result. Each one adds 2^width to the offset and widens
        // the field by one, up to the limit.
        uint32_t w0, limit, ones, tail, tailBits, value;
    } rows[] = {
        {0, 15, 0, 0, 0, 0},
        {0, 15, 1, 1, 1, 2},                                  // offset 1, width 1
        {4, 15, 2, 5, 6, 16 + 32 + 5},                        // ranges 16, 32; width 6
        {0, 15, 20, 7, 15, (32768u - 1) + 5 * 32768u + 7},    // widening stops at 15
        {15, 15, 2, 3, 15, 2 * 32768u + 3},                   // starts at the limit
        {15, 31, 16, 0x40000001u, 31, (0x80000000u - 0x8000u) + 0x40000001u},  // a run of width 31
        {0, 31, 40, 0, 31, 0},  // offsets past 32 bits drop their high bits
    };
    for (const Row& row : rows) {
        Bits b;
        // The trailing 6-bit 0x2A marker shows whether the reader stopped exactly at the end of
        // the code.
        b.Ones(row.ones).Field(row.tail, row.tailBits).Field(0x2A, 6);
        frAnimBitReader r = frAnimBitReader::Make(b.bytes.data(), (uint32_t)b.bytes.size());
        uint32_t expect = row.value;
        // Forty ones at limit 31: widths 0 to 30 add 2^31 − 1, and the 9 remaining ones add 2^31
        // each. The sum is truncated to 32 bits, replacing the row's placeholder value 0.
        if (row.ones == 40) expect = (uint32_t)((1ull << 31) - 1 + 9ull * (1ull << 31));
        EXPECT_EQ(AnimReadEscape(r, row.w0, row.limit), expect) << row.ones;
        EXPECT_EQ(r.Read(6), 0x2Au) << "position after the code";
    }
    const struct {
        uint32_t u;
        int32_t v;
    } zz[] = {{0, 0}, {1, -1}, {2, 1}, {3, -2}, {0x7FFF, -16384}, {0x7FFE, 16383}, {0xFFFF, -32768}};
    for (auto& z : zz) EXPECT_EQ(AnimZigZag(z.u), z.v) << z.u;
}

TEST(TrackBits, KeyRunsAlternateFromTheFirstFlag) {
    Bits b;
    // first flag 1, 3 runs, widths[1] = 2, widths[0] = 0: runs 3 (1s), 1 (0s), 2 (1s).
    b.Field(1, 1).Field(3, 16).Field(2, 4).Field(0, 4);
    b.Ones(0).Field(3, 2);  // 3
    // One escape one over a start width of 0 adds 1, then a 1-bit tail of 0 follows: a run of
    // length 1.
    b.Ones(1).Field(0, 1);  // 1
    b.Ones(0).Field(2, 2);  // 2
    frAnimKeyRunReader runs;
    runs.Init(frAnimBitReader::Make(b.bytes.data(), (uint32_t)b.bytes.size()));
    EXPECT_EQ(runs.totalRuns, 3u);
    std::vector<uint32_t> flags;
    // Take returns one flag per call. Runs alternate value starting from the first flag, and 3 + 1
    // + 2 = 6 flags use up all the runs.
    for (int i = 0; i < 6; ++i) flags.push_back(runs.Take());
    EXPECT_EQ(flags, (std::vector<uint32_t>{1, 1, 1, 0, 1, 1}));
    EXPECT_EQ(runs.runsLeft, 0u);
}

// One vector channel block with initial codes and nothing animated.
TEST(TrackDecoders, PackingAndInitialValues) {
    Bits b;
    b.Field(0, 16);
    // A zero mask means no component is animated, so both frames repeat the initial values. 0x7FFF
    // zig-zags to -16384.
    b.Field(0x7FFF, 15).Field(Zz(16383), 15).Field(Zz(8191), 15).Field(0, 3);  // translation
    b.Field(Zz(-8192), 15).Field(0, 1);                                       // float
    b.CloseChannelData();
    // Counts follow the order rotation, translation, scale, floats, as in CountsOf; here there is
    // one translation and one float over 2 frames.
    const Decoded d = Decode(b.bytes, {0, 1, 0, 1}, 2, 1000);
    // -16384 steps lie below -1.0 and pack to -32767; 1.0 packs to 32767; w is 1.0.
    const int16_t expect[8] = {-32767, 32767, anw::PackLane(8191 * kAnimFixedStep), 32767,
                               -32767, 32767, anw::PackLane(8191 * kAnimFixedStep), 32767};
    EXPECT_EQ(d.translation, std::vector<int16_t>(expect, expect + 8));
    EXPECT_EQ(d.floats, std::vector<int16_t>(2, anw::PackLane(-8192 * kAnimFixedStep)));
    // Packing scales by 32767 and rounds to nearest even: 0.5 → 0 and 1.5 → 2.
    EXPECT_EQ(anw::PackLane(0.5f / 32767.0f), 0);       // ties to even
    EXPECT_EQ(anw::PackLane(1.5f / 32767.0f), 2);
    EXPECT_EQ(anw::PackLane(3.0f), 32767);               // saturated
}

// Rotation channel: initial codes, mask 7, the key flags of frames 1.., x
// codes as given (width 15), y and z codes 0.
std::vector<uint8_t> RotationStream(const int32_t init[3], const std::vector<int>& keys,
                                    const std::vector<int32_t>& xCodes) {
    Bits b;
    b.Field(0, 16);
    for (int i = 0; i < 3; ++i) b.Field(Zz(init[i]), 15);
    // Mask 7 marks x, y and z as animated. x codes use width 15 (Ones(0) adds no escape), while y
    // and z use width 0, so their codes decode to 0.
    b.Field(7, 3);
    b.Field(15, 4);
    for (int32_t c : xCodes) b.Ones(0).Field(Zz(c), 15);
    for (int comp = 0; comp < 2; ++comp) {
        b.Field(0, 4);
        for (size_t k = 0; k < xCodes.size(); ++k) b.Ones(0);
    }
    b.CloseChannelData();
    std::vector<uint32_t> runs;
    // Consecutive equal key flags collapse into runs: {1, 1} gives one run of 2, and {0, 1} gives
    // runs of 1 and 1.
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i == 0 || keys[i] != keys[i - 1])
            runs.push_back(1);
        else
            ++runs.back();
    }
    // Runs coded at width 3 (lengths up to 8 in one escape-free code).
    b.Field(keys[0], 1).Field((uint32_t)runs.size(), 16).Field(3, 4).Field(3, 4);
    // The key runs follow the channel data on a byte boundary, where CloseChannelData left the
    // write position.
    for (uint32_t r : runs) b.Ones(0).Field(r, 3);
    return b.bytes;
}

struct Q {
    double x, y, z, w;
};
// Hamilton product a·b in double precision, used as the expected value for the decoder.
Q Mul(Q a, Q b) {
    return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y), a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
            a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x), a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}
Q Norm(Q q) {
    const double l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / l, q.y / l, q.z / l, q.w / l};
}
// Unit quaternion with x = ux and w = sqrt(1 − ux²); w is clamped at 0 when |ux| > 1.
Q Delta(double ux) { return {ux, 0, 0, std::sqrt(std::max(0.0, 1 - ux * ux))}; }
void ExpectLanes(const int16_t* lanes, Q q, const char* what, int frame) {
    const double e[4] = {q.x, q.y, q.z, q.w};
    // Each lane must be within 2 units of the expected component times 32767.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(lanes[i], e[i] * 32767, 2.0) << what << ", frame " << frame << " lane " << i;
}

TEST(TrackDecoders, RotationStepFollowsTheAngularVelocity) {
    const struct Row {
        const char* what;
        uint32_t precision;
        bool key1;
        int32_t code1;
        double step2;  // the step frame 2 must use; 0: precision / |V|, about 1/4000
    } rows[] = {
        {"|V| 0.25, precision 1000", 1000, true, 4096, 0},
        {"precision 0, |V| 0.25", 0, true, 4096, 1.0 / 128},
        {"precision 0, small |V|", 0, true, 100, 1.0 / 128},
        {"|V| at 0.5", 1000, true, 8192, 1.0 / 16383},
        {"|V| 0", 1000, true, 0, 1.0 / 16383},
        {"after a non-key frame", 0, false, 0, 1.0 / 16383},
    };
    const int32_t zero[3] = {0, 0, 0};
    for (const Row& row : rows) {
        const std::vector<int> keys = {row.key1 ? 1 : 0, 1};
        // One x code is given per key frame, so a non-key frame 1 leaves only frame 2's code.
        const std::vector<int32_t> codes = row.key1 ? std::vector<int32_t>{row.code1, 50} : std::vector<int32_t>{50};
        const Decoded d = Decode(RotationStream(zero, keys, codes), {1, 0, 0, 0}, 3, row.precision);
        ExpectLanes(&d.rotation[0], {0, 0, 0, 1}, row.what, 0);
        const double v1 = row.key1 ? row.code1 / 16383.0 : 0.0;  // the first difference uses 1/16383
        const Q q1 = Norm(Delta(v1));
        ExpectLanes(&d.rotation[4], q1, row.what, 1);
        double step = row.step2;
        if (step == 0) {
            // The first row's precision/|V| step: (4096 / 16383) / 1000 ≈ 2.5e-4 ≈ 1/4000. The
            // other rows pin 1/128 or 1/16383 as the expected step.
            step = 1.0 / (row.precision / v1);
            EXPECT_NEAR(step, 1.0 / 4000, 1e-7);
        }
        // Frame 2 composes the frame-1 rotation with a delta whose x is the previous velocity plus
        // code 50 times the step.
        ExpectLanes(&d.rotation[8], Norm(Mul(q1, Delta(v1 + 50 * step))), row.what, 2);
    }
}

TEST(TrackDecoders, InitialRotations) {
    // A zero rotation vector gives the identity; one longer than pi gives q0
    // with negative w, stored as is, and the running rotation starts from -q0
    // (a key frame of zero codes gives -q0).
    const int32_t zero[3] = {0, 0, 0}, longer[3] = {9000, 0, 0};
    Decoded d = Decode(RotationStream(zero, {1}, {0}), {1, 0, 0, 0}, 2, 1000);
    EXPECT_EQ(d.rotation, (std::vector<int16_t>{0, 0, 0, 32767, 0, 0, 0, 32767}));
    d = Decode(RotationStream(longer, {1}, {0}), {1, 0, 0, 0}, 2, 1000);
    // 9000 / 16383 of a full turn is about 3.45 rad, past pi, so cos(a / 2) < 0.
    const double a = 9000 / 16383.0 * 2 * M_PI;
    ASSERT_GT(a, M_PI);
    ExpectLanes(&d.rotation[0], {std::sin(a / 2), 0, 0, std::cos(a / 2)}, "q0", 0);
    EXPECT_LT(d.rotation[3], 0);
    ExpectLanes(&d.rotation[4], {-std::sin(a / 2), 0, 0, -std::cos(a / 2)}, "-q0", 1);
}

TEST(TrackDecoders, KeyFramesOfZeroCodesContinueThePrediction) {
    // Vector: frame 1 moves by d; frames 2 and 3 are keys coded 0 and follow
    // B + V + (V - V'): 3d, then 6d. Float: B + V: 2d, then 3d.
    const int32_t q = 300;
    const double d = q / 16383.0;
    Bits b;
    b.Field(0, 16);
    // Mask 4 animates x only, so y and z stay 0.
    b.Field(0, 15).Field(0, 15).Field(0, 15).Field(4, 3);  // x animated
    b.Field(15, 4).Ones(0).Field(Zz(q), 15).Ones(0).Field(0, 15).Ones(0).Field(0, 15);
    b.Field(0, 15).Field(1, 1).Field(15, 4).Ones(0).Field(Zz(q), 15).Ones(0).Field(0, 15).Ones(0).Field(0, 15);
    b.CloseChannelData();
    b.Field(1, 1).Field(1, 16).Field(0, 4).Field(4, 4).Ones(0).Field(6, 4);  // six 1 flags
    const Decoded out = Decode(b.bytes, {0, 1, 0, 1}, 4, 1000);
    // Traced from the rule above: vector frame 2 = d + d + (d − 0) = 3d, and frame 3 = 3d + 2d +
    // (2d − d) = 6d.
    const double vx[4] = {0, d, 3 * d, 6 * d}, fx[4] = {0, d, 2 * d, 3 * d};
    for (int f = 0; f < 4; ++f) {
        EXPECT_NEAR(out.translation[f * 4], vx[f] * 32767, 1.0) << f;
        // The y lane is never animated, so it stays exactly 0.
        EXPECT_EQ(out.translation[f * 4 + 1], 0);
        EXPECT_NEAR(out.floats[f], fx[f] * 32767, 1.0) << f;
    }
}

TEST(TrackDecoders, OneFrameBlockReadsWidthsButNoFlagsOrCodes) {
    Bits b;
    b.Field(0, 16);
    // Mask 7 with three 4-bit widths follows the first translation. The second translation has
    // mask 0, so it reads no widths.
    b.Field(Zz(100), 15).Field(0, 15).Field(0, 15).Field(7, 3).Field(3, 4).Field(3, 4).Field(3, 4);
    b.Field(Zz(-200), 15).Field(Zz(50), 15).Field(0, 15).Field(0, 3);
    b.CloseChannelData();
    // K is left pointing at the channel data's end, where nothing follows:
    // the run reader is never made, so nothing there is read.
    const Decoded d = Decode(b.bytes, {0, 2, 0, 0}, 1, 1000);
    EXPECT_EQ(d.translation, (std::vector<int16_t>{anw::PackLane(100 * kAnimFixedStep), 0, 0, 32767,
                                                   anw::PackLane(-200 * kAnimFixedStep),
                                                   anw::PackLane(50 * kAnimFixedStep), 0, 32767}));
}

frAnimTrackCounts CountsOf(const anw::EncodedClip& c) {
    return {c.rotationCount, c.translationCount, c.scaleCount, c.floatCount};
}

void ExpectBlockMatches(const anw::EncodedClip& clip, const char* what) {
    const frAnimTrackCounts counts = CountsOf(clip);
    for (size_t i = 0; i < clip.blocks.size(); ++i) {
        const anw::EncodedBlock& blk = clip.blocks[i];
        // The product decoder, the reference decoder and the encoder's predicted lanes must all
        // agree, byte for byte.
        const Decoded d = Decode(blk.stream, counts, blk.frames, clip.precision);
        const anw::BlockLanes ref =
            anw::ReferenceDecodeBlock(blk.stream.data(), (uint32_t)blk.stream.size(), counts.rotation,
                                      counts.translation, counts.scale, counts.floats, blk.frames, clip.precision);
        EXPECT_EQ(d.rotation, blk.predicted.rotation) << what << " block " << i;
        EXPECT_EQ(d.translation, blk.predicted.translation) << what << " block " << i;
        EXPECT_EQ(d.scaleVector, blk.predicted.scaleVector) << what << " block " << i;
        EXPECT_EQ(d.scaleOrientation, blk.predicted.scaleOrientation) << what << " block " << i;
        EXPECT_EQ(d.floats, blk.predicted.floats) << what << " block " << i;
        EXPECT_TRUE(ref == blk.predicted) << what << " reference, block " << i;
    }
}

TEST(TrackRoundTrip, SeventyFramesDecodeWithinTheQuantisation) {
    // The kit's floating-point set-up is in force, as on every engine thread.
    ASSERT_EQ(_mm_getcsr() & (_MM_FLUSH_ZERO_MASK | _MM_ROUND_MASK), (unsigned)(_MM_FLUSH_ZERO_ON | _MM_ROUND_NEAREST));
    const anw::TrackSet t = anw::MakeTracks(70, 4, 5, 2, 3, anw::TrackShape::RandomWalk, 1.0f, 7);
    anw::EncodedClip clip;
    std::string error;
    // Precision 16383 keeps the rotation step at 1/16383 throughout.
    ASSERT_TRUE(anw::EncodeTracks(t, {0.0f, 16383}, &clip, &error)) << error;
    // Blocks hold at most 32 frames, so 70 frames split into 32 + 32 + 6.
    ASSERT_EQ(clip.blocks.size(), 3u);
    EXPECT_EQ(clip.blocks[0].frames, 32u);
    EXPECT_EQ(clip.blocks[1].frames, 32u);
    EXPECT_EQ(clip.blocks[2].frames, 6u);
    ExpectBlockMatches(clip, "random walk");
    // Each lane within half a step plus half a packing unit of its source.
    const double vecTol = 0.5 / 16383 + 0.5 / 32767 + 1e-6, rotTol = 2e-4;
    for (uint32_t f = 0; f < t.frames; ++f) {
        const anw::EncodedBlock& blk = clip.blocks[f / 32];
        const uint32_t bf = f % 32;
        for (uint32_t c = 0; c < t.translationCount; ++c)
            for (int i = 0; i < 3; ++i) {
                // The source is first mapped through the clip's per-component offset and scale,
                // the same range the encoder packed into.
                const double src = (t.translations[(f * t.translationCount + c) * 3 + i] - clip.rangeOffsets[c * 3 + i]) /
                                   clip.rangeScales[c * 3 + i];
                EXPECT_NEAR(blk.predicted.translation[(bf * t.translationCount + c) * 4 + i] / 32767.0, src, vecTol);
            }
        for (uint32_t c = 0; c < t.floatCount; ++c) {
            const double src = t.floats[f * t.floatCount + c] / clip.floatRange;
            EXPECT_NEAR(blk.predicted.floats[bf * t.floatCount + c] / 32767.0, src, vecTol);
        }
        for (uint32_t c = 0; c < t.rotationCount; ++c) {
            double plus = 0, minus = 0;
            for (int i = 0; i < 4; ++i) {
                const double lane = blk.predicted.rotation[(bf * t.rotationCount + c) * 4 + i] / 32767.0;
                const double src = t.rotations[(f * t.rotationCount + c) * 4 + i];
                plus = std::max(plus, std::fabs(lane - src));
                minus = std::max(minus, std::fabs(lane + src));
            }
            // q and −q are the same rotation, so the lanes may match either sign of the source.
            EXPECT_LT(std::min(plus, minus), rotTol) << "rotation " << c << " frame " << f;
        }
    }
}

TEST(TrackRoundTrip, ProductDecoderEqualsTheReferenceOnEveryGeneratedClip) {
    const struct {
        anw::TrackShape shape;
        float share, tolerance;
        uint16_t precision;
    } kinds[] = {
        {anw::TrackShape::RandomWalk, 1.0f, 0.0f, 1000},  {anw::TrackShape::RandomWalk, 1.0f, 0.002f, 0},
        {anw::TrackShape::Steps, 0.3f, 1e-4f, 1000},      {anw::TrackShape::Steps, 0.05f, 0.0f, 300},
        {anw::TrackShape::Constant, 0.0f, 0.0f, 1000},    {anw::TrackShape::RandomWalk, 1.0f, 0.01f, 16383},
    };
    uint32_t seed = 11;
    for (const auto& k : kinds)
        for (uint32_t frames : {1u, 2u, 33u, 70u}) {
            const anw::TrackSet t = anw::MakeTracks(frames, 3, 4, 2, 2, k.shape, k.share, seed++);
            anw::EncodedClip clip;
            std::string error;
            ASSERT_TRUE(anw::EncodeTracks(t, {k.tolerance, k.precision}, &clip, &error)) << error;
            ExpectBlockMatches(clip, "generated clip");
        }
}

TEST(TrackRoundTrip, KeysFollowTheTolerance) {
    const anw::TrackSet steps = anw::MakeTracks(64, 10, 10, 0, 10, anw::TrackShape::Steps, 0.3f, 5);
    const anw::TrackSet still = anw::MakeTracks(64, 10, 10, 0, 10, anw::TrackShape::Constant, 0.0f, 5);
    anw::EncodedClip a, b;
    ASSERT_TRUE(anw::EncodeTracks(steps, {1e-4f, 1000}, &a, nullptr));
    ASSERT_TRUE(anw::EncodeTracks(still, {1e-4f, 1000}, &b, nullptr));
    uint32_t flags = 0, keys = 0;
    for (const auto& blk : a.blocks) {
        flags += blk.flags;
        keys += blk.keys;
    }
    // For Steps tracks with a share of 0.3, about 30% of the flags should be keys, within ±0.08.
    EXPECT_NEAR((double)keys / flags, 0.3, 0.08);
    for (const auto& blk : b.blocks) EXPECT_EQ(blk.flags, 0u);  // constant channels take no flags
}

// Mutated encoder streams and sizes: the decoder reads nothing past the
// stream and writes nothing past the outputs (exact-size buffers, checked by
// the sanitizer build), and still equals the reference decoder.
TEST(TrackMutation, MutatedStreamsStayInBoundsAndMatchTheReference) {
    uint32_t count = 10000;
    // The count can be overridden from the environment; a value strtoul cannot parse gives 0
    // iterations.
    if (const char* env = std::getenv("FE_TRACK_MUTATIONS")) count = (uint32_t)std::strtoul(env, nullptr, 10);
    std::vector<anw::EncodedClip> clips;
    uint32_t seed = 100;
    for (auto shape : {anw::TrackShape::RandomWalk, anw::TrackShape::Steps}) {
        anw::EncodedClip clip;
        ASSERT_TRUE(anw::EncodeTracks(anw::MakeTracks(40, 2, 2, 1, 2, shape, 0.3f, seed++), {1e-4f, 500}, &clip,
                                      nullptr));
        clips.push_back(std::move(clip));
    }
    std::mt19937 rng(1234);
    for (uint32_t i = 0; i < count; ++i) {
        const anw::EncodedClip& clip = clips[i % clips.size()];
        // Inputs alternate between the two clips; each clip's blocks are cycled every two inputs.
        const anw::EncodedBlock& blk = clip.blocks[(i / 2) % clip.blocks.size()];
        std::vector<uint8_t> bytes = blk.stream;
        testsupport::MutateBytes(bytes, rng, true);
        // One input in eight gains 0 to 8 zero bytes past what the encoder wrote.
        if (rng() % 8 == 0) bytes.resize(bytes.size() + rng() % 9);  // longer than written
        // An empty stream is passed as a null pointer with length 0.
        const uint8_t* data = bytes.empty() ? nullptr : bytes.data();
        const frAnimTrackCounts counts = CountsOf(clip);
        Decoded d;
        // Outputs are sized to exactly the lanes the block needs, with no spare room.
        d.rotation.resize(counts.rotation * blk.frames * 4);
        d.translation.resize(counts.translation * blk.frames * 4);
        d.scaleVector.resize(counts.scale * blk.frames * 4);
        d.scaleOrientation.resize(counts.scale * blk.frames * 4);
        d.floats.resize(counts.floats * blk.frames);
        frAnimBitReader r = frAnimBitReader::Make(data, (uint32_t)bytes.size());
        DecompressBlock(r, d.rotation.data(), d.translation.data(), d.scaleVector.data(), d.scaleOrientation.data(),
                        d.floats.data(), counts, blk.frames, clip.precision);
        const anw::BlockLanes ref = anw::ReferenceDecodeBlock(data, (uint32_t)bytes.size(), counts.rotation,
                                                              counts.translation, counts.scale, counts.floats,
                                                              blk.frames, clip.precision);
        // ASSERT stops at the first mismatch, so one bad input reports only its own index.
        ASSERT_EQ(d.rotation, ref.rotation) << "input " << i;
        ASSERT_EQ(d.translation, ref.translation) << "input " << i;
        ASSERT_EQ(d.scaleVector, ref.scaleVector) << "input " << i;
        ASSERT_EQ(d.scaleOrientation, ref.scaleOrientation) << "input " << i;
        ASSERT_EQ(d.floats, ref.floats) << "input " << i;
    }
}

TEST(TrackMath, QuaternionMultiplyIsHamiltonLeftFirst) {
    const Quaternion i(1, 0, 0, 0), j(0, 1, 0, 0), k(0, 0, 1, 0);
    const Quaternion ij = QuaternionMultiply(i, j), ji = QuaternionMultiply(j, i);
    // i·j = k and j·i = −k, so the product is order-sensitive with the left operand first.
    EXPECT_EQ(ij.z, 1.0f);
    EXPECT_EQ(ji.z, -1.0f);
    const Quaternion kk = QuaternionMultiply(k, k);
    // k·k = −1, so w is -1.
    EXPECT_EQ(kk.w, -1.0f);
    const Quaternion a(0.1f, 0.2f, 0.3f, 0.9f), b(-0.4f, 0.5f, 0.1f, 0.7f);
    const Quaternion r = QuaternionMultiply(a, b);
    EXPECT_FLOAT_EQ(r.w, 0.9f * 0.7f - (0.1f * -0.4f + 0.2f * 0.5f + 0.3f * 0.1f));
    EXPECT_FLOAT_EQ(r.x, 0.9f * -0.4f + 0.7f * 0.1f + (0.2f * 0.1f - 0.3f * 0.5f));
}

}  // namespace
