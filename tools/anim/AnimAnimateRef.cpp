/*
 * Evaluates an animation root's pose directly, bone by bone, into a RefPose. For each bone,
 * RefGather collects non-additive live leaves by priority and turns their weights into shares of a
 * remaining weight; rotations are blended by running interpolation, translations linearly,
 * additive leaves are applied on top, and any weight left over pulls toward the bind pose.
 * RefAnimate copies the root's buffers for one index, computes float channels and visibility when
 * the root needs full evaluation, and evaluates every pending bone inside the mask, composing each
 * with its parent. DriveSkeleton rewrites a clip's channel tables so its channels map onto
 * consecutive skeleton bones, flags and float targets.
 */
#include "anim/AnimAnimateRef.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "anim/AnimSampleRef.h"
#include "anim/bind/frAnimBinding.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/root/frAnimLeaf.h"
#include "anim/root/frAnimManagerRoot.h"
#include "core/math/Quaternion.h"
#include "core/math/fFastMath.h"
#include "core/mem/fHeap.h"
#include "model/skeleton/frSkeletonData.h"

namespace anw {
namespace {

// Weights at or below this are ignored, and a remaining weight within it of zero counts as used
// up.
constexpr float kRefThreshold = 0.01f;

struct RefQ {
    float v[4];
};

// One leaf's share of a bone: weight already scaled by the remaining weight, plus the channel to
// sample.
struct RefEntry {
    float weight;
    const frAnimLeaf* leaf;
    uint32_t channel;
};

// Leaves flagged finished add nothing to any output.
bool RefLive(const frAnimLeaf* l) { return (l->Flags() & kAnimLeafFinished) == 0; }
bool RefAdditive(const frAnimLeaf* l) { return (l->animation->flags & kAnimClipAdditive) != 0; }
bool RefMirrored(const frAnimLeaf* l) { return (l->Flags() & kAnimCursorMirrored) != 0; }

// A mirrored leaf samples the mirror bone's channel, but only when the skeleton has a mirror
// table.
uint32_t RefSource(const frAnimLeaf* l, const frSkeletonData* s, uint32_t bone) {
    const uint8_t* mirror = s->Mirror();
    return RefMirrored(l) && mirror ? mirror[bone] : bone;
}

// Snapshot in list order; RefGather's priority grouping depends on equal priorities being adjacent
// in this order.
std::vector<const frAnimLeaf*> RefLeaves(const frAnimManagerRoot& root) {
    std::vector<const frAnimLeaf*> list;
    auto& leaves = const_cast<frAnimLeafList&>(root.leaves);
    for (auto* n = leaves.First(); n; n = leaves.Next(n)) list.push_back(n->value);
    return list;
}

float RefDot(const float a[4], const float b[4]) {
    return (a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3]);
}

// Motion extraction: on the clip's motion-rotation channel the cursor's accumulated yaw
// (motionValue.w) is removed by premultiplying a rotation of -w about Y, whose quaternion uses the
// half angle. Mirroring then swaps or negates components depending on whether the bone or its
// parent is the designated parent, or whether the bone is a root (0xFF).
RefQ RefSampleRotation(const frAnimLeaf* leaf, uint32_t channel, uint32_t mb, uint32_t p) {
    const frAnimSampler& s = leaf->sampler;
    const Vector4 r = RefRotation(s, channel, s.frame0 != s.frame1);
    RefQ q{{r.x, r.y, r.z, r.w}};
    if (channel == leaf->animation->motionRotation) {
        float c;
        const float sn = FastSinCos(-leaf->cursor.motionValue.w * 0.5f, &c);
        const Quaternion m = QuaternionMultiply(Quaternion(0.0f, sn, 0.0f, c), Quaternion(q.v[0], q.v[1], q.v[2], q.v[3]));
        q = RefQ{{m.x, m.y, m.z, m.w}};
    }
    if (RefMirrored(leaf)) {
        const uint32_t d = leaf->designatedParent;
        const float x = q.v[0], y = q.v[1], z = q.v[2], w = q.v[3];
        if (mb == d) q = RefQ{{z, w, x, y}};
        else if (p == d) q = RefQ{{w, z, y, x}};
        else if (p == 0xFF) q = RefQ{{-x, y, z, -w}};
        else q = RefQ{{x, -y, z, -w}};
    }
    return q;
}

// On the motion-translation channel the cursor offset is subtracted and the result rotated by -w
// about Y, touching only x and z. Mirroring then negates one axis chosen from the same cases as
// rotation.
RefQ RefSampleTranslation(const frAnimLeaf* leaf, uint32_t channel, uint32_t mb, uint32_t p) {
    const frAnimSampler& s = leaf->sampler;
    const Vector4 r = RefTranslation(s, channel, s.frame0 != s.frame1);
    RefQ v{{r.x, r.y, r.z, r.w}};
    if (channel == leaf->animation->motionTranslation) {
        const Vector4& m = leaf->cursor.motionValue;
        float c;
        const float sn = FastSinCos(-m.w, &c);
        const float e[4] = {v.v[0] - m.x, v.v[1] - m.y, v.v[2] - m.z, v.v[3] - m.w};
        v = RefQ{{c * e[0] + sn * e[2], e[1], c * e[2] - sn * e[0], e[3]}};
    }
    if (RefMirrored(leaf)) {
        const uint32_t d = leaf->designatedParent;
        const bool a = mb == d || p == 0xFF;
        const bool pd = p == d;
        if (a && !pd) v.v[0] = -v.v[0];
        else if (pd && !a) v.v[2] = -v.v[2];
        else if (!a && !pd) v.v[1] = -v.v[1];
    }
    return v;
}

// The first entry is copied; later ones are flipped into acc's hemisphere (negative dot) so
// interpolation takes the short arc, then acc moves toward q by t.
void RefBlendRotation(RefQ* acc, RefQ q, bool first, float t) {
    if (first) {
        *acc = q;
        return;
    }
    if (RefDot(q.v, acc->v) < 0.0f)
        for (float& x : q.v) x = -x;
    float out[4];
    RefQuatInterp(acc->v, q.v, t, out);
    std::memcpy(acc->v, out, sizeof out);
}

uint32_t RefGather(const frAnimManagerRoot& root, uint32_t kind, uint32_t bone, std::vector<RefEntry>* entries,
                   float* remainingOut) {
    entries->clear();
    float remaining = 1.0f;
    const std::vector<const frAnimLeaf*> list = RefLeaves(root);
    size_t i = 0;
    while (i < list.size()) {
        const uint32_t priority = list[i]->priority;
        const size_t start = entries->size();
        float sum = 0.0f;
        for (; i < list.size() && list[i]->priority == priority; ++i) {
            const frAnimLeaf* l = list[i];
            if (!RefLive(l) || RefAdditive(l)) continue;
            const uint32_t ch = frAnimChannelOfBone(l->animation, l->binding, kind, RefSource(l, root.skeleton, bone));
            if (ch == 0xFF) continue;
            const float w = l->weight * remaining;
            if (w > kRefThreshold) {
                entries->push_back({w, l, ch});
                sum += w;
            }
        }
        // A group with no usable leaves leaves the remaining weight untouched.
        if (entries->size() == start) continue;
        if (remaining - sum <= kRefThreshold) {
            const float scale = remaining / sum;
            for (size_t e = start; e < entries->size(); ++e) (*entries)[e].weight *= scale;
            remaining = 0.0f;
            break;
        }
        remaining -= sum;
    }
    *remainingOut = remaining;
    return uint32_t(entries->size());
}

void RefBone(const frAnimManagerRoot& root, uint32_t b, uint32_t p, Matrix44* out) {
    const frSkeletonData* s = root.skeleton;
    // The bind pose holds 8 floats per bone, translation first, then the rotation quaternion;
    // without one, identity rotation and zero translation are used.
    const float* bind = root.bindPose ? root.bindPose + 8 * b : nullptr;
    const RefQ bindR = bind ? RefQ{{bind[4], bind[5], bind[6], bind[7]}} : RefQ{{0, 0, 0, 1}};
    const RefQ bindT = bind ? RefQ{{bind[0], bind[1], bind[2], bind[3]}} : RefQ{{0, 0, 0, 0}};
    std::vector<RefEntry> entries;

    // Rotation.
    float remaining;
    uint32_t n = RefGather(root, kAnimKindRotation, b, &entries, &remaining);
    // Only the first entry's clip decides whether the bone is driven; an undriven bone keeps the
    // bind rotation and ignores remaining.
    const bool driven = n > 0 && entries[0].leaf->animation->IsLaidOut();
    RefQ r;
    if (!driven) {
        r = bindR;
        remaining = 0.0f;
    } else {
        float total = 0.0f;
        for (uint32_t e = 0; e < n; ++e) {
            const RefEntry& en = entries[e];
            // t = weight / running total gives a weighted average: entries 0.6 then 0.4 copy the
            // first, then interpolate 0.4 / 1.0 = 0.4 toward the second.
            total = e == 0 ? en.weight : total + en.weight;
            RefBlendRotation(&r, RefSampleRotation(en.leaf, en.channel, RefSource(en.leaf, s, b), p), e == 0,
                             e == 0 ? 1.0f : en.weight / total);
        }
    }
    RefQ a{};
    float wa = 0.0f;
    uint32_t na = 0;
    // Additive leaves are averaged among themselves the same way, wa summing their raw weights.
    for (const frAnimLeaf* l : RefLeaves(root)) {
        if (!RefLive(l) || !RefAdditive(l)) continue;
        const uint32_t mb = RefSource(l, s, b);
        const uint32_t ch = frAnimChannelOfBone(l->animation, l->binding, kAnimKindRotation, mb);
        if (ch == 0xFF || !(l->weight > kRefThreshold)) continue;
        wa += l->weight;
        RefBlendRotation(&a, RefSampleRotation(l, ch, mb, p), na == 0, na == 0 ? 1.0f : l->weight / wa);
        ++na;
    }
    if (na) {
        const float ident[4] = {0, 0, 0, 1};
        float scaled[4];
        // Scales the additive rotation from identity by wa, then applies it after the base
        // rotation.
        RefQuatInterp(ident, a.v, wa, scaled);
        const Quaternion q = QuaternionMultiply(Quaternion(r.v[0], r.v[1], r.v[2], r.v[3]),
                                                Quaternion(scaled[0], scaled[1], scaled[2], scaled[3]));
        r = RefQ{{q.x, q.y, q.z, q.w}};
    }
    // The weight no group used pulls the rotation toward the bind rotation by that amount.
    if (driven && remaining > kRefThreshold) {
        float o[4];
        RefQuatInterp(r.v, bindR.v, remaining, o);
        std::memcpy(r.v, o, sizeof o);
    }
    const float x = r.v[0], y = r.v[1], z = r.v[2], w = r.v[3];
    // Rotation rows from the quaternion; k = 2w² - 1 equals 1 - 2(y² + z²) - 2x² + 2x²... only for
    // unit length, so r is assumed normalised.
    const float x2 = 2 * x, y2 = 2 * y, z2 = 2 * z, k = 2 * w * w - 1;
    out->row[0] = Vector4(x * x2 + k, x * y2 + w * z2, x * z2 - w * y2, 0);
    out->row[1] = Vector4(y * x2 - w * z2, y * y2 + k, y * z2 + w * x2, 0);
    out->row[2] = Vector4(z * x2 + w * y2, z * y2 - w * x2, z * z2 + k, 0);

    // Translation.
    n = RefGather(root, kAnimKindTranslation, b, &entries, &remaining);
    // Without a driven first entry the bind translation is used and additive leaves are not
    // applied.
    if (n == 0 || !entries[0].leaf->animation->IsLaidOut()) {
        out->row[3] = Vector4(bindT.v[0], bindT.v[1], bindT.v[2], 1.0f);
        return;
    }
    RefQ t{};
    // Moves t toward v by wgt in every component.
    auto lerp = [&](const RefQ& v, float wgt) {
        for (int k2 = 0; k2 < 4; ++k2) t.v[k2] = t.v[k2] + (v.v[k2] - t.v[k2]) * wgt;
    };
    for (uint32_t e = 0; e < n; ++e) {
        const RefEntry& en = entries[e];
        const RefQ v = RefSampleTranslation(en.leaf, en.channel, RefSource(en.leaf, s, b), p);
        // Each later entry moves t toward its sample by its own gathered weight: entries 0.6 and
        // 0.4 give v0 + (v1 - v0) * 0.4.
        if (e == 0) t = v;
        else lerp(v, en.weight);
    }
    for (const frAnimLeaf* l : RefLeaves(root)) {
        if (!RefLive(l) || !RefAdditive(l)) continue;
        const uint32_t mb = RefSource(l, s, b);
        const uint32_t ch = frAnimChannelOfBone(l->animation, l->binding, kAnimKindTranslation, mb);
        if (ch == 0xFF || !(l->weight > kRefThreshold)) continue;
        lerp(RefSampleTranslation(l, ch, mb, p), l->weight);
    }
    // The remaining weight adds a scaled bind translation rather than interpolating toward it.
    if (remaining > kRefThreshold)
        for (int k2 = 0; k2 < 4; ++k2) t.v[k2] = t.v[k2] + bindT.v[k2] * remaining;
    out->row[3] = Vector4(t.v[0], t.v[1], t.v[2], 1.0f);
}

// Sums each live leaf's weighted float values per target; out->floats must hold at least
// targetCount entries. Within one leaf, a later channel with the same target overwrites an earlier
// one.
void RefFloatChannels(const frAnimManagerRoot& root, RefPose* out) {
    const uint32_t targets = root.skeleton->targetCount;
    for (float& f : out->floats) f = 0.0f;
    std::vector<float> scratch(targets), values;
    for (const frAnimLeaf* l : RefLeaves(root)) {
        if (!RefLive(l)) continue;
        std::fill(scratch.begin(), scratch.end(), 0.0f);
        const Animation* clip = l->animation;
        values.assign(clip->floatCount, 0.0f);
        const uint8_t* pairs = clip->floatSlotPairs.Get();
        if (clip->floatCount && pairs) {
            RefFloats(l->sampler, 0, clip->floatCount, l->sampler.frame0 != l->sampler.frame1, values.data());
            for (uint32_t c = 0; c < clip->floatCount; ++c) {
                // The second byte of each pair is the target slot; with a binding it is remapped,
                // and slots beyond floatSlots count as unmapped.
                uint32_t target = pairs[2 * c + 1];
                if (l->binding)
                    target = target < l->binding->floatSlots ? l->binding->floatMap[target] : frAnimBinding::kNone;
                if (target != frAnimBinding::kNone && target < targets) scratch[target] = values[c] * l->weight;
            }
        }
        for (uint32_t t = 0; t < targets; ++t) out->floats[t] += scratch[t];
    }
}

// Every flag starts visible; each live leaf with positive weight overwrites the flags it keys, so
// later leaves win. Keys are read at frame0 only, without interpolation.
void RefVisibility(const frAnimManagerRoot& root, RefPose* out) {
    const uint32_t v = root.skeleton->flagCount;
    std::fill(out->visibility.begin(), out->visibility.end(), uint8_t(1));
    for (const frAnimLeaf* l : RefLeaves(root)) {
        if (!RefLive(l) || !(l->weight > 0.0f)) continue;
        const Animation* clip = l->animation;
        const uint8_t* slots = clip->visibilitySlots.Get();
        if (!slots) continue;
        // Keys are stored as one byte per channel per frame.
        const uint8_t* bytes = clip->visibilityKeys.Get() + size_t(l->sampler.frame0) * clip->visibilityCount;
        for (uint32_t c = 0; c < clip->visibilityCount; ++c) {
            uint32_t target = slots[c];
            if (l->binding) target = target < l->binding->flagSlots ? l->binding->flagMap[target] : frAnimBinding::kNone;
            if (target != frAnimBinding::kNone && target < v) out->visibility[target] = bytes[c] ? 1 : 0;
        }
    }
    // The root's override mask has the final say over any leaf.
    for (uint32_t f = 0; f < v; ++f)
        if (frAnimBoneMask::Test(root.visibilityOverridden, f))
            out->visibility[f] = frAnimBoneMask::Test(root.visibilityOverrideValue, f) ? 1 : 0;
}

}  // namespace

