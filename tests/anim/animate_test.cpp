// The Animate stage (per-bone blend, hierarchy product, morph values and
// visibility), the job-based and immediate stage sets, and one frame of the
// per-frame sequence with the immediate set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "anim/AnimAnimateRef.h"
#include "anim/AnimSampleRef.h"
#include "anim/bind/frAnimBinding.h"
#include "anim/module/frAnimModule.h"
#include "anim/module/frAnimStageSets.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/root/frAnimLeaf.h"
#include "anim/root/frAnimManagerRoot.h"
#include "anim/track/frAnimDeferredFree.h"
#include "anim/track/frAnimTrackBlock.h"
#include "core/job/fJobSystem.h"
#include "core/math/Quaternion.h"
#include "core/math/fFastMath.h"
#include "core/mem/fHeap.h"
#include "core/mem/fMemory.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/skeleton/frSkeletonListener.h"
#include "model/support/SkeletonBuilder.h"

namespace {

// A mask whose count is n with bits 0 to n-1 set, the form the tests hand to Animate to request a
// full evaluation.
frAnimBoneMask AllBones(uint32_t n) {
    frAnimBoneMask m{};
    m.count = n;
    for (uint32_t b = 0; b < n; ++b) frAnimBoneMask::Set(&m, b);
    return m;
}
// Same count as AllBones but with only bit b set, so Animate is asked for one bone and the rest of
// the skeleton is left as it stands.
frAnimBoneMask OneBone(uint32_t n, uint32_t b) {
    frAnimBoneMask m{};
    m.count = n;
    frAnimBoneMask::Set(&m, b);
    return m;
}

// The rows a quaternion and a translation give (the bind records' form).
Matrix44 Rows(const float q[4], const float t[3]) {
    // The record is translation, then 1, then the quaternion x y z w, the 8-float layout
    // BindLocalMatrix reads; bind poses are indexed the same way at 8 floats per bone.
    const float rec[8] = {t[0], t[1], t[2], 1.0f, q[0], q[1], q[2], q[3]};
    return frSkeletonData::BindLocalMatrix(rec);
}
// A bitwise comparison: the blend must equal the reference exactly, with no tolerance, so +0 and
// -0 count as different here.
bool SameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }
void ExpectMatrixEq(const Matrix44& a, const Matrix44& b, const char* what) {
    const float* x = &a.row[0].x;
    const float* y = &b.row[0].x;
    // Element by element in row order, so a failure names the element's index; unlike SameBits,
    // 0.0 and -0.0 compare equal.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(x[i], y[i]) << what << " element " << i;
}

Vector4 SampleRotation(const frAnimLeaf* leaf, uint32_t channel) {
    Vector4 v;
    const frAnimSampleRequest r{&leaf->sampler, 0, channel};
    // Reads the channel at the sampler's frame 0 through the sampler's own table function, so
    // expected values start from the same decoded numbers the blend reads.
    leaf->sampler.table->rotationFrame0(&v, &r);
    return v;
}
Vector4 SampleTranslation(const frAnimLeaf* leaf, uint32_t channel) {
    Vector4 v;
    const frAnimSampleRequest r{&leaf->sampler, 0, channel};
    leaf->sampler.table->translationFrame0(&v, &r);
    return v;
}

