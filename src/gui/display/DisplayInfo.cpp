/*
 * Keeps the process's single display record and answers frame queries from it. Create allocates it
 * from MemAlloc with the defaults and copies the back buffer's size when a device and surface
 * exist; Destroy runs the destructor and frees it. The frame and the overscan-grown safe frame
 * follow guiFrameMode, aspect, safeArea and the overscan factors. GetDisplayInfoOrDefaults lets
 * callers use the defaults before Create or after Destroy.
 */
#include "gui/display/DisplayInfo.h"

#include <new>

#include "core/mem/fMemory.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dTexture.h"

namespace {

DisplayInfo* g_displayInfo = nullptr;
// Default-constructed, so it holds the initial values: 640 × 480, aspect 1.3333 and top-left frame
// mode.
const DisplayInfo g_defaults;

// Half the part of 1 / (s x overscan) beyond 1: the margin that brings a
// title-safe area of s back to the whole screen.
float OverscanMargin(float s, float overscan) { return ((1.0f - s * overscan) / (s * overscan)) / 2.0f; }

// The surface is held with AddRef across the reads and released afterwards, and the pixel sizes
// are the float sizes truncated. With no device or surface, the defaults stay.
void ReadBackBuffer(DisplayInfo* info) {
    f3dDevice* device = f3dDevice::GetCurrent();
    f3dSurface* surface = device ? device->GetBackBufferSurface() : nullptr;
    if (!surface) return;
    surface->AddRef();
    info->width = surface->GetWidth();
    info->height = surface->GetHeight();
    surface->Release();
    info->pixelWidth = static_cast<int32_t>(info->width);
    info->pixelHeight = static_cast<int32_t>(info->height);
    info->aspect = info->width / info->height;
}

}  // namespace

DisplayInfo* GetDisplayInfo() { return g_displayInfo; }

const DisplayInfo& GetDisplayInfoOrDefaults() { return g_displayInfo ? *g_displayInfo : g_defaults; }

DisplayInfo* DisplayInfo::Create() {
    void* block = MemAlloc(sizeof(DisplayInfo));
    g_displayInfo = block ? new (block) DisplayInfo : nullptr;
    if (g_displayInfo) ReadBackBuffer(g_displayInfo);
    return g_displayInfo;
}

void DisplayInfo::Destroy() {
    if (!g_displayInfo) return;
    g_displayInfo->~DisplayInfo();
    MemFree(g_displayInfo);
    g_displayInfo = nullptr;
}

void DisplayInfo::SetGuiFrameMode(int32_t, int32_t mode) {
    if (guiFrameModeOverride < 0) guiFrameMode = mode;
}

// Any mode value not listed falls to the centred frame, whose width follows the display's aspect;
// the wide frame's ±0.8889 is 16:9 halved.
ScreenRect* DisplayInfo::GetGuiFrame(ScreenRect* out) const {
    switch (guiFrameMode) {
        case kGuiFrameTopLeft:
            out->min = Vector4(0.0f, -1.0f, 0.0f, 0.0f);
            out->max = Vector4(1.0f, 0.0f, 0.0f, 0.0f);
            break;
        case kGuiFrameUnit:
            out->min = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
            out->max = Vector4(1.0f, 1.0f, 0.0f, 0.0f);
            break;
        case kGuiFrameWide:
            out->min = Vector4(-kWideHalf, 0.0f, 0.0f, 0.0f);
            out->max = Vector4(kWideHalf, 1.0f, 0.0f, 0.0f);
            break;
        default:
            out->min = Vector4(-aspect / 2.0f, 0.0f, 0.0f, 0.0f);
            out->max = Vector4(aspect / 2.0f, 1.0f, 0.0f, 0.0f);
            break;
    }
    return out;
}

ScreenRect* DisplayInfo::GetGuiSafeFrame(ScreenRect* out) const {
    // The defaults give s × overscan = 0.9 × 1.1111 = 1, so both margins are 0 and the safe frame
    // equals the frame. An overscan of 1 would give (1 - 0.9) / 0.9 / 2 = 0.0556.
    const float mx = OverscanMargin(safeArea, overscanX);
    const float my = OverscanMargin(safeArea, overscanY);
    switch (guiFrameMode) {
        case kGuiFrameTopLeft:
            out->min = Vector4(-mx, -1.0f - my, 0.0f, 0.0f);
            out->max = Vector4(1.0f + mx, my, 0.0f, 0.0f);
            break;
        case kGuiFrameUnit:
            out->min = Vector4(-mx, -my, 0.0f, 0.0f);
            out->max = Vector4(1.0f + mx, 1.0f + my, 0.0f, 0.0f);
            break;
        case kGuiFrameWide: {
            // A 16:9 frame: on a narrower screen it keeps its width and grows
            // vertically; on a wider one it takes the screen's width.
            const float wx = OverscanMargin(kTitleSafe, overscanX);
            float wy = OverscanMargin(kTitleSafe, overscanY);
            float w = aspect;
            if (aspect < kWideAspect) {
                // On 4:3 with a zero base margin, 1.7778 / 1.3333 = 1.3333, so wy = 0.3333 / 2 =
                // 0.1667 and the frame spans x ±0.8889 and y -0.1667 to 1.1667.
                wy = (kWideAspect / aspect - 1.0f) / 2.0f + (kWideAspect / aspect) * wy;
                w = kWideAspect;
            } else if (aspect == kWideAspect) {
                w = kWideAspect;
            }
            out->min = Vector4(-(0.5f + wx) * w, -wy, 0.0f, 0.0f);
            out->max = Vector4((0.5f + wx) * w, 1.0f + wy, 0.0f, 0.0f);
            break;
        }
        default:
            out->min = Vector4(-(0.5f + mx) * aspect, -my, 0.0f, 0.0f);
            out->max = Vector4((0.5f + mx) * aspect, 1.0f + my, 0.0f, 0.0f);
            break;
    }
    return out;
}

// z' = farZ (z - nearZ) / (farZ - nearZ), which is 0 at nearZ and, with farZ 1, reaches 1 at farZ.
// ±width/2 and ±height/2 map to ±1, with no offset.
void DisplayInfo::BuildOrthoProjection(Matrix44* out, float width, float height, float nearZ, float farZ) {
    for (Vector4& row : out->row) row = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    out->row[0].x = 2.0f / width;
    out->row[1].y = 2.0f / height;
    out->row[2].z = farZ / (farZ - nearZ);
    out->row[3].z = -nearZ * farZ / (farZ - nearZ);
    out->row[3].w = 1.0f;
}