// Works on copies of the root's buffers for index i, so the root itself is not changed; the
// returned pending mask and state tell what is still to do.
RefPose RefAnimate(const frAnimManagerRoot& root, const frAnimBoneMask& mask, uint32_t i) {
    const frSkeletonData* s = root.skeleton;
    RefPose out;
    const uint32_t n = s->boneCount;
    if (root.poseBuffers[i]) out.pose.assign(root.poseBuffers[i], root.poseBuffers[i] + n);
    if (root.floatBuffers[i]) out.floats.assign(root.floatBuffers[i], root.floatBuffers[i] + s->targetCount);
    if (root.visibilityBuffers[i])
        out.visibility.assign(root.visibilityBuffers[i], root.visibilityBuffers[i] + s->flagCount);
    out.pending = root.pendingBones;
    out.state = root.state;
    // Floats and visibility are only evaluated in the evaluate-all state, which then moves on to
    // bones pending.
    if (out.state == kAnimRootEvaluateAll) {
        if (s->flagCount > 0) RefVisibility(root, &out);
        if (s->GroupCount() != 0) RefFloatChannels(root, &out);
        out.state = kAnimRootBonesPending;
    }
    if (out.state != kAnimRootUpToDate && n > 0) {
        const uint8_t* parents = s->Parents();
        for (uint32_t b = 0; b < n; ++b) {
            // Bones past mask.count, not pending or outside the mask keep the copied pose and stay
            // pending.
            if (b >= mask.count || !frAnimBoneMask::Test(out.pending, b) || !frAnimBoneMask::Test(mask, b)) continue;
            frAnimBoneMask::Clear(&out.pending, b);
            const uint32_t p = parents ? parents[b] : 0xFF;
            RefBone(root, b, p, &out.pose[b]);
            // A bone is composed with its parent only when the parent index is lower, so the
            // parent was visited earlier in this pass.
            if (p != 0xFF && p < b) out.pose[b] = Matrix44Multiply(out.pose[b], out.pose[p]);
        }
    }
    // Up to date only once every bone is done; a partial mask leaves the state unchanged.
    if (!frAnimBoneMask::Any(out.pending)) out.state = kAnimRootUpToDate;
    return out;
}