// The module runs with the immediate handler set, and clips and skeletons are placed in an 8 MiB
// arena heap that every clip and skeleton built through the helpers shares.
class AnimateTest : public ::testing::Test {
protected:
    void SetUp() override {
        frAnim::Init(&immediate);
        heap = new fHeap(8u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
    }
    void TearDown() override {
        // Clips are released first, then each skeleton is notified of its release before its
        // memory is freed; the heap goes only after all of that, and Shutdown comes last.
        for (Animation* c : clips) frAnimBoneSet::ReleaseClip(c);
        for (frSkeletonData* s : skeletons) {
            NotifySkeletonReleased(s);
            test::ArenaFree(s);
        }
        delete heap;
        frAnim::Shutdown();
    }
    frSkeletonData* Skeleton(const test::SkeletonDesc& d) {
        // Each built skeleton is recorded so TearDown frees it; a failed build is flagged by
        // EXPECT_NE and yields null to the caller.
        frSkeletonData* s = test::PlaceSkeleton(test::BuildSkeleton(d));
        EXPECT_NE(s, nullptr);
        if (s) skeletons.push_back(s);
        return s;
    }
    // Every bone a root (no parent product), with turned bind rotations.
    test::SkeletonDesc Flat(uint16_t bones, uint16_t flags = 0, uint16_t groups = 0) {
        test::SkeletonDesc d = test::ChainSkeleton(bones, flags, groups);
        for (uint16_t b = 0; b < bones; ++b) {
            // 255 means no parent, so no bone gets a parent product and each bone's matrix is its
            // local one.
            d.parents[b] = 255;
            const float h = std::sqrt(0.5f);
            // Odd bones get (sqrt(0.5), 0, 0, sqrt(0.5)), a 90-degree turn about x, and even bones
            // keep (0, 0, 0, 1); a wrongly chosen bind rotation then shows in the pose.
            d.bind[8 * b + 4] = b % 2 ? h : 0.0f;
            d.bind[8 * b + 7] = b % 2 ? h : 1.0f;
        }
        return d;
    }
    // A clip driving the skeleton's bones from firstBone on; no motion
    // channel unless motion is set.
    Animation* Clip(const frSkeletonData* s, uint32_t channels, uint32_t seed, bool compressed = false,
                    uint32_t frames = 11, uint32_t visibility = 0, uint32_t floats = 0, bool motion = false,
                    uint32_t firstBone = 0) {
        anw::SampleClipDesc d;
        d.tracks = anw::MakeTracks(frames, channels, channels, 0, floats, anw::TrackShape::RandomWalk, 1.0f, seed);
        d.compressed = compressed;
        d.visibilityCount = visibility;
        // A byte is 0 when frame + flag + seed is a multiple of 3, else 7: seed 51 at frame 0
        // gives 0 for flag 0 and 7 for flags 1 and 2.
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < visibility; ++c) d.visibility.push_back(uint8_t((f + c + seed) % 3 == 0 ? 0 : 7));
        if (motion) {
            d.trackCount = 2;
            d.trackNames = {frAnimModule::GetMotionTrackId(frAnimModule::kMotionX),
                            frAnimModule::GetMotionTrackId(frAnimModule::kMotionRotY)};
            for (uint32_t f = 0; f < frames; ++f) {
                // Values go in per frame, motion X first, then motion rotation Y: frame 2 gives
                // 0.5 and 0.5, frame 4 gives 1.0 and 0.7.
                d.trackValues.push_back(0.25f * float(f));
                d.trackValues.push_back(0.1f * float(f) + 0.3f);
            }
        }
        Animation* clip = anw::PlaceSampleClip(d, heap);
        EXPECT_NE(clip, nullptr);
        if (!clip) return nullptr;
        clips.push_back(clip);
        // 0xFF marks no motion channel for both rotation and translation; the motion test sets
        // real channels on its clip afterwards.
        if (!motion) clip->motionRotation = clip->motionTranslation = 0xFF;
        // Channels are bound to bones starting at firstBone, so a 16-channel clip with firstBone 4
        // drives bones 4 to 19.
        EXPECT_TRUE(anw::DriveSkeleton(clip, s, heap, firstBone));
        return clip;
    }
    frAnimLeaf* Play(frAnimManagerRoot& root, Animation* clip, uint32_t priority, float weight, bool mirrored = false,
                     float start = 0.0f) {
        // Loops forwards at rate 1 from start; only the mirrored flag differs between calls.
        const frAnimPlayParams p{kAnimPlayLoop | kAnimPlayForwards | (mirrored ? kAnimPlayMirrored : 0u), start,
                                 1.0f, priority, weight, 0.0f};
        root.AddAnimation(nullptr, clip, &p, "clip");
        // The leaf AddAnimation just made is the last entry of newLeaves.
        return root.newLeaves.Last()->value;
    }
    // Animate into buffer 1 and check it against the scalar reference.
    void AnimateAndCompare(frAnimManagerRoot& root, const frAnimBoneMask& mask, const char* what) {
        // The reference is taken first because it reads the root as Animate finds it; afterwards
        // the root's state and pending mask must equal the reference's as well as the pose.
        const anw::RefPose ref = anw::RefAnimate(root, mask, 1);
        root.Animate(&mask, 1);
        const uint32_t n = root.BoneCount();
        EXPECT_TRUE(SameBits(ref.pose.data(), root.poseBuffers[1], n * sizeof(Matrix44))) << what;
        // Float and visibility buffers are checked only when the reference produced some, which
        // depends on the skeleton's targets and flags.
        if (!ref.floats.empty()) {
            EXPECT_TRUE(SameBits(ref.floats.data(), root.floatBuffers[1], ref.floats.size() * 4)) << what;
        }
        if (!ref.visibility.empty()) {
            EXPECT_TRUE(SameBits(ref.visibility.data(), root.visibilityBuffers[1], ref.visibility.size())) << what;
        }
        EXPECT_EQ(ref.state, root.state) << what;
        EXPECT_TRUE(SameBits(ref.pending.words, root.pendingBones.words, sizeof ref.pending.words)) << what;
    }

    // Handed to frAnim::Init in SetUp; as a member it lives until after TearDown's Shutdown.
    frAnimImmediateStageHandlers immediate;
    fHeap* heap = nullptr;
    std::vector<frSkeletonData*> skeletons;
    std::vector<Animation*> clips;
};

