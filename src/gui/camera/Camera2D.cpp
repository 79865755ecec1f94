/*
 * Keeps the four-slot camera table and computes each camera's visible world rectangle and view
 * matrix. Create builds a camera in MemAlloc memory and puts it in its slot, replacing any pointer
 * already there. GetViewMatrix uses the screen extent of the split cell and the unrotated visible
 * area, and applies the rotation last.
 */
#include "gui/camera/Camera2D.h"

#include <cmath>
#include <new>

#include "core/mem/fMemory.h"
#include "gui/display/SplitScreen.h"

namespace {

Camera2D* g_table[Camera2D::kTableSize] = {};

}  // namespace

Camera2D* Camera2D::Create(int32_t playerIndex) {
    if (playerIndex < 0 || playerIndex >= kTableSize) return nullptr;
    void* block = MemAlloc(sizeof(Camera2D));
    if (!block) return nullptr;
    Camera2D* camera = new (block) Camera2D(playerIndex);
    g_table[playerIndex] = camera;
    return camera;
}

void Camera2D::Destroy(Camera2D* camera) {
    if (!camera) return;
    camera->~Camera2D();
    MemFree(camera);
}

Camera2D::~Camera2D() {
    // The slot is cleared only while it still points at this camera, so destroying a camera that
    // was replaced leaves the newer one in place.
    if (g_table[playerIndex] == this) g_table[playerIndex] = nullptr;
}

Camera2D* Camera2D::Get(int32_t playerIndex) {
    if (playerIndex < 0 || playerIndex >= kTableSize) return nullptr;
    return g_table[playerIndex];
}

void Camera2D::Reset() {
    position = Vector4(0.0f, 0.5f, 0.0f, 0.0f);
    zoom = 1.0f;
    angle = 0.0f;
}

float Camera2D::GetEffectiveZoom() const {
    // zoom != zoom is true only for NaN.
    if (zoom != zoom) return 1.0f;
    return zoom < kMinZoom ? kMinZoom : (zoom > kMaxZoom ? kMaxZoom : zoom);
}

ScreenRect* Camera2D::GetVisibleArea(ScreenRect* out, int32_t splitMode, uint32_t playerCount, uint32_t index,
                                     bool includeRotation) const {
    ScreenRect extent;
    GetScreenExtent(&extent, splitMode, playerCount, index);
    // aspect is the split cell's width over its height. For a 1280x720 cell with zoom 2, h is 2
    // and w is about 3.56.
    const float aspect = (extent.max.x - extent.min.x) / (extent.max.y - extent.min.y);
    const float z = GetEffectiveZoom();
    float h = z;
    float w = aspect * z;
    // The area is widened to the bounding box of the rotated rectangle. At an angle of pi/2 this
    // swaps w and h.
    if (includeRotation && angle != 0.0f) {
        const float c = std::fabs(std::cos(angle)), s = std::fabs(std::sin(angle));
        const float rotatedH = c * h + s * w;
        const float rotatedW = s * h + c * w;
        h = rotatedH;
        w = rotatedW;
    }
    out->min = Vector4(position.x - w / 2.0f, position.y - h / 2.0f, 0.0f, 0.0f);
    out->max = Vector4(position.x + w / 2.0f, position.y + h / 2.0f, 0.0f, 0.0f);
    return out;
}

Matrix44* Camera2D::GetViewMatrix(Matrix44* out, int32_t splitMode, uint32_t playerCount, uint32_t index) const {
    ScreenRect extent, area;
    GetScreenExtent(&extent, splitMode, playerCount, index);
    GetVisibleArea(&area, splitMode, playerCount, index, false);
    const float height = extent.max.y - extent.min.y;
    const float z = GetEffectiveZoom();
    const float scale = 1.0f / z;

    Matrix44 m = Matrix44::Identity();
    m.row[0].x = scale;
    m.row[1].y = scale;
    // The translation maps the area's minimum corner, divided by z, onto the cell's minimum
    // corner. The y term also shifts by (1 - scale) * height / 2.
    m.row[3].x = extent.min.x - area.min.x / z;
    m.row[3].y = extent.min.y - area.min.y / z - (1.0f - scale) * height / 2.0f;
    if (angle != 0.0f) {
        const float c = std::cos(angle), s = std::sin(angle);
        Matrix44 rotation = Matrix44::Identity();
        rotation.row[0] = Vector4(c, s, 0.0f, 0.0f);
        rotation.row[1] = Vector4(-s, c, 0.0f, 0.0f);
        // Every row is transformed by the rotation, the translation row included.
        for (Vector4& row : m.row) row = TransformVector4(row, rotation);
    }
    *out = m;
    return out;
}
