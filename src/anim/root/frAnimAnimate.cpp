// The Animate stage of a root: the per-bone blend of the playing leaves
// (prioritised weighted layer, additive layer, bind-pose remainder), the
// hierarchy product, and the morph-target values and visibility bytes.
#include <cstring>

#include "anim/bind/frAnimBinding.h"
#include "anim/module/frAnimReport.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/root/frAnimLeaf.h"
#include "anim/root/frAnimManagerRoot.h"
#include "core/math/Matrix44.h"
#include "core/math/Quaternion.h"
#include "core/math/fFastMath.h"
#include "model/skeleton/frSkeletonData.h"

namespace {

// A leaf whose effective weight is at or below this is left out of a layer, and a bind-pose
// remainder at or below it counts as zero.
constexpr float kAnimBlendThreshold = 0.01f;

// Lane-wise sign flips: a lane of -0.0 flips, a lane of 0.0 keeps.
inline __m128 AnimateFlip(__m128 v, float x, float y, float z, float w) {
    // _mm_set_ps takes its lanes high first, so x lands in lane 0; xor with -0.0 changes only that
    // lane's sign bit.
    return _mm_xor_ps(v, _mm_set_ps(w, z, y, x));
}

// (p0 + p1) + (p2 + p3) in lane 0, as the interpolation forms its dot.
inline float AnimateDot(__m128 a, __m128 b) {
    // The first shuffle pairs lanes 0-1 and 2-3 and the second swaps the halves, so lane 0 ends as
    // (p0 + p1) + (p2 + p3).
    __m128 p = _mm_mul_ps(a, b);
    p = _mm_add_ps(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 3, 0, 1)));
    p = _mm_add_ps(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtss_f32(p);
}

inline bool AnimateLeafMirrored(const frAnimLeaf* leaf) { return (leaf->Flags() & kAnimCursorMirrored) != 0; }
inline bool AnimateLeafLive(const frAnimLeaf* leaf) { return (leaf->Flags() & kAnimLeafFinished) == 0; }
inline bool AnimateLeafAdditive(const frAnimLeaf* leaf) { return (leaf->animation->flags & kAnimClipAdditive) != 0; }

// The bone whose channel a leaf reads for bone b: its mirror for a mirrored
// leaf. A skeleton without a mirror table mirrors every bone to itself.
inline uint32_t AnimateSourceBone(const frAnimLeaf* leaf, const uint8_t* mirror, uint32_t bone) {
    if (!AnimateLeafMirrored(leaf) || !mirror) return bone;
    return mirror[bone];
}

inline frAnimSampleRequest AnimateRequest(const frAnimLeaf* leaf, uint32_t channel) {
    return frAnimSampleRequest{&leaf->sampler, 0u, channel};
}

// Normal-layer entries of one kind for a bone, in the root's scratch.
// Returns the entry count; *remainingOut is what is left for the bind pose.
uint32_t AnimateGatherNormal(frAnimManagerRoot* root, uint32_t kind, uint32_t bone, float* remainingOut) {
    const uint8_t* mirror = root->skeleton->Mirror();
    frAnimBlendEntry* entries = root->blendEntries;
    float remaining = 1.0f;
    uint32_t n = 0;
    auto* node = root->leaves.First();
    while (node) {
        const uint32_t priority = node->value->priority;
        const uint32_t groupStart = n;
        float sum = 0.0f;
        for (; node && node->value->priority == priority; node = root->leaves.Next(node)) {
            frAnimLeaf* leaf = node->value;
            if (!AnimateLeafLive(leaf) || AnimateLeafAdditive(leaf)) continue;
            const uint32_t source = AnimateSourceBone(leaf, mirror, bone);
            const uint32_t channel = frAnimChannelOfBone(leaf->animation, leaf->binding, kind, source);
            if (channel == Animation::kNoSlot) continue;
            const float w = leaf->weight * remaining;
            // Once the scratch reaches blendEntryCapacity, further leaves are dropped without a
            // report.
            if (w > kAnimBlendThreshold && n < root->blendEntryCapacity) {
                entries[n++] = frAnimBlendEntry{w, leaf, channel};
                sum += w;
            }
        }
        // The loop has already moved node to the next run, so a run with no entries leaves the
        // remainder unchanged.
        if (n == groupStart) continue;
        if (remaining - sum <= kAnimBlendThreshold) {
            // This also covers a run whose weights add to more than the remainder: scale is then
            // below 1. For example, with 0.2 left, 0.5 and 0.5 give 0.1 each and sum to 0.2.
            const float scale = remaining / sum;
            for (uint32_t e = groupStart; e < n; ++e) entries[e].weight *= scale;
            remaining = 0.0f;
            break;
        }
        remaining -= sum;
    }
    *remainingOut = remaining;
    return n;
}

}  // namespace

