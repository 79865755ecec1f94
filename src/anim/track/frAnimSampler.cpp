/*
 * Implements the operations behind the two sampler tables and the named-track readers.
 * frAnimSamplersFor picks a table per clip. Uncompressed entries read keys straight from the clip
 * at frame0 and frame1. Compressed entries read the decoded i16 outputs of block0 and block1;
 * CPrepare swaps those for the blocks holding the current frames by dropping the old references
 * and taking new ones. A block not yet decoded reads as zero lanes, which give identity rotations,
 * the range offset for translations and zero floats. SampleMotion reads the clip's motion tracks
 * through the uncompressed named-track operations.
 */
#include "anim/track/frAnimSampler.h"

#include <cstring>

#include "anim/module/frAnimModule.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/track/frAnimQuatLanes.h"
#include "anim/track/frAnimTrackBlock.h"

namespace {

// ---- Lane helpers --------------------------------------------------------

// Four i16 lanes widened with sign extension.
inline __m128 Widen4(const int16_t* lanes) {
    // Loads only 64 bits, so exactly four i16 lanes are read. The unpack puts each value in both
    // halves of a 32-bit lane, and the arithmetic shift by 16 sign-extends it: 0xFFFF becomes -1
    // and 0x7FFF stays 32767.
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes));
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}

// With t 0 the result is a and with t 1 it is b; t between them blends lane by lane, w included.
inline __m128 Lerp(__m128 a, __m128 b, float t) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(t))); }

// Clears the w lane.
inline __m128 ZeroW(__m128 v) {
    // _mm_set_epi32 lists lanes from w down to x, so only w gets the zero mask.
    return _mm_and_ps(v, _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)));
}

// An uncompressed rotation key of 16384 reads as 1.0.
constexpr float kRotationUnit = 1.0f / 16384.0f;
// A compressed lane of 32767 reads as 1.0 before any range or scale is applied.
constexpr float kLaneUnit = 3.0518509e-05f;  // 1 / 32767

// ---- Stubs for the slots without an operation ----------------------------

void NoResult() {}
float NoFloat() { return 0.0f; }
bool NoBool() { return false; }

// ---- Uncompressed clips --------------------------------------------------

void Nothing(frAnimSampler*) {}
void NothingCopy(frAnimSampler*, const frAnimSampler*) {}

// Keys are frame-major with four i16 lanes per channel. With rotationCount 10, frame 3 and channel
// 2, the key starts at element (3 * 10 + 2) * 4 = 128.
inline const int16_t* URotation(const Animation* clip, uint32_t frame, uint32_t channel) {
    const int16_t* keys = reinterpret_cast<const int16_t*>(clip->rotationKeys.Get());
    return keys + ((size_t)frame * clip->rotationCount + channel) * 4;
}
// Three floats per channel, frame-major, so channel c of frame f starts at (f * translationCount +
// c) * 3.
inline const float* UTranslation(const Animation* clip, uint32_t frame, uint32_t channel) {
    return clip->translationKeys.Get() + ((size_t)frame * clip->translationCount + channel) * 3;
}
// w is set to 0 so translations leave a clean fourth lane.
inline __m128 Load3(const float* p) { return _mm_set_ps(0.0f, p[2], p[1], p[0]); }

