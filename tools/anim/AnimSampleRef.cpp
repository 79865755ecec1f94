/*
 * Reads key frames one lane at a time and blends them with scalar float arithmetic, giving
 * reference rotation, translation and float values for a sampler, and builds sample clips in a
 * heap for those references to read. The per-channel readers take either the clip's raw key arrays
 * or, for a compressed clip, the decoded int16 frames of one of the sampler's blocks; a block that
 * is absent or not flagged decoded reads as zero lanes. Each Ref function reads frame0 from block0
 * and, when interpolated, frame1 from block1, then blends by the sampler's fraction.
 * PlaceSampleClip lays out the record, key arrays and shared slot and name tables, then optionally
 * encodes the tracks and decodes every block.
 */
#include "anim/AnimSampleRef.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "anim/res/frAnimAnimation.h"
#include "anim/track/frAnimTrackBlock.h"
#include "core/mem/fHeap.h"

namespace anw {
namespace {

// Four-lane sums in the samplers' order: (p0 + p1) + (p2 + p3).
float Dot4(const float a[4], const float b[4]) { return (a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3]); }

// Divides each lane by the four-lane length. A zero length makes every lane non-finite, so the
// result becomes the identity (0,0,0,1); any other non-finite lane falls back on its own.
void Normalise(float q[4]) {
    const float len = std::sqrt(Dot4(q, q));
    for (int i = 0; i < 4; ++i) {
        q[i] = q[i] / len;
        if (!std::isfinite(q[i])) q[i] = i == 3 ? 1.0f : 0.0f;
    }
}

// Uncompressed rotation keys hold round(v * 16384), so this factor recovers v.
constexpr float kRotationUnit = 1.0f / 16384.0f;
// Applied to every decoded compressed lane before its range scale and offset, or before the float
// range.
constexpr float kLaneUnit = 3.0518509e-05f;

// Output is frame-major, with count channels of lanes int16 each, and frame is reduced modulo
// kAnimBlockFrames to index within the block. For example, frame 5, count 3, channel 2 and lanes 4
// give ((5 % kAnimBlockFrames) * 3 + 2) * 4, which is 68 when kAnimBlockFrames exceeds 5.
const int16_t* Decoded(const frAnimTrackBlock* block, Ptr32<int16_t> slot, uint32_t frame, uint32_t count,
                       uint32_t channel, uint32_t lanes) {
    if (!block || !(block->state & kAnimBlockDecoded)) return nullptr;
    const int16_t* base = OutputAddress(slot);
    if (!base) return nullptr;
    return base + ((size_t)(frame % kAnimBlockFrames) * count + channel) * lanes;
}

void RotationAt(const frAnimSampler& s, const frAnimTrackBlock* block, uint32_t frame, uint32_t channel, float q[4]) {
    const Animation* clip = s.animation;
    // Raw keys are four int16 per channel, frame-major, read through the float-typed pointer and
    // not normalised.
    if (!clip->compressed) {
        const int16_t* e = reinterpret_cast<const int16_t*>(clip->rotationKeys.Get()) +
                           ((size_t)frame * clip->rotationCount + channel) * 4;
        for (int i = 0; i < 4; ++i) q[i] = (float)e[i] * kRotationUnit;
        return;
    }
    const int16_t* e =
        block ? Decoded(block, block->rotationFrames, frame, clip->compressed->rotationCount, channel, 4) : nullptr;
    // Without a decoded block all lanes are zero, and Normalise then yields the identity.
    for (int i = 0; i < 4; ++i) q[i] = (float)(e ? e[i] : 0) * kLaneUnit;
    Normalise(q);
}

void TranslationAt(const frAnimSampler& s, const frAnimTrackBlock* block, uint32_t frame, uint32_t channel,
                   float v[4]) {
    const Animation* clip = s.animation;
    v[3] = 0.0f;
    if (!clip->compressed) {
        const float* e = clip->translationKeys.Get() + ((size_t)frame * clip->translationCount + channel) * 3;
        for (int i = 0; i < 3; ++i) v[i] = e[i];
        return;
    }
    const frAnimCompressedTracks* t = clip->compressed.Get();
    const int16_t* e = block ? Decoded(block, block->translationFrames, frame, t->translationCount, channel, 4) : nullptr;
    // The channel's range picks three scales and offsets; without a decoded block the result is
    // the range offset alone.
    const uint32_t range = t->rangeIndex.Get()[channel];
    for (int i = 0; i < 3; ++i)
        v[i] = (float)(e ? e[i] : 0) * kLaneUnit * t->rangeScales.Get()[range * 3 + i] +
               t->rangeOffsets.Get()[range * 3 + i];
}

float FloatAt(const frAnimSampler& s, const frAnimTrackBlock* block, uint32_t frame, uint32_t channel) {
    const Animation* clip = s.animation;
    // Compressed floats share one floatRange and have no offset, so a missing block reads 0.
    if (!clip->compressed) return clip->floatKeys.Get()[(size_t)frame * clip->floatCount + channel];
    const frAnimCompressedTracks* t = clip->compressed.Get();
    const int16_t* e = block ? Decoded(block, block->floatFrames, frame, t->floatCount, channel, 1) : nullptr;
    return (float)(e ? e[0] : 0) * kLaneUnit * t->floatRange;
}

// Copies values into a 16-byte aligned heap block. Empty input returns null without allocating,
// and a failed allocation also returns null.
template <class T>
T* Place(fHeap* heap, const std::vector<T>& values) {
    if (values.empty()) return nullptr;
    void* p = heap->Alloc(16, (uint32_t)(values.size() * sizeof(T)), 0);
    if (p) std::memcpy(p, values.data(), values.size() * sizeof(T));
    return static_cast<T*>(p);
}

}  // namespace