// Samples one rotation channel of a leaf and folds it into the accumulator. With blend 0 the
// sample replaces the accumulator. Otherwise the accumulator is interpolated toward the sample by
// weight. Callers pass running fractions, such as w/total, so the sequence yields a weighted
// average.
void AccumulateLeafRotation(const frAnimLeaf* leaf, Vector4* accumulator, uint32_t channel, uint32_t blend,
                            uint32_t mirroredBone, uint32_t parent, float weight) {
    const frAnimSampler& sampler = leaf->sampler;
    const frAnimSampleRequest request = AnimateRequest(leaf, channel);
    Vector4 sample;
    // When both sampler frames are equal, the single-frame read is used in place of interpolating
    // between frames.
    if (sampler.frame0 == sampler.frame1) sampler.table->rotationFrame0(&sample, &request);
    else sampler.table->rotation(&sample, &request);

    const Animation* clip = leaf->animation;
    if (channel == clip->motionRotation) {
        // Take the clip's turn about y back out: q = r x q, r about y by -m.w.
        float c;
        // A turn of angle a about y is the quaternion (0, sin(a/2), 0, cos(a/2)), hence the half
        // angle.
        const float s = FastSinCos(-leaf->cursor.motionValue.w * 0.5f, &c);
        const Quaternion q = QuaternionMultiply(Quaternion(0.0f, s, 0.0f, c),
                                                Quaternion(sample.x, sample.y, sample.z, sample.w));
        sample = Vector4(q.x, q.y, q.z, q.w);
    }
    __m128 q = sample.Load();
    // A mirrored leaf changes the sample by where the bone stands relative to its designated
    // parent: the bone itself, a child of it, a root, or any other bone.
    if (AnimateLeafMirrored(leaf)) {
        const uint32_t d = leaf->designatedParent;
        if (mirroredBone == d) q = _mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 0, 3, 2));       // (z, w, x, y)
        else if (parent == d) q = _mm_shuffle_ps(q, q, _MM_SHUFFLE(0, 1, 2, 3));       // (w, z, y, x)
        else if (parent == frSkeletonData::kNoBone) q = AnimateFlip(q, -0.0f, 0.0f, 0.0f, -0.0f);
        else q = AnimateFlip(q, 0.0f, -0.0f, 0.0f, -0.0f);
    }
    if (blend == 0) {
        *accumulator = Vector4(q);
        return;
    }
    const __m128 acc = accumulator->Load();
    // q and -q are the same rotation. The sign is flipped when the dot is negative, so
    // interpolation runs the short way from the accumulator.
    if (AnimateDot(q, acc) < 0.0f) q = _mm_xor_ps(q, _mm_set1_ps(-0.0f));
    *accumulator = Vector4(FastQuatInterp(acc, q, weight));
}