TEST_F(AnimateTest, PriorityGroupsWeightsAndTheBindRemainder) {
    frSkeletonData* s = Skeleton(Flat(3));
    const float* bind = s->BindPose();
    auto sampled = [](const frAnimLeaf* l, uint32_t bone, float q[4], float t[3]) {
        const Vector4 r = SampleRotation(l, bone), v = SampleTranslation(l, bone);
        q[0] = r.x, q[1] = r.y, q[2] = r.z, q[3] = r.w;
        t[0] = v.x, t[1] = v.y, t[2] = v.z;
    };
    {
        // One leaf of weight 1: the sample exactly; the lower group gets
        // nothing. Then a weight of 0.005 on its own drives nothing.
        frAnimManagerRoot root(s);
        // Priority 5 over priority 1: the upper group's full weight leaves the lower group
        // nothing, so the pose is leaf a's sample exactly.
        frAnimLeaf* a = Play(root, Clip(s, 3, 1), 5, 1.0f);
        Play(root, Clip(s, 3, 2), 1, 1.0f);
        // Advancing by 0 keeps each leaf on its start, so frame 0 of each sampler is what the
        // sample helpers and Animate read.
        root.SourceAdvance(0.0f);
        AnimateAndCompare(root, AllBones(3), "weight 1");
        for (uint32_t b = 0; b < 3; ++b) {
            float q[4], t[3];
            sampled(a, b, q, t);
            ExpectMatrixEq(root.poseBuffers[1][b], Rows(q, t), "weight 1");
        }
    }
    {
        frAnimManagerRoot root(s);
        // With no other leaf, the whole pose must equal the bind pose.
        frAnimLeaf* tiny = Play(root, Clip(s, 3, 3), 5, 0.005f);
        root.SourceAdvance(0.0f);
        AnimateAndCompare(root, AllBones(3), "0.005");
        for (uint32_t b = 0; b < 3; ++b)
            ExpectMatrixEq(root.poseBuffers[1][b], frSkeletonData::BindLocalMatrix(bind + 8 * b), "0.005 alone");
        (void)tiny;
    }
    {
        // 0.995 in the upper group is scaled to 1; the lower group is ignored.
        frAnimManagerRoot root(s);
        frAnimLeaf* a = Play(root, Clip(s, 3, 4), 5, 0.995f);
        Play(root, Clip(s, 3, 5), 1, 1.0f);
        root.SourceAdvance(0.0f);
        AnimateAndCompare(root, AllBones(3), "0.995");
        float q[4], t[3];
        sampled(a, 1, q, t);
        ExpectMatrixEq(root.poseBuffers[1][1], Rows(q, t), "0.995");
    }
    {
        // 0.7 over 0.6: the lower entry weighs 0.6 x 0.3, the rest goes to
        // the bind pose.
        frAnimManagerRoot root(s);
        frAnimLeaf* a = Play(root, Clip(s, 3, 6), 5, 0.7f);
        frAnimLeaf* b = Play(root, Clip(s, 3, 7), 1, 0.6f);
        root.SourceAdvance(0.0f);
        AnimateAndCompare(root, AllBones(3), "0.7 / 0.6");
        // rest 1 - 0.7 = 0.3, lower 0.6 x 0.3 = 0.18, remaining 0.3 - 0.18 = 0.12; the weights add
        // up to 0.7 + 0.18 + 0.12 = 1.
        const float rest = 1.0f - 0.7f;
        const float lower = 0.6f * rest;
        const float remaining = rest - lower;
        EXPECT_NEAR(lower, 0.18f, 1e-6f);
        EXPECT_NEAR(remaining, 0.12f, 1e-6f);
        for (uint32_t bone = 0; bone < 3; ++bone) {
            float qa[4], ta[3], qb[4], tb[3];
            sampled(a, bone, qa, ta);
            sampled(b, bone, qb, tb);
            Quaternion ra(qa[0], qa[1], qa[2], qa[3]), rb(qb[0], qb[1], qb[2], qb[3]);
            // A negative dot product puts b in the other hemisphere, so it is negated first; the
            // pairwise grouping fixes the rounding order, which matters because the matrices are
            // compared exactly.
            if ((qa[0] * qb[0] + qa[1] * qb[1]) + (qa[2] * qb[2] + qa[3] * qb[3]) < 0.0f)
                rb = Quaternion(-rb.x, -rb.y, -rb.z, -rb.w);
            // b's share of the two driven entries: 0.18 / (0.7 + 0.18) = 0.18 / 0.88, about
            // 0.2045.
            Quaternion r = FastQuatInterp(ra, rb, lower / (0.7f + lower));
            const float* bb = bind + 8 * bone;
            // Then toward the bind rotation by the remaining 0.12.
            r = FastQuatInterp(r, Quaternion(bb[4], bb[5], bb[6], bb[7]), remaining);
            float t[3];
            // Translations are not renormalised: with ta = 1, tb = 2 and bind 0 the result is 1 +
            // 1 x 0.18 = 1.18.
            for (int k = 0; k < 3; ++k) t[k] = (ta[k] + (tb[k] - ta[k]) * lower) + bb[k] * remaining;
            const float q[4] = {r.x, r.y, r.z, r.w};
            ExpectMatrixEq(root.poseBuffers[1][bone], Rows(q, t), "0.7 / 0.6");
        }
    }
    {
        // One leaf of 0.5: T = v + 0.5 x bind translation (the entry itself
        // is not scaled).
        frAnimManagerRoot root(s);
        frAnimLeaf* a = Play(root, Clip(s, 3, 8), 5, 0.5f);
        root.SourceAdvance(0.0f);
        AnimateAndCompare(root, AllBones(3), "0.5");
        for (uint32_t bone = 0; bone < 3; ++bone) {
            const Vector4 v = SampleTranslation(a, bone);
            const float* bb = bind + 8 * bone;
            // Row 3 holds the translation: with v.x = 0.4 and bind x = 2 the expected value is 0.4
            // + 1.0 = 1.4, and w stays 1.
            EXPECT_EQ(root.poseBuffers[1][bone].row[3].x, v.x + bb[0] * 0.5f);
            EXPECT_EQ(root.poseBuffers[1][bone].row[3].y, v.y + bb[1] * 0.5f);
            EXPECT_EQ(root.poseBuffers[1][bone].row[3].z, v.z + bb[2] * 0.5f);
            EXPECT_EQ(root.poseBuffers[1][bone].row[3].w, 1.0f);
        }
    }
    {
        // Bone 2 undriven (the clip drives bones 0 and 1) with an additive
        // leaf on every bone: bind rotation x the additive rotation, bind
        // translation.
        frAnimManagerRoot root(s);
        // A 2-channel clip, so bone 2 has no driving entry.
        Play(root, Clip(s, 2, 9), 5, 1.0f);
        Animation* add = Clip(s, 3, 10);
        // The additive flag is set on the clip before it is played; priority 9 and weight 0.4
        // follow.
        add->flags |= kAnimClipAdditive;
        frAnimLeaf* additive = Play(root, add, 9, 0.4f);
        root.SourceAdvance(0.0f);
        AnimateAndCompare(root, AllBones(3), "undriven + additive");
        const Vector4 av = SampleRotation(additive, 2);
        // The additive rotation is scaled by moving from the identity 0.4 of the way toward it,
        // then multiplied after the bind rotation.
        const Quaternion scaled = FastQuatInterp(Quaternion(0, 0, 0, 1), Quaternion(av.x, av.y, av.z, av.w), 0.4f);
        // bind + 16 is bone 2's record at 8 floats per bone; its first three floats also serve as
        // the expected translation.
        const float* bb = bind + 16;
        const Quaternion r = QuaternionMultiply(Quaternion(bb[4], bb[5], bb[6], bb[7]), scaled);
        const float q[4] = {r.x, r.y, r.z, r.w};
        ExpectMatrixEq(root.poseBuffers[1][2], Rows(q, bb), "undriven + additive");
    }
    {
        // The first entry's clip is not laid out: bind pose (and a clip of
        // a finished leaf plays no part).
        frAnimManagerRoot root(s);
        Animation* c = Clip(s, 3, 11);
        Play(root, c, 5, 1.0f);
        root.SourceAdvance(0.0f);
        // Cleared after SourceAdvance and before Animate, so only the blend sees the clip as not
        // laid out; it is set back at the end of the block, before TearDown releases the clip.
        c->flags &= ~kAnimClipLaidOut;
        AnimateAndCompare(root, AllBones(3), "not laid out");
        for (uint32_t bone = 0; bone < 3; ++bone)
            ExpectMatrixEq(root.poseBuffers[1][bone], frSkeletonData::BindLocalMatrix(bind + 8 * bone), "not laid out");
        c->flags |= kAnimClipLaidOut;
    }
}