Vector4* URotationLerp(Vector4* out, const frAnimSampleRequest* r) {
    const frAnimSampler* s = r->sampler;
    const __m128 unit = _mm_set1_ps(kRotationUnit);
    // Both keys are scaled before the blend; FastQuatInterp then normalises the result and flips
    // q1 when the two rotations point apart.
    const __m128 a = _mm_mul_ps(Widen4(URotation(s->animation, s->frame0, r->channel)), unit);
    const __m128 b = _mm_mul_ps(Widen4(URotation(s->animation, s->frame1, r->channel)), unit);
    _mm_store_ps(&out->x, FastQuatInterp(a, b, s->fraction));
    return out;
}
// Frame0 forms skip interpolation. The key is only scaled and not normalised.
Vector4* URotation0(Vector4* out, const frAnimSampleRequest* r) {
    const frAnimSampler* s = r->sampler;
    _mm_store_ps(&out->x,
                 _mm_mul_ps(Widen4(URotation(s->animation, s->frame0, r->channel)), _mm_set1_ps(kRotationUnit)));
    return out;
}
Vector4* UTranslationLerp(Vector4* out, const frAnimSampleRequest* r) {
    const frAnimSampler* s = r->sampler;
    const __m128 a = Load3(UTranslation(s->animation, s->frame0, r->channel));
    const __m128 b = Load3(UTranslation(s->animation, s->frame1, r->channel));
    _mm_store_ps(&out->x, Lerp(a, b, s->fraction));
    return out;
}
Vector4* UTranslation0(Vector4* out, const frAnimSampleRequest* r) {
    const frAnimSampler* s = r->sampler;
    _mm_store_ps(&out->x, Load3(UTranslation(s->animation, s->frame0, r->channel)));
    return out;
}
// Reads n consecutive float channels from r->channel on. Four lanes go per vector step and the
// rest go one at a time, so n 7 takes one vector step and three scalar steps; n 0 writes nothing.
void UFloats(const frAnimSampleRequest* r, float* out, uint32_t n) {
    const frAnimSampler* s = r->sampler;
    const Animation* clip = s->animation;
    const float* a = clip->floatKeys.Get() + (size_t)s->frame0 * clip->floatCount + r->channel;
    const float* b = clip->floatKeys.Get() + (size_t)s->frame1 * clip->floatCount + r->channel;
    const __m128 t = _mm_set1_ps(s->fraction);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 va = _mm_loadu_ps(a + i), vb = _mm_loadu_ps(b + i);
        _mm_storeu_ps(out + i, _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(vb, va), t)));
    }
    for (; i < n; ++i) out[i] = a[i] + (b[i] - a[i]) * s->fraction;
}
void UFloats0(const frAnimSampleRequest* r, float* out, uint32_t n) {
    const frAnimSampler* s = r->sampler;
    const Animation* clip = s->animation;
    // Copies n floats (n * 4 bytes) of frame0 unchanged; the memcpy is skipped when n is 0.
    if (n) std::memcpy(out, clip->floatKeys.Get() + (size_t)s->frame0 * clip->floatCount + r->channel, n * 4u);
}
void Visibility(const frAnimSampleRequest* r, uint8_t* out, uint32_t n) {
    const frAnimSampler* s = r->sampler;
    const Animation* clip = s->animation;
    // One byte per visibility channel. Both tables use this entry, so it always reads the clip's
    // uncompressed visibility keys at frame0.
    if (n) std::memcpy(out, clip->visibilityKeys.Get() + (size_t)s->frame0 * clip->visibilityCount + r->channel, n);
}

// ---- Compressed clips ----------------------------------------------------

inline frAnimTrackBlock* BlockOf(const Animation* clip, uint32_t frame) {
    // A frame maps to block frame / 32, so frame 70 is in block 2. A frame past the last block, or
    // a clip without compressed tracks, gives null, and null makes the reads below produce zero
    // lanes.
    const frAnimCompressedTracks* tracks = clip->compressed.Get();
    const uint32_t index = frame / kAnimBlockFrames;
    if (!tracks || index >= tracks->blockCount) return nullptr;
    return tracks->blocks.Get() + index;
}

// Both block slots start null so the first CPrepare or CRelease has nothing to drop.
void CInit(frAnimSampler* s) { s->block0 = s->block1 = nullptr; }
void CPrepare(frAnimSampler* s) {
    // The old references are dropped before the new ones are taken. A block kept across frames may
    // have its count pass through 0 and back to 1, and each crossing can ask for it to be queued;
    // the pending bit keeps it on the list once.
    frAnimTrackBlock::Release(s->block0);
    frAnimTrackBlock::Release(s->block1);
    s->block0 = BlockOf(s->animation, s->frame0);
    s->block1 = BlockOf(s->animation, s->frame1);
    frAnimTrackBlock::AddRef(s->block0);
    frAnimTrackBlock::AddRef(s->block1);
}
// Shares the other sampler's blocks and takes a reference of its own on each one, so each sampler
// releases only what it took.
void CCopyFrom(frAnimSampler* s, const frAnimSampler* other) {
    s->block0 = other->block0;
    s->block1 = other->block1;
    frAnimTrackBlock::AddRef(s->block0);
    frAnimTrackBlock::AddRef(s->block1);
}
void CRelease(frAnimSampler* s) {
    frAnimTrackBlock::Release(s->block0);
    frAnimTrackBlock::Release(s->block1);
    s->block0 = s->block1 = nullptr;
}

