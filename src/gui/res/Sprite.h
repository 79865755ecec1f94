// A sprite sheet as it lies in its loaded, linked block: frames cut from
// textures, named animations that play those frames for a number of facing
// directions, named hotpoints of every frame and collision shapes of every
// frame. The records are views over the block; 32-bit reference fields are
// arena offsets filled when the overlay links the block. Nothing changes
// the data after loading.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "core/mem/Ptr32.h"
#include "core/res/fResTypeInfo.h"
#include "gui/display/ScreenRect.h"

struct TextureHeader;

struct SpriteShape {
    enum : uint32_t { kBox = 1, kCircle = 2 };

    uint32_t kind;
    float    x0, y0, x1, y1;  // world units, relative to the object's origin

    ScreenRect GetRect() const;
    Vector4 GetCentre() const;
};
static_assert(sizeof(SpriteShape) == 20);

struct SpriteHotpointPosition {
    int16_t x, y;  // texels
};
static_assert(sizeof(SpriteHotpointPosition) == 4);

struct SpriteFrame {
    Ptr32<TextureHeader>          texture;
    uint16_t                      x0, x1, y0, y1;  // texels; rows grow downwards
    int16_t                       pivotX, pivotY;
    Ptr32<SpriteHotpointPosition> hotpoints;  // one per hotpoint name of the sheet
    float                         width, height;  // world size of the spans x0..x1, y0..y1
    uint32_t                      shapeCount;
    Ptr32<SpriteShape>            shapes;

    // The quad relative to the pivot in world units: (left, bottom), (right, top).
    ScreenRect GetLocalRect() const;
    // The hotpoint's offset from the pivot in world units; the index must
    // be below the sheet's hotpoint count.
    Vector4 GetHotpointOffset(int32_t hotpoint) const;
};
static_assert(sizeof(SpriteFrame) == 36);

struct SpriteStep {
    int32_t frame;
    float   duration;
};
static_assert(sizeof(SpriteStep) == 8);

struct SpriteDirection {
    float             duration;  // the sum of the step durations
    float             loopStart;
    float             loopEnd;
    int32_t           stepCount;
    Ptr32<SpriteStep> steps;

    // The step shown at the time (wrapped into the duration); null when the
    // direction has no steps.
    const SpriteStep* GetStep(float time) const;
};
static_assert(sizeof(SpriteDirection) == 20);

struct SpriteAnimation {
    Ptr32<const char>      name;
    int32_t                directionCount;  // sharing the circle; direction 0 faces angle 0
    Ptr32<SpriteDirection> directions;

    // The direction facing the angle (radians); null without directions. An
    // angle that is not finite selects direction 0.
    const SpriteDirection* GetDirection(float angle) const;
};
static_assert(sizeof(SpriteAnimation) == 12);

struct Sprite {
    static constexpr uint32_t kMaxFrames = 8191;

    uint32_t                 counts;  // frames bits 0-12, animations 13-22, hotpoints 23-30, bit 31 turning shapes
    Ptr32<SpriteFrame>       frames;
    Ptr32<SpriteAnimation>   animations;
    Ptr32<Ptr32<const char>> hotpointNames;

    uint32_t GetFrameCount() const { return counts & 0x1FFFu; }
    uint32_t GetAnimationCount() const { return (counts >> 13) & 0x3FFu; }
    uint32_t GetHotpointCount() const { return (counts >> 23) & 0xFFu; }
    // The frame collision shapes turn with the object's angle.
    bool ShapesTurn() const { return (counts >> 31) != 0; }

    // Index of the first hotpoint (animation) named exactly so; -1 when none.
    int32_t FindHotpoint(const char* name) const;
    int32_t FindAnimation(const char* name) const;
    // Null when the animation index is out of range.
    const SpriteDirection* GetAnimationDirection(int32_t animation, float angle) const;
    // The frame to show; null when the animation index is out of range, the
    // sheet has no animations, or the step names no frame of the sheet.
    const SpriteFrame* GetAnimationFrame(int32_t animation, float angle, float time) const;

    // The kind's registration (namespace "BV2M", name and extension
    // "Sprite", version 102).
    static void RegisterType();
    static void UnregisterType();
    static fResTypeInfo* GetResType();
};
static_assert(sizeof(Sprite) == 16);