// Samples one translation channel of a leaf and folds it into the accumulator. With blend 0 the
// sample replaces the accumulator and weight is ignored. Otherwise the result is acc + (v - acc) *
// weight.
void AccumulateLeafTranslation(const frAnimLeaf* leaf, Vector4* accumulator, uint32_t channel, uint32_t blend,
                               uint32_t mirroredBone, uint32_t parent, float weight) {
    const frAnimSampler& sampler = leaf->sampler;
    const frAnimSampleRequest request = AnimateRequest(leaf, channel);
    Vector4 sample;
    if (sampler.frame0 == sampler.frame1) sampler.table->translationFrame0(&sample, &request);
    else sampler.table->translation(&sample, &request);

    __m128 v = sample.Load();
    const Animation* clip = leaf->animation;
    if (channel == clip->motionTranslation) {
        // Relative to the clip's motion, turned back about y by its angle.
        const Vector4& m = leaf->cursor.motionValue;
        float c;
        // The translation is turned by the full angle about y, unlike the half angle the rotation
        // uses. After the motion offset is removed, x' = c*x + s*z and z' = c*z - s*x, with s =
        // sin(-m.w) and c = cos(-m.w).
        const float s = FastSinCos(-m.w, &c);
        alignas(16) float e[4];
        _mm_store_ps(e, _mm_sub_ps(v, m.Load()));
        v = _mm_set_ps(e[3], c * e[2] - s * e[0], e[1], c * e[0] + s * e[2]);
    }
    if (AnimateLeafMirrored(leaf)) {
        const uint32_t d = leaf->designatedParent;
        // The first case flips x, the second flips z and the third flips y. When both towardSelf
        // and underDesignated hold, none of the three applies and v is kept as sampled.
        const bool towardSelf = mirroredBone == d || parent == frSkeletonData::kNoBone;
        const bool underDesignated = parent == d;
        if (towardSelf && !underDesignated) v = AnimateFlip(v, -0.0f, 0.0f, 0.0f, 0.0f);
        else if (underDesignated && !towardSelf) v = AnimateFlip(v, 0.0f, 0.0f, -0.0f, 0.0f);
        else if (!towardSelf && !underDesignated) v = AnimateFlip(v, 0.0f, -0.0f, 0.0f, 0.0f);
    }
    if (blend == 0) {
        *accumulator = Vector4(v);
        return;
    }
    const __m128 acc = accumulator->Load();
    *accumulator = Vector4(_mm_add_ps(acc, _mm_mul_ps(_mm_sub_ps(v, acc), _mm_set1_ps(weight))));
}

// Works as a small state machine. From kAnimRootEvaluateAll, it first evaluates visibility and
// float channels, each once, and moves to kAnimRootBonesPending. Bones are then evaluated only
// where both the mask and pendingBones hold them, so several calls with partial masks can complete
// a pose. The state becomes kAnimRootUpToDate once no bone is pending.
void frAnimManagerRoot::Animate(const frAnimBoneMask* mask, uint32_t bufferIndex) {
    if (bufferIndex > 1 || !mask) {
        frAnimError("Animate with a pose buffer index past 1 or without a mask: nothing evaluated",
                    "frAnimManagerRoot", __LINE__, "frAnimManagerRoot::Animate");
        return;
    }
    const frSkeletonData* s = skeleton;
    if (state == kAnimRootEvaluateAll) {
        if (s->flagCount > 0) EvaluateVisibility(bufferIndex);
        if (s->GroupCount() != 0) EvaluateFloatChannels(bufferIndex);
        state = kAnimRootBonesPending;
    }
    if (state != kAnimRootUpToDate && s->boneCount > 0 && frAnimBoneMask::Any(pendingBones))
        EvaluateListPose(mask, bufferIndex);
    // This is set even when no bone was evaluated, so GetModelSpaceMatrices then returns the back
    // buffer.
    poseProduced = 1;
    if (!frAnimBoneMask::Any(pendingBones)) state = kAnimRootUpToDate;
}

// Builds each selected bone's local matrix in place and multiplies it by its parent's matrix. A
// bone past the mask's count, or one not pending, keeps its old matrix. When a parent was not
// evaluated in this pass, its matrix is used as it stands.
void frAnimManagerRoot::EvaluateListPose(const frAnimBoneMask* mask, uint32_t bufferIndex) {
    Matrix44* pose = poseBuffers[bufferIndex];
    if (!pose) return;
    const uint32_t n = BoneCount();
    const uint8_t* parents = skeleton->Parents();
    for (uint32_t b = 0; b < n; ++b) {
        if (b >= mask->count || !frAnimBoneMask::Test(pendingBones, b) || !frAnimBoneMask::Test(*mask, b)) continue;
        frAnimBoneMask::Clear(&pendingBones, b);
        const uint32_t p = parents ? parents[b] : frSkeletonData::kNoBone;
        BlendBoneRotation(b, &pose[b], p);
        BlendBoneTranslation(b, &pose[b], p);
        // Parents have lower indexes (the skeleton's layout guarantees it).
        if (p != frSkeletonData::kNoBone && p < b) pose[b] = Matrix44Multiply(pose[b], pose[p]);
    }
}

