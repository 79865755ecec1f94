// Track sampling: the rotation interpolation, both sampler tables on clips
// with known values (against the scalar reference, bit for bit), block
// references, blocks without decoded frames, named tracks and motion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "anim/AnimSampleRef.h"
#include "anim/module/frAnimModule.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/track/frAnimSampler.h"
#include "anim/track/frAnimTrackBlock.h"
#include "core/mem/fArena.h"
#include "core/mem/fHeap.h"

namespace {

// Copies the float's raw 32-bit pattern through memcpy, so a result can be checked exactly,
// telling -0 from +0 where == would not.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
// Compares the whole Vector4 byte by byte: -0.0 and 0.0 count as different, and two NaNs with
// equal bits count as equal, unlike ==.
bool SameBits(const Vector4& a, const Vector4& b) { return std::memcmp(&a, &b, sizeof(Vector4)) == 0; }
::testing::AssertionResult SameVector(const Vector4& got, const Vector4& want) {
    // Passes when the bits match; otherwise the failure message prints all four lanes of both
    // vectors.
    if (SameBits(got, want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << ", " << got.z << ", " << got.w
                                         << ") want (" << want.x << ", " << want.y << ", " << want.z << ", " << want.w
                                         << ")";
}

Quaternion Q(float x, float y, float z, float w) { return Quaternion(x, y, z, w); }
// Euclidean norm of the four lanes, used to check that interpolated results stay unit length.
float Length(const Quaternion& q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w); }

TEST(FastQuatInterp, RowsAndReference) {
    // t = 0: the normalised q0.
    Quaternion r = FastQuatInterp(Q(0, 0, 0, 2), Q(0, 1, 0, 0), 0.0f);
    // FastQuatInterp normalises its result: (0, 0, 0, 2) at t = 0 comes back as w = 1 with x = 0.
    EXPECT_EQ(r.w, 1.0f);
    EXPECT_EQ(r.x, 0.0f);
    r = FastQuatInterp(Q(1, 2, 3, 4), Q(0, 0, 0, 1), 0.0f);
    // (1, 2, 3, 4) has length sqrt(30), so the normalised x is 1 / sqrt(30), about 0.1826.
    EXPECT_NEAR(r.x, 1.0f / std::sqrt(30.0f), 1e-7f);
    // Opposite hemispheres: toward -q1, still unit length.
    r = FastQuatInterp(Q(0, 0, 0, 1), Q(0, 0, 0.6f, -0.8f), 0.5f);
    // The dot product of the inputs is -0.8, so q1 is negated to (0, 0, -0.6, 0.8); the halfway
    // blend (0, 0, -0.3, 0.9) is then normalised, giving negative z and positive w.
    EXPECT_LT(r.z, 0.0f);
    EXPECT_GT(r.w, 0.0f);
    EXPECT_NEAR(Length(r), 1.0f, 1e-6f);
    r = FastQuatInterp(Q(0, 0, 0, 1), Q(0, 0, 0.6f, -0.8f), 1.0f);
    // At t = 1 the result is the negated q1, (0, 0, -0.6, 0.8), not q1 itself.
    EXPECT_NEAR(r.z, -0.6f, 1e-6f);
    EXPECT_NEAR(r.w, 0.8f, 1e-6f);
    // d = 0 exactly counts as the opposite hemisphere.
    r = FastQuatInterp(Q(0, 0, 0, 1), Q(1, 0, 0, 0), 1.0f);
    // The dot product is exactly 0 here, and it takes the negating branch, so t = 1 gives (-1, 0,
    // 0, 0).
    EXPECT_NEAR(r.x, -1.0f, 1e-6f);
    // All zero: (0, 0, 0, 1).
    r = FastQuatInterp(Q(0, 0, 0, 0), Q(0, 0, 0, 0), 0.5f);
    // A zero quaternion cannot be normalised; the expected result is exactly the identity.
    EXPECT_TRUE(r.x == 0 && r.y == 0 && r.z == 0 && r.w == 1.0f);

    // A fixed seed makes all 10000 random cases repeatable, and a failing index can be rerun.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> lane(-1.0f, 1.0f), t01(0.0f, 1.0f);
    for (int i = 0; i < 10000; ++i) {
        alignas(16) float a[4], b[4], want[4];
        for (int k = 0; k < 4; ++k) a[k] = lane(rng), b[k] = lane(rng);
        // Every seventh case puts -0 in one lane of a and +0 in the same lane of b, so
        // sign-of-zero handling must also match the reference bit for bit.
        if (i % 7 == 0) a[i % 4] = -0.0f, b[i % 4] = 0.0f;
        const float t = t01(rng);
        anw::RefQuatInterp(a, b, t, want);
        const Quaternion got = FastQuatInterp(Q(a[0], a[1], a[2], a[3]), Q(b[0], b[1], b[2], b[3]), t);
        // ASSERT stops at the first mismatch and prints its index, instead of reporting thousands
        // of failures.
        ASSERT_EQ(std::memcmp(&got.x, want, 16), 0) << i;
    }
}

// Each test starts the module and makes a fresh 16 MiB heap (16u << 20) for its clips; TearDown
// undoes these in reverse order.
class Sampling : public ::testing::Test {
protected:
    void SetUp() override {
        frAnim::Init(nullptr);
        heap = new fHeap(16u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
    }
    void TearDown() override {
        delete heap;
        frAnim::Shutdown();
    }
    // 40 frames (two blocks): 2 translations, 3 rotations, 5 float channels
    // and 3 visibility channels.
    anw::SampleClipDesc Desc(bool compressed) {
        anw::SampleClipDesc d;
        // Per the comment above: 40 frames, 2 translation, 3 rotation and 5 float channels,
        // generated as a random walk.
        d.tracks = anw::MakeTracks(40, 2, 3, 0, 5, anw::TrackShape::RandomWalk, 1.0f, 11);
        d.compressed = compressed;
        d.visibilityCount = 3;
        // Visibility bytes are frame-major, three per frame: entry f * 3 + c holds (f * 3 + c) * 7
        // truncated to 8 bits, e.g. frame 39, channel 2 is index 119, and 833 mod 256 = 65.
        for (uint32_t i = 0; i < 40 * 3; ++i) d.visibility.push_back(uint8_t(i * 7));
        return d;
    }
    Animation* Clip(const anw::SampleClipDesc& d) {
        Animation* clip = anw::PlaceSampleClip(d, heap);
        // EXPECT rather than ASSERT because the helper returns a value; callers assert the pointer
        // themselves.
        EXPECT_NE(clip, nullptr);
        return clip;
    }
    frAnimSampler Sampler(Animation* clip, uint32_t f0, uint32_t f1, float t) {
        // The order matters: the sampler is zeroed, gets its table from the clip, is init-ed
        // before the frames are set, and only then is prepare called with frames and fraction in
        // place. Callers must call release when done.
        frAnimSampler s{};
        s.table = frAnimSamplersFor(clip);
        s.animation = clip;
        s.table->init(&s);
        s.frame0 = f0;
        s.frame1 = f1;
        s.fraction = t;
        s.table->prepare(&s);
        return s;
    }
    fHeap* heap = nullptr;
};

TEST_F(Sampling, EveryKindEqualsTheReferenceAndTheSource) {
    const struct {
        uint32_t f0, f1;
        float t;
    } pairs[] = {{0, 1, 0.3f}, {5, 5, 0.0f}, {31, 32, 0.7f}, {38, 39, 0.999f}, {39, 39, 0.0f}};
    for (bool compressed : {false, true}) {
        const anw::SampleClipDesc d = Desc(compressed);
        Animation* clip = Clip(d);
        ASSERT_NE(clip, nullptr);
        // The table is chosen by the clip's kind: compressed clips get the compressed table, the
        // others the uncompressed one.
        EXPECT_EQ(frAnimSamplersFor(clip), compressed ? frAnimCompressedSamplers() : frAnimUncompressedSamplers());
        // Compressed lanes hold the source to the encoder's quantisation.
        const float tol = compressed ? 2e-3f : 1e-4f;
        for (const auto& p : pairs) {
            SCOPED_TRACE(testing::Message() << "compressed " << compressed << " frames " << p.f0 << "," << p.f1);
            frAnimSampler s = Sampler(clip, p.f0, p.f1, p.t);
            const frAnimSamplerTable* tb = s.table;
            for (uint32_t c = 0; c < 3; ++c) {
                const frAnimSampleRequest rq{&s, 0, c};
                Vector4 got;
                // rotation blends frame0 and frame1 at the fraction; rotationFrame0 reads frame0
                // only. Both must equal the reference bit for bit.
                EXPECT_TRUE(SameVector(*tb->rotation(&got, &rq), anw::RefRotation(s, c, true)));
                EXPECT_TRUE(SameVector(*tb->rotationFrame0(&got, &rq), anw::RefRotation(s, c, false)));
                // Source rotations are frame-major with four floats per channel, so channel c of
                // frame f0 starts at (f0 * 3 + c) * 4.
                const float* src = &d.tracks.rotations[(p.f0 * 3 + c) * 4];
                // For compressed clips the output is the negated source when the source w is
                // negative, so the check multiplies the sign back before comparing; got still
                // holds the frame0 result.
                const float sign = compressed && src[3] < 0 ? -1.0f : 1.0f;
                for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k] * sign, src[k], tol);
            }
            for (uint32_t c = 0; c < 2; ++c) {
                const frAnimSampleRequest rq{&s, 0, c};
                Vector4 got;
                EXPECT_TRUE(SameVector(*tb->translation(&got, &rq), anw::RefTranslation(s, c, true)));
                // Translations come back with w set to exactly 0 by both entries.
                EXPECT_EQ(got.w, 0.0f);
                EXPECT_TRUE(SameVector(*tb->translationFrame0(&got, &rq), anw::RefTranslation(s, c, false)));
                EXPECT_EQ(got.w, 0.0f);
                const float* src = &d.tracks.translations[(p.f0 * 2 + c) * 3];
                // Three floats per translation channel, frame-major; the tolerance is four times
                // the rotation tolerance.
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], src[k], tol * 4);
            }
            for (uint32_t first : {0u, 1u}) {
                // Reading from channel 0 takes all five floats, and from channel 1 the last four;
                // this checks that the first channel offsets the read.
                const uint32_t n = 5 - first;
                const frAnimSampleRequest rq{&s, 0, first};
                float got[5], want[5];
                tb->floats(&rq, got, n);
                anw::RefFloats(s, first, n, true, want);
                EXPECT_EQ(std::memcmp(got, want, n * 4), 0);
                tb->floatsFrame0(&rq, got, n);
                anw::RefFloats(s, first, n, false, want);
                EXPECT_EQ(std::memcmp(got, want, n * 4), 0);
                // got now holds the frame0 values, compared with the source floats of frame f0 at
                // the same channel offset.
                for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(got[i], d.tracks.floats[p.f0 * 5 + first + i], tol);
            }
            uint8_t vis[3];
            const frAnimSampleRequest rq{&s, 0, 1};
            // Two visibility bytes starting at channel 1 fill vis[0] and vis[1]; they must equal
            // channels 1 and 2 of frame f0 exactly, with no blending.
            tb->visibility(&rq, vis, 2);
            EXPECT_EQ(vis[0], d.visibility[p.f0 * 3 + 1]);
            EXPECT_EQ(vis[1], d.visibility[p.f0 * 3 + 2]);
            // release drops any block references that prepare took; the next pair builds a new
            // sampler.
            tb->release(&s);
        }
    }
}