// The decoded element (frame mod 32) * count + channel of one output of the
// block, or null when the block holds no decoded frames: a block that got no
// buffer, or was referenced after the frame's flush, has stale or empty
// outputs, and reads as zero lanes.
inline const int16_t* Element(const frAnimTrackBlock* block, Ptr32<int16_t> frameSlot, uint32_t frame, uint32_t count,
                              uint32_t channel, uint32_t lanes) {
    // The acquire load pairs with the release fetch_or that sets the decoded bit in Decompress. A
    // reader that sees the bit therefore also sees the decoded outputs.
    if (!block || !(__atomic_load_n(&block->state, __ATOMIC_ACQUIRE) & kAnimBlockDecoded)) return nullptr;
    const int16_t* base = OutputAddress(frameSlot);
    if (!base) return nullptr;
    // The row is the frame's position in its block. With frame 70, count 10, channel 3 and 4
    // lanes: (70 % 32) = 6 and (6 * 10 + 3) * 4 = 252.
    return base + ((size_t)(frame % kAnimBlockFrames) * count + channel) * lanes;
}

inline __m128 CLanes4(const int16_t* e) { return e ? Widen4(e) : _mm_setzero_ps(); }

inline __m128 CRotation(const frAnimTrackBlock* block, const Animation* clip, uint32_t frame, uint32_t channel) {
    const int16_t* e = block ? Element(block, block->rotationFrames, frame, clip->compressed->rotationCount, channel, 4)
                             : nullptr;
    // Without decoded data the lanes are zero, and zero divided by its zero length becomes the
    // identity (0, 0, 0, 1).
    return AnimNormaliseQuat(_mm_mul_ps(CLanes4(e), _mm_set1_ps(kLaneUnit)));
}
inline __m128 CTranslation(const frAnimTrackBlock* block, const Animation* clip, uint32_t frame, uint32_t channel) {
    const frAnimCompressedTracks* tracks = clip->compressed.Get();
    const int16_t* e =
        block ? Element(block, block->translationFrames, frame, tracks->translationCount, channel, 4) : nullptr;
    // Each translation channel names a range whose x, y, z scale and offset map the fixed-point
    // lanes back to units.
    const uint32_t range = tracks->rangeIndex.Get()[channel];
    const __m128 scale = Load3(tracks->rangeScales.Get() + range * 3);
    const __m128 offset = Load3(tracks->rangeOffsets.Get() + range * 3);
    // With lane 32767, scale 2 and offset -1, the value is 1 * 2 - 1 = 1. Zero lanes give just the
    // offset, and w is cleared afterwards.
    return ZeroW(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(CLanes4(e), _mm_set1_ps(kLaneUnit)), scale), offset));
}

Vector4* CRotationLerp(Vector4* out, const frAnimSampleRequest* r) {
    const frAnimSampler* s = r->sampler;
    const __m128 a = CRotation(s->block0, s->animation, s->frame0, r->channel);
    const __m128 b = CRotation(s->block1, s->animation, s->frame1, r->channel);
    _mm_store_ps(&out->x, FastQuatInterp(a, b, s->fraction));
    return out;
}
Vector4* CRotation0(Vector4* out, const frAnimSampleRequest* r) {
    const frAnimSampler* s = r->sampler;
    _mm_store_ps(&out->x, CRotation(s->block0, s->animation, s->frame0, r->channel));
    return out;
}
Vector4* CTranslationLerp(Vector4* out, const frAnimSampleRequest* r) {
    const frAnimSampler* s = r->sampler;
    const __m128 a = CTranslation(s->block0, s->animation, s->frame0, r->channel);
    const __m128 b = CTranslation(s->block1, s->animation, s->frame1, r->channel);
    _mm_store_ps(&out->x, Lerp(a, b, s->fraction));
    return out;
}
Vector4* CTranslation0(Vector4* out, const frAnimSampleRequest* r) {
    const frAnimSampler* s = r->sampler;
    _mm_store_ps(&out->x, CTranslation(s->block0, s->animation, s->frame0, r->channel));
    return out;
}