TEST_F(AnimateTest, MirroringLaneRules) {
    // Bones: 0 root, 1 under 0, 2 and 3 under 1, 4 under 2. The designated
    // bone is 2, so the leaf's designated parent is 1.
    test::SkeletonDesc d = test::ChainSkeleton(5, 0, 0);
    d.parents = {255, 0, 1, 1, 2};
    d.designated = 2;
    d.slotMask |= 1u << frSkeletonData::kMirror;
    // Bone b samples channel mirror[b]: bone 2 reads channel 3, bone 3 reads channel 1, and bones
    // 0, 1 and 4 read their own.
    d.mirror = {0, 1, 3, 1, 4};
    frSkeletonData* s = Skeleton(d);
    struct Row {
        uint32_t bone;
        int rot[4];    // source lane of each output lane, negative = negated (lane + 1)
        int trans[3];  // +1 / -1 per lane
    };
    // mb == d: (z, w, x, y); p == d: (w, z, y, x); p none: (-x, y, z, -w);
    // otherwise (x, -y, z, -w).
    const Row rows[] = {
        {0, {-1, 2, 3, -4}, {-1, 1, 1}},  // parentless, mirrors itself: x negated
        {1, {3, 4, 1, 2}, {-1, 1, 1}},    // mirror is the designated parent
        {2, {4, 3, 2, 1}, {1, 1, -1}},    // parent is the designated parent
        {3, {3, 4, 1, 2}, {1, 1, 1}},     // both: translation unchanged
        {4, {1, -2, 3, -4}, {1, -1, 1}},  // none of them
    };
    // Built again with seed 21 on the table-less skeleton in the second pass.
    Animation* clip = Clip(s, 5, 21);
    for (bool withTable : {true, false}) {
        frSkeletonData* sk = s;
        // Without a table each bone mirrors itself, so mb equals the bone.
        if (!withTable) {
            test::SkeletonDesc n = d;
            n.slotMask &= ~(1u << frSkeletonData::kMirror);
            n.mirror.clear();
            sk = Skeleton(n);
            clip = Clip(sk, 5, 21);
        }
        frAnimManagerRoot root(sk);
        frAnimLeaf* leaf = Play(root, clip, 1, 1.0f, true);
        root.SourceAdvance(0.0f);
        // The designated bone is 2 and its parent is 1.
        EXPECT_EQ(leaf->designatedParent, 1u);
        for (const Row& row : rows) {
            // The parent's matrix in the buffer is the identity and only this
            // bone is pending, so the bone's rows are its local rows.
            const uint8_t p = d.parents[row.bone];
            // An identity parent makes the bone's evaluated rows equal its local rows.
            if (p != 255) root.poseBuffers[1][p] = Matrix44::Identity();
            const frAnimBoneMask one = OneBone(5, row.bone);
            // Only this bone pending with state BonesPending, so Animate evaluates just this one
            // bone.
            root.pendingBones = one;
            root.state = kAnimRootBonesPending;
            root.Animate(&one, 1);
            const uint32_t mb = withTable ? d.mirror[row.bone] : row.bone;
            const Vector4 r = SampleRotation(leaf, mb), v = SampleTranslation(leaf, mb);
            const float in[4] = {r.x, r.y, r.z, r.w}, vin[3] = {v.x, v.y, v.z};
            int rot[4];
            std::memcpy(rot, row.rot, sizeof rot);
            int trans[3] = {row.trans[0], row.trans[1], row.trans[2]};
            if (!withTable && row.bone == 3) {
                // mb = 3 is not the designated parent: the parent rule.
                const int r3[4] = {4, 3, 2, 1};
                std::memcpy(rot, r3, sizeof rot);
                trans[2] = -1;
            }
            float q[4], t[3];
            // A positive code k copies in[k-1] and a negative one negates in[-k-1]: {-1, 2, 3, -4}
            // gives (-x, y, z, -w).
            for (int k = 0; k < 4; ++k) q[k] = rot[k] > 0 ? in[rot[k] - 1] : -in[-rot[k] - 1];
            for (int k = 0; k < 3; ++k) t[k] = trans[k] * vin[k];
            ExpectMatrixEq(root.poseBuffers[1][row.bone], Rows(q, t),
                           (std::string(withTable ? "table, bone " : "no table, bone ") + std::to_string(row.bone))
                               .c_str());
        }
    }
}