// bindPose holds 8 floats per bone: translation in the first four and the rotation quaternion in
// the next four. Without bindPose the identity (0, 0, 0, 1) is used, with w in lane 3. Writes rows
// 0 to 2 of out; row 3 comes from BlendBoneTranslation.
void frAnimManagerRoot::BlendBoneRotation(uint32_t bone, Matrix44* out, uint32_t parent) {
    const uint8_t* mirror = skeleton->Mirror();
    const float* bind = bindPose ? bindPose + 8 * bone : nullptr;
    const __m128 bindRotation = bind ? _mm_loadu_ps(bind + 4) : _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);

    float remaining;
    const uint32_t n = AnimateGatherNormal(this, kAnimKindRotation, bone, &remaining);
    // Only the first entry's clip is checked. When it is not laid out, the whole normal layer
    // gives way to the bind rotation.
    const bool driven = n > 0 && blendEntries[0].leaf->animation->IsLaidOut();
    Vector4 r;
    if (!driven) {
        r = Vector4(bindRotation);
        remaining = 0.0f;
    } else {
        const frAnimBlendEntry& first = blendEntries[0];
        AccumulateLeafRotation(first.leaf, &r, first.channel, 0, AnimateSourceBone(first.leaf, mirror, bone), parent,
                               1.0f);
        float total = first.weight;
        // Interpolating by w/total after each step gives the weighted average. For example, with
        // weights 0.6 and 0.4, r starts at the first sample; total becomes 1.0, and r moves 0.4 of
        // the way to the second.
        for (uint32_t e = 1; e < n; ++e) {
            const frAnimBlendEntry& entry = blendEntries[e];
            total += entry.weight;
            AccumulateLeafRotation(entry.leaf, &r, entry.channel, 1, AnimateSourceBone(entry.leaf, mirror, bone),
                                   parent, entry.weight / total);
        }
    }

    // The additive layer, over every priority.
    Vector4 a;
    float additiveTotal = 0.0f;
    uint32_t additive = 0;
    for (auto* node = leaves.First(); node; node = leaves.Next(node)) {
        const frAnimLeaf* leaf = node->value;
        if (!AnimateLeafLive(leaf) || !AnimateLeafAdditive(leaf)) continue;
        const uint32_t source = AnimateSourceBone(leaf, mirror, bone);
        const uint32_t channel = frAnimChannelOfBone(leaf->animation, leaf->binding, kAnimKindRotation, source);
        if (channel == Animation::kNoSlot) continue;
        const float w = leaf->weight;
        if (!(w > kAnimBlendThreshold)) continue;
        additiveTotal += w;
        AccumulateLeafRotation(leaf, &a, channel, additive ? 1 : 0, source, parent, additive ? w / additiveTotal : 1.0f);
        ++additive;
    }
    if (additive) {
        const __m128 scaled = FastQuatInterp(_mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f), a.Load(), additiveTotal);
        alignas(16) float s[4];
        _mm_store_ps(s, scaled);
        const Quaternion q = QuaternionMultiply(Quaternion(r.x, r.y, r.z, r.w), Quaternion(s[0], s[1], s[2], s[3]));
        r = Vector4(q.x, q.y, q.z, q.w);
    }
    // A remainder is left only when no priority run filled it. r then moves toward the bind
    // rotation by that remainder.
    if (driven && remaining > kAnimBlendThreshold) r = Vector4(FastQuatInterp(r.Load(), bindRotation, remaining));

    const float x = r.x, y = r.y, z = r.z, w = r.w;
    // k = 2w^2 - 1 makes each diagonal term equal 1 - 2(b^2 + c^2) for a unit quaternion, where b
    // and c are its other two vector components. The fourth column of rows 0 to 2 is zero.
    const float x2 = 2 * x, y2 = 2 * y, z2 = 2 * z, k = 2 * w * w - 1;
    out->row[0] = Vector4(x * x2 + k, x * y2 + w * z2, x * z2 - w * y2, 0);
    out->row[1] = Vector4(y * x2 - w * z2, y * y2 + k, y * z2 + w * x2, 0);
    out->row[2] = Vector4(z * x2 + w * y2, z * y2 - w * x2, z * z2 + k, 0);
}

