// The playback cursor of a playing clip. Positions are proportions of the
// clip: 0.0 is the first frame, 1.0 the last. The cursor turns its position
// into a frame pair for the samplers and keeps the clip's motion-track value
// at that pair.
#pragma once
#include <cstdint>

#include "anim/track/frAnimSampler.h"
#include "core/math/Vector4.h"

struct Animation;

// Cursor and leaf flags (one word shared by both).
enum : uint32_t {
    kAnimCursorClamp = 0x1,      // stop at the end instead of looping
    kAnimCursorBackwards = 0x2,  // play from the last frame toward the first
    kAnimCursorMirrored = 0x4,   // bones use the skeleton's mirror table
    kAnimLeafFading = 0x8,       // weight fade in progress
    kAnimLeafReleaseAtFadeEnd = 0x10,  // SetFade asked for a release when the fade reaches its target
    kAnimLeafFinished = 0x20,    // the next advance destroys the leaf
};

// Parameters of a new leaf.
enum : uint32_t {
    kAnimPlayLoop = 0x1,
    kAnimPlayMirrored = 0x4,
    kAnimPlayForwards = 0x8,
};
struct frAnimPlayParams {
    uint32_t flags;  // kAnimPlay* bits; other bits are not read
    float startPosition;
    float rate;
    uint32_t priority;
    float weight;
    float fadeTime;  // 0 or less: the weight at once
};

// A position as the cursor uses it: clamped to 0..1, NaN as 0.
float AnimClampPosition(float p);
// x truncated toward zero (x itself at and past 2^23 in magnitude).
float AnimTruncate(float x);

// The frame pair of position q in a clip of frameCount frames.
frAnimFramePair FramePairFromPosition(float q, uint32_t frameCount, uint32_t flags);
// q moved by dq: clamped at 1.0 or wrapped to its fraction; never below 0.
float AdvancePosition(float q, float dq, uint32_t flags);
// The position p moved by dp in the cursor's direction; current receives
// the new frame pair.
float AdvanceDirected(float p, float dp, uint32_t frameCount, uint32_t flags, frAnimFramePair* current);

struct frAnimCursor {
    Vector4 motionValue;
    Animation* animation;
    uint32_t flags;
    float position;
    frAnimMotionTracks motionTracks;
    frAnimFramePair current;

    void Init(Animation* clip);
    void SetPosition(float p);
    void Tick(float dp);
    void UpdateMotion();
};
