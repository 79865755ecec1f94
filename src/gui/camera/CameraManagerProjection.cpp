// The camera manager's conversions between world points and screen units.
#include <cmath>

#include "core/math/fFastMath.h"
#include "gui/camera/CameraManager.h"
#include "gui/display/GuiLayout.h"
#include "gui/display/SplitScreen.h"

namespace {

// A point whose forward distance is under this magnitude is treated as just in front. Points
// further behind keep a negative depth, which flips their screen offsets.
constexpr float kMinDepth = 0.001f;
constexpr float kFourByThree = 1.3333334f;
constexpr float kFourByThreeHeight = 0.75f;

float RectWidth(const ScreenRect& r) { return r.max.x - r.min.x; }
float RectHeight(const ScreenRect& r) { return r.max.y - r.min.y; }

}  // namespace

// Divides the right and up offsets by the view's half extents at the point's depth, so the frustum
// edges land at x = ±width/2 and at y = 0 or height.
void CameraManager::ProjectToScreen(Vector4* out, const Vector4& point, float width, float height) const {
    const float aspect = width / height;
    Vector4 d = point - position;
    d.w = 0.0f;
    float depth = Dot3(orientation.row[2], d);
    if (std::fabs(depth) < kMinDepth) depth = kMinDepth;
    // Screens wider than 4:3 keep the vertical extent of a 4:3 view.
    const float k = aspect <= kFourByThree ? 1.0f : kFourByThreeHeight * aspect;
    // Example at 16:9 with a horizontal field: k = 0.75 × 1.7778 = 1.3333 and sy = sx / 1.7778 =
    // 0.75 tan(f/2) depth, which is the sy that 4:3 gets with k = 1.
    const float s = std::tan(fieldOfView / 2.0f) * k * depth;
    const float sx = fovIsVertical ? s * aspect : s;
    const float sy = fovIsVertical ? s : s / aspect;
    out->x = (Dot3(orientation.row[0], d) / sx) * width / 2.0f;
    out->y = (Dot3(orientation.row[1], d) / sy + 1.0f) * height / 2.0f;
    out->z = height - out->y;
    out->w = 0.0f;
}

void CameraManager::WorldToScreen(Vector4* out, const Vector4& point, int32_t splitMode, uint32_t playerCount,
                                  uint32_t index) const {
    ScreenRect extent;
    GetScreenExtent(&extent, splitMode, playerCount, index);
    ProjectToScreen(out, point, RectWidth(extent), RectHeight(extent));
}

void CameraManager::WorldToScreenNonSplit(Vector4* out, const Vector4& point) const {
    ScreenRect frame;
    GetGuiCellFrame(&frame);
    ProjectToScreen(out, point, RectWidth(frame), RectHeight(frame));
}

void CameraManager::ScreenToWorldNonSplit(Matrix44* out, const Vector4& screenPoint, float depthDivisor) const {
    ScreenRect frame;
    GetGuiCellFrame(&frame);
    const float width = RectWidth(frame), height = RectHeight(frame);
    const float f = fieldOfView;
    float yaw, pitch;
    // The field spans the axis it names, and the other axis's field is scaled by the frame's
    // aspect; for example, a vertical field of 1 on a 1.3333 × 1 frame gives a horizontal field of
    // 1.3333.
    if (fovIsVertical) {
        yaw = (f / height * width) * screenPoint.x / 2.0f;
        pitch = f * (0.5f - screenPoint.y) / 2.0f;
    } else {
        yaw = f * screenPoint.x / 2.0f;
        pitch = (f / width * height) * (0.5f - screenPoint.y) / 2.0f;
    }
    const Vector4 right = orientation.row[0], up = orientation.row[1], forward = orientation.row[2];

    float ca;
    const float sa = FastSinCos(yaw, &ca);
    // Yaw turns right and forward about up; pitch then turns forward and up about the new right
    // row.
    const Vector4 right1 = right * ca - forward * sa;
    const Vector4 forward1 = forward * ca + right * sa;

    float cb;
    const float sb = FastSinCos(pitch, &cb);
    const Vector4 up1 = forward1 * sb + up * cb;
    const Vector4 forward2 = forward1 * cb - up * sb;

    const float dist = nearDistance / depthDivisor;
    Vector4 unit = Normalise3(forward2);
    // A zero-length forward row normalises to non-finite values, so the point goes along +z
    // instead, at the same distance nearDistance / depthDivisor.
    if (!std::isfinite(unit.x) || !std::isfinite(unit.y) || !std::isfinite(unit.z)) unit = Vector4(0.0f, 0.0f, 1.0f);

    out->row[0] = Vector4(right1.x, right1.y, right1.z, 0.0f);
    out->row[1] = Vector4(up1.x, up1.y, up1.z, 0.0f);
    out->row[2] = Vector4(forward2.x, forward2.y, forward2.z, 0.0f);
    const Vector4 at = position + unit * dist;
    out->row[3] = Vector4(at.x, at.y, at.z, 1.0f);
}