// Float lanes i .. i+3 (zero lanes without decoded data).
inline __m128 CFloat4(const int16_t* e, uint32_t i) { return e ? Widen4(e + i) : _mm_setzero_ps(); }
inline float CFloat1(const int16_t* e, uint32_t i) { return e ? (float)e[i] : 0.0f; }

// Shared by both float entries. Block1's data is looked up only when interpolating, and each value
// is lane / 32767 * floatRange, so lane 16384 with range 2 reads as about 1.0.
void CFloatsImpl(const frAnimSampleRequest* r, float* out, uint32_t n, bool interpolate) {
    const frAnimSampler* s = r->sampler;
    const frAnimCompressedTracks* tracks = s->animation->compressed.Get();
    const uint32_t count = tracks->floatCount;
    const frAnimTrackBlock* b0 = s->block0;
    const frAnimTrackBlock* b1 = s->block1;
    const int16_t* a = b0 ? Element(b0, b0->floatFrames, s->frame0, count, r->channel, 1) : nullptr;
    const int16_t* b = nullptr;
    // A null b gives zero lanes for frame1, so the blend then moves toward 0.
    if (interpolate) b = b1 ? Element(b1, b1->floatFrames, s->frame1, count, r->channel, 1) : nullptr;
    const float range = tracks->floatRange;
    const float t = s->fraction;
    const __m128 unit = _mm_set1_ps(kLaneUnit), vrange = _mm_set1_ps(range), vt = _mm_set1_ps(t);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 va = _mm_mul_ps(_mm_mul_ps(CFloat4(a, i), unit), vrange);
        if (!interpolate) {
            _mm_storeu_ps(out + i, va);
            continue;
        }
        const __m128 vb = _mm_mul_ps(_mm_mul_ps(CFloat4(b, i), unit), vrange);
        _mm_storeu_ps(out + i, _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(vb, va), vt)));
    }
    // Scalar tail for the n % 4 channels that the vector loop leaves.
    for (; i < n; ++i) {
        const float va = CFloat1(a, i) * kLaneUnit * range;
        if (!interpolate) {
            out[i] = va;
            continue;
        }
        const float vb = CFloat1(b, i) * kLaneUnit * range;
        out[i] = va + (vb - va) * t;
    }
}
void CFloats(const frAnimSampleRequest* r, float* out, uint32_t n) { CFloatsImpl(r, out, n, true); }
void CFloats0(const frAnimSampleRequest* r, float* out, uint32_t n) { CFloatsImpl(r, out, n, false); }

// The entries follow the frAnimSamplerTable slot order. The uncompressed clip holds no blocks, so
// its init, prepare, copy and release entries do nothing.
const frAnimSamplerTable kUncompressed = {
    Nothing,   Nothing,  NothingCopy, Nothing,    URotationLerp, NoResult, URotation0, NoResult,
    UTranslationLerp, NoResult, UTranslation0, NoResult, NoBool, NoResult, NoBool, NoResult,
    NoFloat,   UFloats,  NoFloat,     UFloats0,   NoResult,      Visibility,
};
const frAnimSamplerTable kCompressed = {
    CInit,     CPrepare, CCopyFrom,   CRelease,   CRotationLerp, NoResult, CRotation0, NoResult,
    CTranslationLerp, NoResult, CTranslation0, NoResult, NoBool, NoResult, NoBool, NoResult,
    NoFloat,   CFloats,  NoFloat,     CFloats0,   NoResult,      Visibility,
};

// ---- Named float tracks --------------------------------------------------