TEST_F(AnimateTest, MotionRemovalOnTheMotionChannels) {
    frSkeletonData* s = Skeleton(Flat(2));
    Animation* clip = Clip(s, 2, 31, false, 11, 0, 0, true);
    // The motion rotation is channel 1 and the motion translation is channel 0, so each bone shows
    // a different rule.
    clip->motionRotation = 1;
    clip->motionTranslation = 0;
    frAnimManagerRoot root(s);
    // Starting at 0.3 gives a motion value that is not zero, which the asserts below require.
    frAnimLeaf* leaf = Play(root, clip, 1, 1.0f, false, 0.3f);
    root.SourceAdvance(0.0f);
    const Vector4 m = leaf->cursor.motionValue;
    ASSERT_NE(m.w, 0.0f);
    ASSERT_NE(m.x, 0.0f);
    AnimateAndCompare(root, AllBones(2), "motion");
    // Bone 0: translation relative to the motion, turned back by -m.w; its
    // rotation (channel 0) is not the motion channel.
    const Vector4 v = SampleTranslation(leaf, 0);
    float c;
    // FastSinCos returns the sine and writes the cosine; the same fast functions are used because
    // the comparison is exact.
    const float sn = FastSinCos(-m.w, &c);
    const float e[3] = {v.x - m.x, v.y - m.y, v.z - m.z};
    const Vector4 r0 = SampleRotation(leaf, 0);
    const float q0[4] = {r0.x, r0.y, r0.z, r0.w};
    // The offset e turned about y by -m.w: x' = c e.x + s e.z, z' = c e.z - s e.x, y unchanged.
    const float t0[3] = {c * e[0] + sn * e[2], e[1], c * e[2] - sn * e[0]};
    ExpectMatrixEq(root.poseBuffers[1][0], Rows(q0, t0), "motion translation");
    // Bone 1: rotation turned back about y by -m.w; translation as sampled.
    const Vector4 r1 = SampleRotation(leaf, 1), v1 = SampleTranslation(leaf, 1);
    float ch;
    // Half angle: (0, sin(-m.w/2), 0, cos(-m.w/2)) turns by -m.w about y and is multiplied before
    // the sampled rotation.
    const float sh = FastSinCos(-m.w * 0.5f, &ch);
    const Quaternion q = QuaternionMultiply(Quaternion(0, sh, 0, ch), Quaternion(r1.x, r1.y, r1.z, r1.w));
    const float q1[4] = {q.x, q.y, q.z, q.w}, t1[3] = {v1.x, v1.y, v1.z};
    ExpectMatrixEq(root.poseBuffers[1][1], Rows(q1, t1), "motion rotation");
}

TEST_F(AnimateTest, ChildAloneUsesTheParentMatrixInTheBuffer) {
    frSkeletonData* s = Skeleton(test::ChainSkeleton(3, 0, 0));
    frAnimManagerRoot root(s);
    frAnimLeaf* leaf = Play(root, Clip(s, 3, 41), 1, 1.0f);
    root.SourceAdvance(0.0f);
    // Buffer 1's bone 1 before any Animate; the child is composed with whatever this holds.
    const Matrix44 oldParent = root.poseBuffers[1][1];
    const frAnimBoneMask child2 = OneBone(3, 2);
    root.Animate(&child2, 1);
    // The pose counts as produced even though bones 0 and 1 stay pending; bone 2 is done.
    EXPECT_EQ(root.state, kAnimRootBonesPending);
    EXPECT_EQ(root.poseProduced, 1u);
    EXPECT_TRUE(frAnimBoneMask::Test(root.pendingBones, 0));
    EXPECT_TRUE(frAnimBoneMask::Test(root.pendingBones, 1));
    EXPECT_FALSE(frAnimBoneMask::Test(root.pendingBones, 2));
    const Vector4 r = SampleRotation(leaf, 2), v = SampleTranslation(leaf, 2);
    const float q[4] = {r.x, r.y, r.z, r.w}, t[3] = {v.x, v.y, v.z};
    // The child's local rows times the parent matrix as it stood in the buffer, not a freshly
    // evaluated one.
    const Matrix44 child = Matrix44Multiply(Rows(q, t), oldParent);
    EXPECT_TRUE(SameBits(&child, &root.poseBuffers[1][2], sizeof child));
    // The rest: parents evaluated, the child not again; then nothing pending.
    const frAnimBoneMask all = AllBones(3);
    AnimateAndCompare(root, all, "the rest");
    EXPECT_TRUE(SameBits(&child, &root.poseBuffers[1][2], sizeof child));
    EXPECT_EQ(root.state, kAnimRootUpToDate);
    const Matrix44 before = root.poseBuffers[1][0];
    // A changed buffer that survives an Animate on an up-to-date root shows that nothing was
    // evaluated.
    root.poseBuffers[1][0].row[3].x += 1.0f;
    root.Animate(&all, 1);  // up to date: nothing is evaluated
    EXPECT_EQ(root.poseBuffers[1][0].row[3].x, before.row[3].x + 1.0f);
    // A buffer index past 1 is refused without touching the root.
    root.ResetBlendTree(true);
    root.poseProduced = 0;
    // Index 2 is refused: state stays EvaluateAll, poseProduced stays 0 and the buffer keeps its
    // change.
    root.Animate(&all, 2);
    EXPECT_EQ(root.state, kAnimRootEvaluateAll);
    EXPECT_EQ(root.poseProduced, 0u);
    EXPECT_EQ(root.poseBuffers[1][0].row[3].x, before.row[3].x + 1.0f);
    // ResetBlendTree: every bone afresh at the next Animate.
    root.ResetBlendTree(true);
    EXPECT_EQ(root.state, kAnimRootEvaluateAll);
    root.Animate(&all, 1);
    // Bone 0 has no parent, so a fresh evaluation restores exactly its earlier matrix.
    EXPECT_TRUE(SameBits(&before, &root.poseBuffers[1][0], sizeof before));
}