// Returns false only if a table allocation fails, after earlier kinds may already be rewritten.
bool DriveSkeleton(Animation* clip, const frSkeletonData* s, fHeap* heap, uint32_t firstBone) {
    const uint16_t* bones = s->BoneNames();
    for (uint32_t kind : {kAnimKindTranslation, kAnimKindRotation}) {
        const uint32_t count = clip->ChannelCount(kind);
        // A kind with no channels, or a firstBone outside the skeleton, keeps its tables.
        if (count == 0 || firstBone >= s->boneCount) continue;
        uint8_t* slots = const_cast<uint8_t*>(clip->ChannelSlots(kind));
        uint16_t* names = const_cast<uint16_t*>(clip->ChannelNames(kind));
        uint32_t last = firstBone;
        for (uint32_t c = 0; c < count; ++c) {
            const uint32_t bone = firstBone + c;
            if (bone >= s->boneCount) continue;
            slots[c] = uint8_t(bone);
            names[c] = bones ? bones[bone] : 0;
            last = bone;
        }
        auto* table = static_cast<uint8_t*>(heap->Alloc(16, 256, 0));
        if (!table) return false;
        std::memset(table, 0xFF, 256);
        // Example: firstBone 2, three channels, ten bones: slots 2, 3, 4; table entries 0 to 2
        // hold 0 to 2, the rest stay 0xFF; the range is [2, 4].
        for (uint32_t bone = firstBone; bone <= last; ++bone) table[bone - firstBone] = uint8_t(bone - firstBone);
        clip->slotToChannel[kind] = Ptr32<uint8_t>::Make(table);
        clip->slotRange[kind][0] = uint8_t(firstBone);
        clip->slotRange[kind][1] = uint8_t(last);
    }
    const uint16_t* flagNames = s->FlagNames();
    for (uint32_t c = 0; c < clip->visibilityCount; ++c) {
        const bool has = c < s->flagCount;
        clip->visibilitySlots.Get()[c] = has ? uint8_t(c) : Animation::kNoSlot;
        clip->visibilityNames.Get()[c] = has && flagNames ? flagNames[c] : 0;
    }
    const uint16_t* targets = s->TargetNames();
    const uint16_t* groups = s->GroupNames();
    const uint16_t* ranges = s->GroupRanges();
    for (uint32_t c = 0; c < clip->floatCount; ++c) {
        uint8_t* pair = clip->floatSlotPairs.Get() + 2 * c;
        uint16_t* names = clip->floatNames.Get() + 2 * c;
        uint32_t group = 0;
        while (ranges && group < s->GroupCount() && c >= ranges[2 * group + 1]) ++group;
        // Channels beyond the skeleton's targets or groups get no slot and no names.
        if (c >= s->targetCount || group >= s->GroupCount()) {
            pair[0] = pair[1] = Animation::kNoSlot;
            names[0] = names[1] = 0;
            continue;
        }
        pair[0] = uint8_t(group);
        pair[1] = uint8_t(c);
        names[0] = groups ? groups[group] : 0;
        names[1] = targets ? targets[c] : 0;
    }
    return true;
}

}  // namespace anw