// Approximates slerp with a cubic warp of t whose strength k grows as the quaternions diverge. For
// example, d = 0 gives a = 1 and k = 0.45, and at t = 0.5 the inner terms give 0.45 - 1.35 = -0.9,
// then -0.45 + 1 + 0.45 = 1, so tp = 0.5. The expression order is fixed so the result matches the
// sampler bit for bit.
void RefQuatInterp(const float q0[4], const float q1[4], float t, float out[4]) {
    const float d = Dot4(q0, q1);
    const float a = 1.0f - 0.9f * std::fabs(d);
    const float k = a * a * 0.45f;
    const float tp = t * (t * (t * (k + k) + k * -3.0f) + 1.0f + k);
    for (int i = 0; i < 4; ++i) {
        // q1 is negated when d <= 0 so the blend takes the shorter arc.
        const float toward = d > 0.0f ? q1[i] : -q1[i];
        out[i] = q0[i] - (q0[i] - toward) * tp;
    }
    Normalise(out);
}

Vector4 RefRotation(const frAnimSampler& s, uint32_t channel, bool interpolated) {
    float a[4], b[4], r[4];
    RotationAt(s, s.block0, s.frame0, channel, a);
    if (!interpolated) return Vector4(a[0], a[1], a[2], a[3]);
    RotationAt(s, s.block1, s.frame1, channel, b);
    RefQuatInterp(a, b, s.fraction, r);
    return Vector4(r[0], r[1], r[2], r[3]);
}

Vector4 RefTranslation(const frAnimSampler& s, uint32_t channel, bool interpolated) {
    float a[4], b[4];
    TranslationAt(s, s.block0, s.frame0, channel, a);
    if (!interpolated) return Vector4(a[0], a[1], a[2], 0.0f);
    TranslationAt(s, s.block1, s.frame1, channel, b);
    Vector4 r;
    // Lerp written as a + (b - a) * fraction, the same order as the sampler.
    for (int i = 0; i < 3; ++i) r[i] = a[i] + (b[i] - a[i]) * s.fraction;
    return r;
}

// Each of the n consecutive channels from channel is read and blended on its own.
void RefFloats(const frAnimSampler& s, uint32_t channel, uint32_t n, bool interpolated, float* out) {
    for (uint32_t i = 0; i < n; ++i) {
        const float a = FloatAt(s, s.block0, s.frame0, channel + i);
        if (!interpolated) {
            out[i] = a;
            continue;
        }
        const float b = FloatAt(s, s.block1, s.frame1, channel + i);
        out[i] = a + (b - a) * s.fraction;
    }
}