TEST_F(AnimateTest, MorphValuesAndVisibility) {
    test::SkeletonDesc d = Flat(2, 6, 2);  // 6 flags, 4 targets
    frSkeletonData* s = Skeleton(d);
    {
        // No leaf: every byte 1 or its override, every value 0.
        frAnimManagerRoot root(s);
        // Prefilled with 9 and 5.0, so the test sees that Animate overwrites them.
        std::memset(root.visibilityBuffers[1], 9, 6);
        for (int t = 0; t < 4; ++t) root.floatBuffers[1][t] = 5.0f;
        // Flag 1 is overridden to 0 (its value bit is unset) and flag 4 to 1; bit 5's value is
        // ignored because flag 5 is not overridden, giving {1, 0, 1, 1, 1, 1}.
        frAnimBoneMask::Set(&root.visibilityOverridden, 1);
        frAnimBoneMask::Set(&root.visibilityOverridden, 4);
        frAnimBoneMask::Set(&root.visibilityOverrideValue, 4);
        frAnimBoneMask::Set(&root.visibilityOverrideValue, 5);  // not overridden: ignored
        AnimateAndCompare(root, AllBones(2), "no leaf");
        const uint8_t vis[6] = {1, 0, 1, 1, 1, 1};
        EXPECT_TRUE(SameBits(vis, root.visibilityBuffers[1], 6));
        for (int t = 0; t < 4; ++t) EXPECT_EQ(root.floatBuffers[1][t], 0.0f);
    }
    {
        // Two leaves: a weight-0 one adds its floats x 0 and is skipped by
        // visibility; the other's bytes give 0 or 1 and its floats x 0.5.
        frAnimManagerRoot root(s);
        Animation* a = Clip(s, 2, 51, false, 11, 6, 4);
        Animation* b = Clip(s, 2, 52, false, 11, 6, 4);
        // la has priority 2 and weight 0.5; lb has priority 1 and weight 0.
        frAnimLeaf* la = Play(root, a, 2, 0.5f);
        frAnimLeaf* lb = Play(root, b, 1, 0.0f);
        root.SourceAdvance(0.0f);
        AnimateAndCompare(root, AllBones(2), "two leaves");
        // frame0 x 6 flags finds the current frame's row of bytes; a 7 from Clip becomes 1 and a 0
        // stays 0.
        const uint8_t* bytes = a->visibilityKeys.Get() + la->sampler.frame0 * 6;
        for (int f = 0; f < 6; ++f) EXPECT_EQ(root.visibilityBuffers[1][f], bytes[f] ? 1 : 0) << f;
        const float* fa = a->floatKeys.Get() + la->sampler.frame0 * 4;
        const float* fb = b->floatKeys.Get() + lb->sampler.frame0 * 4;
        // The fb x 0 term is kept so the float sum is formed the same way the blend forms it.
        for (int t = 0; t < 4; ++t) EXPECT_EQ(root.floatBuffers[1][t], fa[t] * 0.5f + fb[t] * 0.0f) << t;
        EXPECT_EQ(root.state, kAnimRootUpToDate);
        // A later Animate of the frame leaves both alone.
        root.floatBuffers[1][0] = 42.0f;
        root.ResetBlendTree(true);
        // Even with the state forced back to BonesPending after a reset, the 42 written earlier
        // must stay.
        root.state = kAnimRootBonesPending;
        const frAnimBoneMask all = AllBones(2);
        root.Animate(&all, 1);
        EXPECT_EQ(root.floatBuffers[1][0], 42.0f);
    }
}