inline float TrackValue(const frAnimNamedTrackSampler* c, uint32_t frame) {
    // Named tracks are frame-major floats: trackCount values per frame.
    return c->animation->trackValues.Get()[(size_t)frame * c->animation->trackCount + c->track];
}
float NamedLinear(const frAnimNamedTrackSampler* c) {
    return AnimTrackLinear(TrackValue(c, c->frame0), TrackValue(c, c->frame1), c->fraction);
}
float NamedAngle(const frAnimNamedTrackSampler* c) {
    return AnimTrackAngle(TrackValue(c, c->frame0), TrackValue(c, c->frame1), c->fraction);
}
float NamedFrame0(const frAnimNamedTrackSampler* c) { return TrackValue(c, c->frame0); }

const frAnimNamedTrackOps kNamedOps = {NamedLinear, NamedAngle, NamedFrame0};

}  // namespace

const frAnimSamplerTable* frAnimUncompressedSamplers() { return &kUncompressed; }
const frAnimSamplerTable* frAnimCompressedSamplers() { return &kCompressed; }
const frAnimSamplerTable* frAnimSamplersFor(const Animation* clip) {
    return clip->compressed ? &kCompressed : &kUncompressed;
}

// t 0 gives a and t 1 gives b.
float AnimTrackLinear(float a, float b, float t) { return a + (b - a) * t; }

// Takes the short way round when the two angles sit on opposite sides of zero more than pi apart.
// With a 3, b -3 and t 0.5: b - a + 2pi is about 0.283, giving about 3.14 rather than 0.
float AnimTrackAngle(float a, float b, float t) {
    const float diff = a - b;
    if ((diff < 0.0f ? -diff : diff) > 3.1415927f && a * b < 0.0f)
        return a + t * (b - a + (a > 0.0f ? 6.2831855f : -6.2831855f));
    return a + (b - a) * t;
}

const frAnimNamedTrackOps* frAnimNamedTrackSampler::Ops() { return &kNamedOps; }

float frAnimNamedTrackSampler::Sample(bool angle) const {
    // Equal frames skip the blend and the fraction is ignored.
    if (frame0 == frame1) return ops->frame0(this);
    return angle ? ops->angle(this) : ops->linear(this);
}

// Each named track is checked against all four ids. A zero id never matches, a matching id sets
// bit k of the mask, and first keeps the lowest matching track index, so a repeated name still
// sets its bit once.
frAnimMotionTracks FindMotionTracks(const Animation* clip, const uint16_t ids[4]) {
    frAnimMotionTracks info{kAnimNoMotionTrack, 0};
    const uint16_t* names = clip->trackNames.Get();
    if (!names) return info;
    for (uint32_t i = 0; i < clip->trackCount; ++i) {
        for (uint32_t k = 0; k < 4; ++k) {
            if (ids[k] == 0 || names[i] != ids[k]) continue;
            info.mask |= (uint8_t)(1u << k);
            if (i < info.first) info.first = (uint16_t)i;
        }
    }
    return info;
}

// The ids come from the module at each call.
frAnimMotionTracks FindMotionTracks(const Animation* clip) {
    uint16_t ids[4];
    for (uint32_t k = 0; k < 4; ++k) ids[k] = frAnimModule::GetMotionTrackId(k);
    return FindMotionTracks(clip, ids);
}

Vector4 SampleMotion(const frAnimFramePair& pair, const Animation* clip, frAnimMotionTracks tracks) {
    Vector4 out(0.0f, 0.0f, 0.0f, 0.0f);
    // A null clip or an empty mask gives all zeros without touching the clip.
    if (!tracks.mask || !clip) return out;
    frAnimNamedTrackSampler c{0, &kNamedOps, clip, pair.fraction, (uint32_t)pair.frame0, (uint32_t)pair.frame1,
                              tracks.first};
    // The track index starts at first and moves up one for each present axis among x, y and z.
    // With first 5 and mask X, Y, RotY, x reads track 5, y reads track 6 and the rotation reads
    // track 7.
    for (uint32_t k = 0; k < 3; ++k) {
        if (!(tracks.mask & (1u << k))) continue;
        out[(int)k] = c.Sample(false);
        ++c.track;
    }
    // The rotation about y blends as an angle, so it wraps across plus or minus pi.
    if (tracks.mask & kAnimMotionRotY) out.w = c.Sample(true);
    return out;
}