TEST_F(Sampling, BlocksOfAFramePairAreReferencedAndReleased) {
    Animation* clip = Clip(Desc(true));
    ASSERT_NE(clip, nullptr);
    frAnimTrackBlock* blocks = clip->compressed->blocks.Get();
    frAnimSampler s = Sampler(clip, 31, 32, 0.5f);
    // Frames 31 and 32 lie in different blocks, so the pair refers to both, and prepare holds one
    // reference to each.
    EXPECT_EQ(s.block0, &blocks[0]);
    EXPECT_EQ(s.block1, &blocks[1]);
    EXPECT_EQ(blocks[0].references, 1u);
    EXPECT_EQ(blocks[1].references, 1u);

    frAnimSampler copy{};
    copy.table = s.table;
    copy.animation = clip;
    // init leaves the block pointers null; only copyFrom takes the source's blocks, adding one
    // reference to each.
    copy.table->init(&copy);
    EXPECT_EQ(copy.block0, nullptr);
    copy.table->copyFrom(&copy, &s);
    EXPECT_EQ(blocks[0].references, 2u);
    EXPECT_EQ(blocks[1].references, 2u);

    // Prepare drops the old pair's references before taking the new ones.
    s.frame0 = s.frame1 = 33;
    // Frame 33 is in the second block for both frames: the old pair's references go first (2 to 1
    // and 2 to 1), then two are taken on the second block (1 + 2 = 3).
    s.table->prepare(&s);
    EXPECT_EQ(blocks[0].references, 1u);
    EXPECT_EQ(blocks[1].references, 3u);

    s.table->release(&s);
    copy.table->release(&copy);
    // release clears the pointers as well as the counts; after both samplers are released every
    // count is back to 0.
    EXPECT_EQ(s.block0, nullptr);
    EXPECT_EQ(s.block1, nullptr);
    EXPECT_EQ(blocks[0].references, 0u);
    EXPECT_EQ(blocks[1].references, 0u);

    // The uncompressed table's life slots do nothing.
    Animation* plain = Clip(Desc(false));
    frAnimSampler u = Sampler(plain, 31, 32, 0.5f);
    // A block pointer is set by hand; the uncompressed table's prepare, copyFrom and release must
    // neither clear it nor touch its count.
    u.block0 = &blocks[0];
    u.table->prepare(&u);
    u.table->copyFrom(&u, &s);
    u.table->release(&u);
    EXPECT_EQ(u.block0, &blocks[0]);
    EXPECT_EQ(blocks[0].references, 0u);
}