TEST_F(AnimateTest, BlendEqualsTheScalarReference) {
    // A chain of 24 bones with a mirror table, leaves of three priorities,
    // compressed and uncompressed, one mirrored, one additive, over frames
    // that interpolate and frames that do not.
    test::SkeletonDesc d = test::ChainSkeleton(24, 4, 2);
    d.designated = 6;
    d.slotMask |= 1u << frSkeletonData::kMirror;
    // b % 3 == 1 maps to b + 1, b % 3 == 2 to b - 1, and multiples of 3 to themselves: 7 to 8, 8
    // to 7, 9 to 9.
    for (uint8_t b = 0; b < 24; ++b) d.mirror.push_back(uint8_t(b % 3 == 1 ? b + 1 : b % 3 == 2 ? b - 1 : b));
    for (uint16_t b = 0; b < 24; ++b) {
        const float a = 0.1f * float(b);
        // (0.6 sin a, 0, 0.8 sin a, cos a) has length 1 since 0.36 + 0.64 = 1; bone 10 has a =
        // 1.0.
        d.bind[8 * b + 4] = std::sin(a) * 0.6f;
        d.bind[8 * b + 6] = std::sin(a) * 0.8f;
        d.bind[8 * b + 7] = std::cos(a);
    }
    frSkeletonData* s = Skeleton(d);
    frAnimManagerRoot root(s);
    // c0: 24 channels, 40 frames, 4 flags, 4 floats, motion; c1: compressed, 20 channels; c2: 16
    // channels from bone 4; c3: compressed, made additive below.
    Animation* c0 = Clip(s, 24, 61, false, 40, 4, 4, true);
    Animation* c1 = Clip(s, 20, 62, true, 70, 4, 4);
    Animation* c2 = Clip(s, 16, 63, false, 33, 0, 2, false, 4);
    Animation* c3 = Clip(s, 24, 64, true, 50);
    c3->flags |= kAnimClipAdditive;
    // c2's rotations in the other hemisphere: the blend aligns them first.
    int16_t* keys = reinterpret_cast<int16_t*>(c2->rotationKeys.Get());
    // Negating every int16 lane turns q into -q, the same rotation; -32768 has no positive
    // counterpart, so it becomes 32767; 33 x 16 x 4 is frames x channels x lanes.
    for (uint32_t i = 0; i < 33u * 16u * 4u; ++i) keys[i] = int16_t(keys[i] == -32768 ? 32767 : -keys[i]);
    Play(root, c0, 3, 0.6f);
    Play(root, c1, 3, 0.3f, true);
    Play(root, c2, 1, 0.8f, false, 0.5f);
    Play(root, c3, 2, 0.7f);
    // The compressed clips come with every block decoded.
    for (float dt : {0.0f, 0.013f, 0.25f, 0.031f}) {
        root.SourceAdvance(dt);
        // A reset, then bone 7 alone leaves its ancestors pending, and the full pass must finish
        // them as the reference does.
        root.ResetBlendTree(true);
        AnimateAndCompare(root, OneBone(24, 7), "bone 7 first");
        AnimateAndCompare(root, AllBones(24), "all bones");
    }
}

// ---- stage sets ----

TEST(AnimStageSets, MaskParameterCopiesTheWordsOfItsCount) {
    const struct {
        uint32_t count, words;
    } rows[] = {{0, 0}, {1, 1}, {32, 1}, {33, 2}, {160, 5}, {500, 5}};
    for (const auto& row : rows) {
        frAnimBoneMask from{};
        from.count = row.count;
        for (uint32_t& w : from.words) w = 0x12345678u;
        frAnimBoneMask to;
        // The 0xAB fill shows which words the copy left untouched.
        std::memset(&to, 0xAB, sizeof to);
        frAnimCopyMaskParameter(&to, from);
        EXPECT_EQ(to.count, row.count);
        for (uint32_t w = 0; w < frAnimBoneMask::kWordCount; ++w)
            EXPECT_EQ(to.words[w], w < row.words ? 0x12345678u : 0xABABABABu) << row.count << " word " << w;
    }
}

