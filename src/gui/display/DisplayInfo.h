// The description of the screen the game draws on: back-buffer size, aspect
// ratio, overscan factors and the GUI frame mode. One instance per process,
// made once from the device's back buffer; a later change of window size is
// not followed.
#pragma once
#include <cstdint>

#include "core/math/Matrix44.h"
#include "gui/display/ScreenRect.h"

class DisplayInfo {
public:
    static constexpr float kWideAspect = 1.7777778f;  // 16:9
    static constexpr float kWideHalf = 0.8888889f;
    static constexpr float kTitleSafe = 0.9f;

    // GUI frame modes.
    enum : int32_t { kGuiFrameTopLeft = 0, kGuiFrameUnit = 1, kGuiFrameCentred = 2, kGuiFrameWide = 3 };

    // Allocates the singleton (null when that fails) with the defaults, then
    // takes the size of the current device's back buffer, when there is one.
    static DisplayInfo* Create();
    static void Destroy();

    // The first argument is not used. The mode is stored unless the override
    // is 0 or more.
    void SetGuiFrameMode(int32_t unused, int32_t mode);

    // The GUI frame of the mode, and that frame grown by the overscan margins.
    ScreenRect* GetGuiFrame(ScreenRect* out) const;
    ScreenRect* GetGuiSafeFrame(ScreenRect* out) const;

    // An orthographic projection, row-vector convention (translation in row 3).
    static void BuildOrthoProjection(Matrix44* out, float width, float height, float nearZ, float farZ);

    int32_t pixelWidth = 640;
    int32_t pixelHeight = 480;
    float   width = 640.0f;
    float   height = 480.0f;
    float   aspect = 1.3333334f;
    float   safeArea = 0.9f;
    float   overscanX = 1.1111112f;
    float   overscanY = 1.1111112f;
    int32_t guiFrameMode = kGuiFrameTopLeft;
    int32_t guiFrameModeOverride = -1;  // nothing sets it
};

// The singleton; null before Create, after Destroy or when allocation failed.
DisplayInfo* GetDisplayInfo();
// The singleton, or a record holding the defaults when there is none.
const DisplayInfo& GetDisplayInfoOrDefaults();
