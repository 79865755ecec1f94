// GUITextStyle: the colours and border of one script GUI object, and the
// quad operations those objects draw with on the GUI system's renderer.
// Colour indices below 8 pick the style's own colours, others the GUI
// colour table; the caller's alpha replaces the colour's.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "render/f3d/f3dColour.h"

struct GUIQuad;

class GUITextStyle {
public:
    static constexpr uint32_t kCustomColourCount = 8;

    GUITextStyle();
    ~GUITextStyle();

    // The colour of an index with its alpha replaced by alpha * 255
    // truncated; an index outside 0 to 41 takes white (entry 34).
    f3dColour ResolveColour(int32_t colourIndex, float alpha) const;

    void DrawQuad(const Vector4& p0, const Vector4& p1, const GUIQuad* quad, int32_t colourIndex, float alpha) const;
    void DrawPlainQuad(const Vector4& p0, const Vector4& p1, int32_t colourIndex, float alpha) const;
    void DrawCornerQuad(const Vector4 corners[4], const GUIQuad* quad, int32_t colourIndex, float alpha) const;

    static uint32_t GetLiveCount() { return s_live; }

    f3dColour colours[kCustomColourCount];
    float     borderX = 0.0f;
    float     borderY = 0.0f;
    uint32_t  reserved[2] = {0, 0};

private:
    static inline uint32_t s_live = 0;
};