Animation* PlaceSampleClip(const SampleClipDesc& desc, fHeap* heap) {
    const TrackSet& t = desc.tracks;
    auto* clip = static_cast<Animation*>(heap->Alloc(16, Animation::kStride, 0));
    if (!clip) return nullptr;
    // Zeroing the whole stride leaves every pointer and count not set below null or zero.
    std::memset(clip, 0, Animation::kStride);
    clip->duration = desc.duration;
    clip->frameCount = t.frames;
    clip->translationCount = (uint16_t)t.translationCount;
    clip->rotationCount = (uint16_t)t.rotationCount;
    clip->floatCount = (uint16_t)t.floatCount;
    clip->visibilityCount = (uint16_t)desc.visibilityCount;
    clip->trackCount = (uint16_t)desc.trackCount;
    clip->flags = kAnimClipLaidOut;
    std::memset(clip->slotRange, Animation::kNoSlot, sizeof clip->slotRange);

    std::vector<int16_t> rotations(t.rotations.size());
    for (size_t i = 0; i < rotations.size(); ++i)
        rotations[i] = (int16_t)std::clamp(std::lround(t.rotations[i] * 16384.0f), -32768l, 32767l);
    clip->rotationKeys = Ptr32<float>::Make(reinterpret_cast<float*>(Place(heap, rotations)));
    clip->translationKeys = Ptr32<float>::Make(Place(heap, t.translations));
    clip->floatKeys = Ptr32<float>::Make(Place(heap, t.floats));
    clip->visibilityKeys = Ptr32<uint8_t>::Make(Place(heap, desc.visibility));
    clip->trackNames = Ptr32<uint16_t>::Make(Place(heap, desc.trackNames));
    clip->trackValues = Ptr32<float>::Make(Place(heap, desc.trackValues));
    // Channels drive no bone, flag or float slot (0xff), with name id 0.
    const uint32_t channels = t.translationCount + t.rotationCount + desc.visibilityCount + 2 * t.floatCount;
    const std::vector<uint8_t> noSlots(channels, Animation::kNoSlot);
    const std::vector<uint16_t> noNames(channels, 0);
    uint8_t* slots = Place(heap, noSlots);
    uint16_t* names = Place(heap, noNames);
    // With zero channels both tables are null by design, so only a failed allocation for a
    // non-empty table fails the clip.
    if (channels && (!slots || !names)) return nullptr;
    uint32_t at = 0;
    // Hands out consecutive slices of the shared tables in call order; a kind with zero count
    // keeps null pointers.
    auto next = [&](uint32_t n, Ptr32<uint8_t>* slot, Ptr32<uint16_t>* name) {
        if (n) {
            *slot = Ptr32<uint8_t>::Make(slots + at);
            *name = Ptr32<uint16_t>::Make(names + at);
        }
        at += n;
    };
    next(t.translationCount, &clip->translationSlots, &clip->translationNames);
    next(t.rotationCount, &clip->rotationSlots, &clip->rotationNames);
    next(desc.visibilityCount, &clip->visibilitySlots, &clip->visibilityNames);
    next(2 * t.floatCount, &clip->floatSlotPairs, &clip->floatNames);
    if (!desc.compressed) return clip;

    EncodedClip encoded;
    if (!EncodeTracks(t, desc.options, &encoded, nullptr)) return nullptr;
    frAnimCompressedTracks* tracks = PlaceClip(encoded, heap);
    if (!tracks) return nullptr;
    clip->flags |= kAnimClipCompressed;
    clip->compressed = Ptr32<frAnimCompressedTracks>::Make(tracks);
    // Without decoding, blocks get no outputs, so the reference readers see zero lanes.
    if (!desc.decode) return clip;
    for (uint32_t i = 0; i < tracks->blockCount; ++i) {
        frAnimTrackBlock* block = tracks->blocks.Get() + i;
        const uint32_t f = AnimBlockFrames(tracks, i);
        auto out = [&](uint32_t count, uint32_t lanes) {
            return Ptr32<int16_t>::Make(
                count ? static_cast<int16_t*>(heap->Alloc(16, count * f * lanes * 2 + 16, 0)) : nullptr);
        };
        block->rotationFrames = out(tracks->rotationCount, 4);
        block->translationFrames = out(tracks->translationCount, 4);
        block->floatFrames = out(tracks->floatCount, 1);
        // Outputs must be assigned before Decompress writes into them.
        frAnimTrackBlock::Decompress(block);
    }
    return clip;
}

}  // namespace anw