// With no entries, or a first entry whose clip is not laid out, row 3 is the bind translation and
// the additive leaves are not read.
void frAnimManagerRoot::BlendBoneTranslation(uint32_t bone, Matrix44* out, uint32_t parent) {
    const uint8_t* mirror = skeleton->Mirror();
    const float* bind = bindPose ? bindPose + 8 * bone : nullptr;
    const __m128 bindTranslation = bind ? _mm_loadu_ps(bind) : _mm_setzero_ps();

    float remaining;
    const uint32_t n = AnimateGatherNormal(this, kAnimKindTranslation, bone, &remaining);
    if (n == 0 || !blendEntries[0].leaf->animation->IsLaidOut()) {
        alignas(16) float t[4];
        _mm_store_ps(t, bindTranslation);
        out->row[3] = Vector4(t[0], t[1], t[2], 1.0f);
        return;
    }
    Vector4 t;
    const frAnimBlendEntry& first = blendEntries[0];
    // The first sample is written as is. Each later entry, additive leaves included, then pulls t
    // toward its own sample by its own weight, with no running total.
    AccumulateLeafTranslation(first.leaf, &t, first.channel, 0, AnimateSourceBone(first.leaf, mirror, bone), parent,
                              first.weight);
    for (uint32_t e = 1; e < n; ++e) {
        const frAnimBlendEntry& entry = blendEntries[e];
        AccumulateLeafTranslation(entry.leaf, &t, entry.channel, 1, AnimateSourceBone(entry.leaf, mirror, bone),
                                  parent, entry.weight);
    }
    for (auto* node = leaves.First(); node; node = leaves.Next(node)) {
        const frAnimLeaf* leaf = node->value;
        if (!AnimateLeafLive(leaf) || !AnimateLeafAdditive(leaf)) continue;
        const uint32_t source = AnimateSourceBone(leaf, mirror, bone);
        const uint32_t channel = frAnimChannelOfBone(leaf->animation, leaf->binding, kAnimKindTranslation, source);
        if (channel == Animation::kNoSlot) continue;
        const float w = leaf->weight;
        if (!(w > kAnimBlendThreshold)) continue;
        AccumulateLeafTranslation(leaf, &t, channel, 1, source, parent, w);
    }
    // The remainder adds the bind translation scaled by it to t, rather than interpolating toward
    // it.
    if (remaining > kAnimBlendThreshold)
        t = Vector4(_mm_add_ps(t.Load(), _mm_mul_ps(bindTranslation, _mm_set1_ps(remaining))));
    out->row[3] = Vector4(t.x, t.y, t.z, 1.0f);
}

