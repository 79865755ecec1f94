/*
 * Maps a clip position (a proportion from 0 to 1) to a frame pair and moves it each tick.
 * AdvanceDirected flips the position for backward play. AdvancePosition then clamps or wraps it,
 * and FramePairFromPosition turns it into two frame indexes and a blend fraction. frAnimCursor
 * keeps its position and current pair in step, and each SetPosition or Tick ends by resampling the
 * motion value at the new pair.
 */
#include "anim/root/frAnimCursor.h"

#include <cmath>

#include "anim/res/frAnimAnimation.h"

namespace {
// A null clip counts as one frame, so the last index is 0 and every position maps to frame 0.
uint32_t FrameCount(const Animation* clip) { return clip ? clip->frameCount : 1u; }
}  // namespace

float AnimClampPosition(float p) {
    if (!(p > 0.0f)) return 0.0f;  // NaN too
    return p < 1.0f ? p : 1.0f;
}

float AnimTruncate(float x) {
    const float ax = std::fabs(x);
    // At 2^23 and above every float is already whole; NaN and infinities also fail the test and
    // come back unchanged.
    if (!(ax < 8388608.0f)) return x;
    float r = std::nearbyint(ax);
    // nearbyint may round up under the current rounding mode; stepping back one gives the floor of
    // ax, e.g. 2.7 rounds to 3, then becomes 2.
    if (r > ax) r -= 1.0f;
    return std::copysign(r, x);
}

frAnimFramePair FramePairFromPosition(float q, uint32_t frameCount, uint32_t flags) {
    // Positions outside 0..1 (or NaN) would address frames outside the clip.
    q = AnimClampPosition(q);
    const float last = frameCount > 0 ? (float)(frameCount - 1) : 0.0f;
    const float x = last * q;
    const float f = AnimTruncate(x);
    const float fraction = x - f;
    // Positions within 0.001 of a whole frame snap both frames to it, but the fraction is returned
    // unchanged. With 11 frames, q 0.5 gives x 5.0, so both frames are 5; q 0.55 gives x 5.5,
    // frames 5 and 6, fraction 0.5.
    const bool up = fraction > 0.999f, down = fraction < 0.001f;
    float f0 = f, f1 = f + 1.0f;
    if (up || down) f0 = f1 = f + (up ? 1.0f : 0.0f);
    // Backward play mirrors the indexes around the last frame; the fraction is not mirrored.
    if (flags & kAnimCursorBackwards) {
        f0 = last - f0;
        f1 = last - f1;
    }
    return {(int32_t)f0, (int32_t)f1, fraction};
}

float AdvancePosition(float q, float dq, uint32_t flags) {
    const float s = q + dq;
    // Wrapping keeps only the fractional part: 0.9 plus 0.3 gives 1.2, then about 0.2.
    float r = (flags & kAnimCursorClamp) ? (s < 1.0f ? s : 1.0f) : s - AnimTruncate(s);
    // A negative rate holds the position at 0.
    if (!(r > 0.0f)) r = 0.0f;
    return r;
}

float AdvanceDirected(float p, float dp, uint32_t frameCount, uint32_t flags, frAnimFramePair* current) {
    const bool backwards = (flags & kAnimCursorBackwards) != 0;
    // A backward cursor advances a flipped copy, so a positive dp moves toward its end of play,
    // and the result is flipped back before it is stored.
    const float q = backwards ? 1.0f - p : p;
    const float next = AdvancePosition(q, dp, flags);
    *current = FramePairFromPosition(next, frameCount, flags);
    return backwards ? 1.0f - next : next;
}

void frAnimCursor::Init(Animation* clip) {
    motionValue = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    animation = clip;
    flags = 0;
    position = 0.0f;
    motionTracks = {kAnimNoMotionTrack, 0};
    current = {0, 0, 0.0f};
    if (clip) motionTracks = FindMotionTracks(clip);
}

void frAnimCursor::SetPosition(float p) {
    p = AnimClampPosition(p);
    // This flip and the index mirroring in FramePairFromPosition cancel, so p names the same frame
    // in either direction; backward p 1.0 gives q 0, then frame last.
    const float q = (flags & kAnimCursorBackwards) ? 1.0f - p : p;
    current = FramePairFromPosition(q, FrameCount(animation), flags);
    position = p;
    UpdateMotion();
}

void frAnimCursor::Tick(float dp) {
    position = AdvanceDirected(AnimClampPosition(position), dp, FrameCount(animation), flags, &current);
    UpdateMotion();
}

void frAnimCursor::UpdateMotion() { motionValue = SampleMotion(current, animation, motionTracks); }
