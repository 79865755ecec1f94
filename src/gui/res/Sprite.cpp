/*
 * Answers lookups on a loaded sprite sheet: frame geometry relative to the pivot, the step of a
 * direction at a time, the direction of an animation at an angle, and name searches.
 * GetAnimationFrame chains them: animation index to direction by angle, direction to step by time,
 * then step to frame index. It checks each link and returns null where one fails.
 */
#include "gui/res/Sprite.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 2.0f * kPi;
constexpr float kInvTwoPi = 0.15915494f;

}  // namespace

ScreenRect SpriteShape::GetRect() const {
    return ScreenRect{Vector4(x0, y0, 0.0f, 0.0f), Vector4(x1, y1, 0.0f, 0.0f)};
}

Vector4 SpriteShape::GetCentre() const { return Vector4((x0 + x1) * 0.5f, (y0 + y1) * 0.5f, 0.0f, 0.0f); }

ScreenRect SpriteFrame::GetLocalRect() const {
    const float spanX = static_cast<float>(int32_t{x1} - int32_t{x0});
    const float spanY = static_cast<float>(int32_t{y1} - int32_t{y0});
    // Texel offsets from the pivot are scaled to world units, with y flipped because texel rows
    // grow downwards. With x0 = 0, x1 = 32, pivotX = 16 and width 2, left is -1 and right is 1.
    const float left = static_cast<float>(int32_t{x0} - pivotX) * width / spanX;
    const float right = static_cast<float>(int32_t{x1} - pivotX) * width / spanX;
    const float bottom = static_cast<float>(pivotY - int32_t{y1}) * height / spanY;
    const float top = static_cast<float>(pivotY - int32_t{y0}) * height / spanY;
    return ScreenRect{Vector4(left, bottom, 0.0f, 0.0f), Vector4(right, top, 0.0f, 0.0f)};
}

Vector4 SpriteFrame::GetHotpointOffset(int32_t hotpoint) const {
    const SpriteHotpointPosition& h = hotpoints.Get()[hotpoint];
    const float x = static_cast<float>(h.x - pivotX) * width / static_cast<float>(int32_t{x1} - int32_t{x0});
    const float y = static_cast<float>(pivotY - h.y) * height / static_cast<float>(int32_t{y1} - int32_t{y0});
    return Vector4(x, y, 0.0f, 0.0f);
}

const SpriteStep* SpriteDirection::GetStep(float time) const {
    if (stepCount <= 0) return nullptr;
    const SpriteStep* s = steps.Get();
    float t = time;
    // A time outside [0, duration] is wrapped by whole durations: with duration 1, 2.5 becomes 0.5
    // and -0.25 becomes 0.75.
    if (t > duration || t < 0.0f) t = t - static_cast<float>(std::floor(static_cast<double>(t / duration))) * duration;
    int32_t i = 0;
    // A step covers times up to and including its duration. With steps 0.2, 0.3 and 0.5 and t =
    // 0.4, t becomes 0.2 at step 1 and stays there. A time beyond every step lands on the last
    // one.
    while (i < stepCount - 1 && t > s[i].duration) {
        t -= s[i].duration;
        ++i;
    }
    return &s[i];
}

const SpriteDirection* SpriteAnimation::GetDirection(float angle) const {
    const int32_t n = directionCount;
    if (n <= 0) return nullptr;
    const SpriteDirection* d = directions.Get();
    // One direction faces every angle.
    if (n == 1 || !std::isfinite(angle)) return &d[0];
    // Half a sector is added so that direction k is centred on k * 2 pi / n. With n = 4, angle
    // pi/2 gives a = 3 pi/4, sector 1.5, direction 1.
    float a = angle + kPi / static_cast<float>(n);
    if (a < 0.0f) {
        // Whole turns added to bring the angle into [0, 2 pi]; a sum beyond
        // the float range (an angle near the largest float) is taken in double.
        const double wrap = (std::floor(static_cast<double>(-a * kInvTwoPi)) + 1.0) * kTwoPi;
        a = wrap <= FLT_MAX ? a + static_cast<float>(wrap) : static_cast<float>(a + wrap);
    }
    // The sector in float, as the angle was; only a product too large for a
    // float is taken in double. Reduced modulo the count before conversion.
    const float sector = static_cast<float>(n) * a * kInvTwoPi;
    const double product =
        std::isfinite(sector) ? static_cast<double>(sector) : static_cast<double>(n) * a * static_cast<double>(kInvTwoPi);
    // An angle of a full turn or more wraps here; a = 2 pi gives floor n, which reduces to index
    // 0.
    double index = std::fmod(std::floor(product), static_cast<double>(n));
    if (index < 0.0) index += n;
    return &d[static_cast<int32_t>(index)];
}

int32_t Sprite::FindHotpoint(const char* name) const {
    const uint32_t count = GetHotpointCount();
    if (count == 0 || !name) return -1;
    const Ptr32<const char>* names = hotpointNames.Get();
    // The search is linear, so the first of duplicate names wins.
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(names[i].Get(), name) == 0) return static_cast<int32_t>(i);
    return -1;
}

int32_t Sprite::FindAnimation(const char* name) const {
    const uint32_t count = GetAnimationCount();
    if (count == 0 || !name) return -1;
    const SpriteAnimation* a = animations.Get();
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(a[i].name.Get(), name) == 0) return static_cast<int32_t>(i);
    return -1;
}

const SpriteDirection* Sprite::GetAnimationDirection(int32_t animation, float angle) const {
    if (animation < 0 || static_cast<uint32_t>(animation) >= GetAnimationCount() || !animations) return nullptr;
    return animations.Get()[animation].GetDirection(angle);
}

const SpriteFrame* Sprite::GetAnimationFrame(int32_t animation, float angle, float time) const {
    const SpriteDirection* direction = GetAnimationDirection(animation, angle);
    const SpriteStep* step = direction ? direction->GetStep(time) : nullptr;
    if (!step || step->frame < 0 || static_cast<uint32_t>(step->frame) >= GetFrameCount()) return nullptr;
    return &frames.Get()[step->frame];
}