// out ends as the sum, over live leaves, of each leaf's weighted channel values. Each leaf first
// fills targetScratch, where a later channel mapped to the same target overwrites an earlier one.
// A clip with no float channels, or more than channelScratchCapacity of them, adds zeros.
void frAnimManagerRoot::EvaluateFloatChannels(uint32_t bufferIndex) {
    float* out = floatBuffers[bufferIndex];
    const uint32_t targets = skeleton->targetCount;
    if (!out || targets == 0) return;
    for (uint32_t t = 0; t < targets; ++t) out[t] = 0.0f;
    for (auto* node = leaves.First(); node; node = leaves.Next(node)) {
        const frAnimLeaf* leaf = node->value;
        if (!AnimateLeafLive(leaf)) continue;
        const Animation* clip = leaf->animation;
        for (uint32_t t = 0; t < targets; ++t) targetScratch[t] = 0.0f;
        const uint32_t channels = clip->floatCount;
        const uint8_t* pairs = clip->floatSlotPairs.Get();
        if (channels > 0 && pairs && channels <= channelScratchCapacity) {
            const frAnimSampler& sampler = leaf->sampler;
            const frAnimSampleRequest request = AnimateRequest(leaf, 0);
            if (sampler.frame0 == sampler.frame1) sampler.table->floatsFrame0(&request, channelScratch, channels);
            else sampler.table->floats(&request, channelScratch, channels);
            const frAnimBinding* binding = leaf->binding;
            for (uint32_t c = 0; c < channels; ++c) {
                // Each pair's second byte is the clip's slot. Without a binding that slot is the
                // target itself; with one, a slot past floatSlots maps to none.
                const uint32_t slot = pairs[2 * c + 1];
                uint32_t target = slot;
                if (binding) target = slot < binding->floatSlots ? binding->floatMap[slot] : frAnimBinding::kNone;
                if (target == frAnimBinding::kNone || target >= targets) continue;
                targetScratch[target] = channelScratch[c] * leaf->weight;
            }
        }
        for (uint32_t t = 0; t < targets; ++t) out[t] += targetScratch[t];
    }
}

// Every flag starts visible (1). Each live leaf with positive weight then overwrites the flags it
// maps, so among several leaves the last one in list order wins. Overrides are applied after all
// leaves, only for flags below the mask capacity.
void frAnimManagerRoot::EvaluateVisibility(uint32_t bufferIndex) {
    uint8_t* out = visibilityBuffers[bufferIndex];
    const uint32_t flagCount = skeleton->flagCount;
    if (!out || flagCount == 0) return;
    std::memset(out, 1, flagCount);
    for (auto* node = leaves.First(); node; node = leaves.Next(node)) {
        const frAnimLeaf* leaf = node->value;
        if (!AnimateLeafLive(leaf) || !(leaf->weight > 0.0f)) continue;
        const Animation* clip = leaf->animation;
        const uint32_t channels = clip->visibilityCount;
        const uint8_t* slots = clip->visibilitySlots.Get();
        if (channels == 0 || !slots || channels > visibilityScratchCapacity) continue;
        const frAnimSampleRequest request = AnimateRequest(leaf, 0);
        leaf->sampler.table->visibility(&request, visibilityScratch, channels);
        const frAnimBinding* binding = leaf->binding;
        for (uint32_t c = 0; c < channels; ++c) {
            uint32_t target = slots[c];
            if (binding) target = target < binding->flagSlots ? binding->flagMap[target] : frAnimBinding::kNone;
            if (target == frAnimBinding::kNone || target >= flagCount) continue;
            out[target] = visibilityScratch[c] != 0 ? 1 : 0;
        }
    }
    if (frAnimBoneMask::Any(visibilityOverridden)) {
        for (uint32_t f = 0; f < flagCount && f < frAnimBoneMask::kCapacity; ++f)
            if (frAnimBoneMask::Test(visibilityOverridden, f))
                out[f] = frAnimBoneMask::Test(visibilityOverrideValue, f) ? 1 : 0;
    }
}

// Returns the back buffer once a pose has been produced, and the front buffer before that.
Matrix44* frAnimManagerRoot::GetModelSpaceMatrices() { return poseBuffers[poseProduced ? backIndex : frontIndex]; }

// Only increments changeCount; nothing is recomputed here.
void frAnimManagerRoot::InvalidateCaches() { ++changeCount; }

// The flag is ignored. Every bone up to the mask capacity is marked pending, and the state returns
// to kAnimRootEvaluateAll. Bones at or past the capacity are never marked, so EvaluateListPose
// leaves them unchanged.
void frAnimManagerRoot::ResetBlendTree(bool /*flag*/) {
    state = kAnimRootEvaluateAll;
    const uint32_t n = BoneCount() < frAnimBoneMask::kCapacity ? BoneCount() : frAnimBoneMask::kCapacity;
    pendingBones.count = n;
    for (uint32_t w = 0; w < frAnimBoneMask::kWordCount; ++w) pendingBones.words[w] = 0;
    for (uint32_t b = 0; b < n; ++b) frAnimBoneMask::Set(&pendingBones, b);
}