class AnimJobSetTest : public AnimateTest {
protected:
    void SetUp() override {
        // With null the module makes and owns its job-based set, which must also be the active
        // one.
        frAnim::Init(nullptr);
        heap = new fHeap(8u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
        set = static_cast<frAnimJobStageHandlers*>(frAnimModule::GetOwnedStageHandlers());
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(frAnimModule::GetStageHandlers(), set);
    }
    frAnimJobStageHandlers* set = nullptr;
};

TEST_F(AnimJobSetTest, RoundRobinAndOrdering) {
    for (uint32_t q = 0; q < 3; ++q) {
        ASSERT_NE(set->Queue(q), nullptr);
        // Each of the three queues has a 1024-byte buffer and may run on all threads.
        EXPECT_EQ(set->Queue(q)->GetBufferSize(), 1024u);
        EXPECT_EQ(set->Queue(q)->GetThreadMask(), kJobAllThreads);
    }
    EXPECT_STREQ(set->decompressHandler.name, "frAnimDecompressHandler");
    EXPECT_STREQ(set->sourceAdvanceHandler.name, "frAnimSourceAdvanceHandler");
    EXPECT_STREQ(set->animateHandler.name, "frAnimAnimateHandler");

    frSkeletonData* s = Skeleton(test::ChainSkeleton(2, 0, 0));
    Animation* clip = Clip(s, 2, 71);
    frAnimManagerRoot a(s), b(s), c(s);
    Play(a, clip, 1, 1.0f);
    Play(b, clip, 1, 1.0f);
    Play(c, clip, 1, 1.0f);
    for (frAnimManagerRoot* r : {&a, &b, &c}) r->SourceAdvance(0.0f);
    auto position = [](frAnimManagerRoot& r) { return r.leaves.First()->value->cursor.position; };
    // Source advance of a, a decompress, then b and c: queues 0, 1, 2, 0.
    const float dt = 0.1f;
    set->SourceAdvance(&a, &dt);
    set->Decompress(nullptr);
    set->SourceAdvance(&b, &dt);
    // Posts so far went to queues 0, 1 and 2, so the counter has wrapped to 0.
    EXPECT_EQ(set->NextQueue(), 0u);
    set->SourceAdvance(&c, &dt);
    EXPECT_EQ(set->NextQueue(), 1u);
    EXPECT_EQ(position(a), 0.0f);  // only posted
    // Only queue 2 is kicked and waited on: b advances while a and c, both posted to queue 0, have
    // not run.
    set->Queue(2)->Wait(set->Queue(2)->Kick(), 1);
    EXPECT_GT(position(b), 0.0f);
    EXPECT_EQ(position(a), 0.0f);
    EXPECT_EQ(position(c), 0.0f);
    set->WaitSourceAdvance();
    EXPECT_GT(position(a), 0.0f);
    EXPECT_GT(position(c), 0.0f);

    // Animate on queue 2 after queue 0: the source advance posted there
    // before runs first, then the pose (state 0 at the end).
    a.state = kAnimRootUpToDate;
    const float before = position(a);
    set->Decompress(nullptr);     // queue 1
    set->Decompress(nullptr);     // queue 2
    set->SourceAdvance(&a, &dt);  // queue 0
    const frAnimBoneMask all = AllBones(2);
    // Buffer 1 on queue 2 after queue 0; a's position moving forward shows the advance on queue 0
    // ran before the pose.
    set->Animate(&a, &all, 1, 2, 0);
    set->WaitAnimateQueue(2);
    EXPECT_EQ(a.poseProduced, 1u);
    EXPECT_EQ(a.state, kAnimRootUpToDate);
    EXPECT_GT(position(a), before);
    set->WaitAnimate();
    // Same queue: after everything posted there before.
    b.poseProduced = 0;
    set->SourceAdvance(&b, &dt);  // queue 1
    // Animate on queue 1 waiting on queue 1, behind the source advance posted there.
    set->Animate(&b, &all, 1, 1, 1);
    set->WaitAnimateQueue(1);
    EXPECT_EQ(b.state, kAnimRootUpToDate);
    EXPECT_EQ(b.poseProduced, 1u);
    // No wait queue: posted without a barrier, run by the wait.
    c.poseProduced = 0;
    set->Animate(&c, &all, 0, 0, kAnimNoWaitQueue);
    // Posted without a barrier, so nothing runs until the queue is waited on.
    EXPECT_EQ(c.poseProduced, 0u);
    set->WaitAnimateQueue(0);
    EXPECT_EQ(c.poseProduced, 1u);
    set->WaitAnimate();
}

// ---- one frame with the immediate set ----

class CountingImmediate : public frAnimImmediateStageHandlers {
public:
    // Records each block it is given, then decodes it as usual, so the test can count decodes.
    void Decompress(frAnimTrackBlock* block) override {
        decoded.push_back(block);
        frAnimImmediateStageHandlers::Decompress(block);
    }
    std::vector<frAnimTrackBlock*> decoded;
};

TEST(AnimFrame, SequenceWithTheImmediateSet) {
    CountingImmediate set;
    frAnim::Init(&set);
    frAnimDeferredFree* scheduler = frAnimDeferredFree::Create();
    // A 512 KiB heap (0x80000 bytes) for the scheduler's deferred frees.
    ASSERT_TRUE(scheduler->InitHeap(0x80000));
    auto* heap = new fHeap(8u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
    frSkeletonData* s = test::PlaceSkeleton(test::BuildSkeleton(test::ChainSkeleton(6, 0, 0)));
    ASSERT_NE(s, nullptr);
    anw::SampleClipDesc d;
    d.tracks = anw::MakeTracks(80, 6, 6, 0, 0, anw::TrackShape::RandomWalk, 1.0f, 81);
    d.compressed = true;
    // Blocks start undecoded, so the leaf's progress must decode them through the set.
    d.decode = false;
    d.duration = 3.0f;
    Animation* clip = anw::PlaceSampleClip(d, heap);
    ASSERT_NE(clip, nullptr);
    clip->motionRotation = clip->motionTranslation = 0xFF;
    ASSERT_TRUE(anw::DriveSkeleton(clip, s, heap));
    {
        frAnimManagerRoot root(s);
        // Starts at 0.38 s; three steps of 0.05 s reach 0.43, 0.48 and 0.53.
        const frAnimPlayParams p{kAnimPlayLoop | kAnimPlayForwards, 0.38f, 1.0f, 1, 1.0f, 0.0f};
        root.AddAnimation(nullptr, clip, &p, "walk");
        const frAnimBoneMask all = AllBones(6);
        for (int frame = 0; frame < 3; ++frame) {
            const float dt = 0.05f;
            set.SourceAdvance(&root, &dt);
            // Frees whatever the advance deferred before the pose is taken.
            scheduler->Flush();
            // The reference is taken into the back buffer before the request changes the root.
            const anw::RefPose ref = anw::RefAnimate(root, all, root.backIndex);
            EXPECT_EQ(root.GetModelSpaceMatrices(), root.poseBuffers[root.frontIndex]);
            root.wantedBones = all;
            // The immediate set poses at once, so model-space matrices already point at the back
            // buffer.
            root.RequestAnimate(nullptr);  // immediate: posed now
            EXPECT_EQ(root.GetModelSpaceMatrices(), root.poseBuffers[root.backIndex]);
            root.RequestPose(&all);
            const uint32_t back = root.backIndex;
            frAnimModule::WaitForAnimate();
            // Waiting for the animate makes the posed back buffer the front buffer.
            EXPECT_EQ(root.frontIndex, back);
            EXPECT_EQ(root.GetModelSpaceMatrices(), root.poseBuffers[root.frontIndex]);
            EXPECT_EQ(root.CurrentPose(), root.poseBuffers[back]);
            EXPECT_TRUE(SameBits(ref.pose.data(), root.CurrentPose(), 6 * sizeof(Matrix44))) << frame;
        }
        // Each block the leaf reached was decoded once.
        std::vector<frAnimTrackBlock*> sorted = set.decoded;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_FALSE(sorted.empty());
        // After sorting, no two neighbours are equal, so no block was decoded twice.
        EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
        for (frAnimTrackBlock* b : set.decoded) EXPECT_TRUE(b->state & kAnimBlockDecoded);
    }
    // The clip is released first, then the skeleton is notified and freed, then the scheduler and
    // heap go, and Shutdown comes last.
    frAnimBoneSet::ReleaseClip(clip);
    NotifySkeletonReleased(s);
    test::ArenaFree(s);
    frAnimDeferredFree::Destroy();
    delete heap;
    frAnim::Shutdown();
}

}  // namespace
