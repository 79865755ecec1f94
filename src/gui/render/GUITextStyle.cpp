/*
 * Holds a style's eight colours and draws quads through the GUI system renderer, each tinted with
 * a colour resolved from an index and an alpha. Every draw call does nothing when no system
 * renderer exists. A static count tracks live styles: each constructor adds one and each
 * destructor removes one.
 */
#include "gui/render/GUITextStyle.h"

#include "gui/render/GUIColourTable.h"
#include "gui/render/GUIRenderer.h"

GUITextStyle::GUITextStyle() {
    // Each custom colour starts with all bits set.
    for (f3dColour& c : colours) c = f3dColour{0xFFFFFFFFu};
    ++s_live;
}

GUITextStyle::~GUITextStyle() { --s_live; }

f3dColour GUITextStyle::ResolveColour(int32_t colourIndex, float alpha) const {
    // Indices 0 to 7 read the style's own colours; any other index, negative ones included, goes
    // to GetGUIColour.
    const f3dColour base = colourIndex >= 0 && colourIndex < int32_t(kCustomColourCount) ? colours[colourIndex]
                                                                                         : GetGUIColour(colourIndex);
    // The alpha byte as the colour conversion makes it.
    const uint32_t a = f3dColour::FromRGBA(0.0f, 0.0f, 0.0f, alpha).value & 0xFF000000u;
    return f3dColour{(base.value & 0x00FFFFFFu) | a};
}

void GUITextStyle::DrawQuad(const Vector4& p0, const Vector4& p1, const GUIQuad* quad, int32_t colourIndex,
                            float alpha) const {
    if (GUIRenderer* r = GUIRenderer::GetSystemRenderer()) r->SubmitQuad(p0, p1, ResolveColour(colourIndex, alpha), quad);
}

void GUITextStyle::DrawPlainQuad(const Vector4& p0, const Vector4& p1, int32_t colourIndex, float alpha) const {
    if (GUIRenderer* r = GUIRenderer::GetSystemRenderer())
        r->SubmitQuad(p0, p1, ResolveColour(colourIndex, alpha), nullptr);
}

void GUITextStyle::DrawCornerQuad(const Vector4 corners[4], const GUIQuad* quad, int32_t colourIndex,
                                  float alpha) const {
    if (GUIRenderer* r = GUIRenderer::GetSystemRenderer())
        r->SubmitCornerQuad(corners, quad, ResolveColour(colourIndex, alpha));
}