TEST_F(Sampling, BlocksWithoutDecodedFramesReadZeroLanes) {
    anw::SampleClipDesc d = Desc(true);
    // Undecoded case: the block was never decoded. Decoded case: it was decoded but its flag is
    // cleared. Sampling must ignore the outputs in both.
    for (bool decoded : {false, true}) {
        d.decode = decoded;
        Animation* clip = Clip(d);
        ASSERT_NE(clip, nullptr);
        frAnimTrackBlock* block = clip->compressed->blocks.Get();
        if (decoded) {
            // Stale outputs of a block that is no longer marked decoded.
            block->state &= ~kAnimBlockDecoded;
        }
        frAnimSampler s = Sampler(clip, 3, 4, 0.5f);
        const frAnimCompressedTracks* t = clip->compressed.Get();
        const frAnimSampleRequest rq{&s, 0, 1};
        Vector4 got;
        // Without decoded frames a rotation reads zero lanes and comes back as the identity.
        EXPECT_TRUE(SameVector(*s.table->rotation(&got, &rq), Vector4(0, 0, 0, 1)));
        EXPECT_TRUE(SameVector(*s.table->translationFrame0(&got, &rq), anw::RefTranslation(s, 1, false)));
        // Zero lanes in a translation give the channel's range offset: rangeIndex maps channel 1
        // to a row of three offsets in rangeOffsets.
        const float* offset = t->rangeOffsets.Get() + t->rangeIndex.Get()[1] * 3;
        EXPECT_TRUE(SameVector(got, Vector4(offset[0], offset[1], offset[2], 0.0f)));
        // The buffer is preset to 1, so zeros prove the four floats were written; f[4] is outside
        // the request.
        float f[5] = {1, 1, 1, 1, 1};
        s.table->floats(&rq, f, 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(f[i], 0.0f);
        s.table->release(&s);
    }
    // A decoded rotation whose lanes are all 0 gives (0, 0, 0, 1).
    d.decode = true;
    Animation* clip = Clip(d);
    frAnimTrackBlock* block = clip->compressed->blocks.Get();
    // Rotation outputs are int16 lanes, four per channel and three channels per frame, so frame 2
    // channel 1 starts at (2 * 3 + 1) * 4 = 28 lanes; the memset clears those four lanes (8
    // bytes).
    int16_t* lanes = OutputAddress(block->rotationFrames) + (2 * 3 + 1) * 4;
    std::memset(lanes, 0, 8);
    frAnimSampler s = Sampler(clip, 2, 2, 0.0f);
    const frAnimSampleRequest rq{&s, 0, 1};
    Vector4 got;
    EXPECT_TRUE(SameVector(*s.table->rotationFrame0(&got, &rq), Vector4(0, 0, 0, 1)));
    s.table->release(&s);
}

TEST_F(Sampling, SlotsWithoutAnOperationAreHarmless) {
    // Both tables fill these slots with no operation: the void ones can be called, the bool ones
    // return false and the float ones return 0.
    for (const frAnimSamplerTable* t : {frAnimUncompressedSamplers(), frAnimCompressedSamplers()}) {
        t->none5();
        t->none7();
        EXPECT_FALSE(t->none12());
        EXPECT_FALSE(t->none14());
        EXPECT_EQ(t->none16(), 0.0f);
        EXPECT_EQ(t->none18(), 0.0f);
        t->none20();
    }
}

TEST(NamedTracks, AngleAndLinear) {
    // Opposite signs far apart: 3 to -3 at 0.5 does not give the straight midpoint 0 but this
    // exact bit pattern, the same one SampleMotion yields below.
    EXPECT_EQ(Bits(AnimTrackAngle(3.0f, -3.0f, 0.5f)), 0x40490FDBu);
    // The expected value takes the constant off the difference when signs differ: -3 + 0.5 * (6 -
    // 6.2831855).
    EXPECT_EQ(AnimTrackAngle(-3.0f, 3.0f, 0.5f), -3.0f + 0.5f * (6.0f - 6.2831855f));
    EXPECT_EQ(AnimTrackAngle(1.0f, -1.0f, 0.5f), 0.0f);
    // Opposite signs close together interpolate plainly: 1 + 0.25 * (-1 - 1) = 0.5.
    EXPECT_EQ(AnimTrackAngle(1.0f, -1.0f, 0.25f), 0.5f);
    EXPECT_EQ(AnimTrackAngle(0.5f, 3.0f, 0.5f), 1.75f);  // same sign: plain
    // Plain linear interpolation: 2 + 0.25 * (4 - 2) = 2.5.
    EXPECT_EQ(AnimTrackLinear(2.0f, 4.0f, 0.25f), 2.5f);
}

TEST_F(Sampling, MotionTracks) {
    const uint16_t x = frAnimModule::GetMotionTrackId(frAnimModule::kMotionX);
    const uint16_t rotY = frAnimModule::GetMotionTrackId(frAnimModule::kMotionRotY);
    ASSERT_NE(x, 0);
    // A track id that is not the X motion id, used to fill the non-motion positions.
    const uint16_t other = uint16_t(x == 1 ? 2 : 1);
    // Tracks: [other, ..motion..]; values: track i at frame f = 10 f + i, and
    // the RotY track crosses from 3.0 to -3.0 between frames 0 and 1.
    auto make = [&](std::vector<uint16_t> names) {
        anw::SampleClipDesc d;
        d.tracks.frames = 2;
        d.trackCount = uint32_t(names.size());
        d.trackNames = names;
        for (uint32_t f = 0; f < 2; ++f)
            for (uint32_t i = 0; i < names.size(); ++i)
                d.trackValues.push_back(names[i] == rotY ? (f ? -3.0f : 3.0f) : float(10 * f + i));
        return Clip(d);
    };
    // mid blends frames 0 and 1 at one half; first and last each read a single frame.
    const frAnimFramePair mid{0, 1, 0.5f}, first{0, 0, 0.0f}, last{1, 1, 0.0f};

    Animation* none = make({other, other});
    frAnimMotionTracks info = FindMotionTracks(none);
    // With no motion track the result is the no-motion sentinel, an empty mask and a zero vector.
    EXPECT_EQ(info.first, kAnimNoMotionTrack);
    EXPECT_EQ(info.mask, 0);
    EXPECT_TRUE(SameVector(SampleMotion(mid, none, info), Vector4(0, 0, 0, 0)));

    Animation* onlyRotY = make({other, rotY});
    info = FindMotionTracks(onlyRotY);
    // first is the index of the first motion track in the clip, 1 here because position 0 holds
    // the other track.
    EXPECT_EQ(info.first, 1);
    EXPECT_EQ(info.mask, kAnimMotionRotY);
    Vector4 m = SampleMotion(mid, onlyRotY, info);
    EXPECT_TRUE(m.x == 0 && m.y == 0 && m.z == 0);
    // RotY goes to w and uses the angle interpolation: 3 to -3 at one half gives the same bits as
    // AnimTrackAngle above, while x, y and z stay 0.
    EXPECT_EQ(Bits(m.w), 0x40490FDBu);
    EXPECT_EQ(SampleMotion(last, onlyRotY, info).w, -3.0f);

    Animation* xAndRotY = make({other, x, rotY});
    info = FindMotionTracks(xAndRotY);
    EXPECT_EQ(info.first, 1);
    EXPECT_EQ(info.mask, kAnimMotionX | kAnimMotionRotY);
    m = SampleMotion(mid, xAndRotY, info);
    // Track 1 is X with values 1 and 11, so the midpoint is 6; Y has no track and stays 0.
    EXPECT_EQ(m.x, 6.0f);  // track 1: 1 -> 11
    EXPECT_EQ(m.y, 0.0f);
    EXPECT_EQ(Bits(m.w), 0x40490FDBu);
    m = SampleMotion(first, xAndRotY, info);
    EXPECT_EQ(m.x, 1.0f);
    EXPECT_EQ(m.w, 3.0f);
}

}  // namespace
