/*
 * Carries out a minigame GUI's drawing calls on its owned text style. The colour and border
 * setters write the style, text calls pass a localised symbol and one number for "%s" to the GUI
 * text layout, and quad calls go to the style's quad drawers. Nothing is buffered between calls.
 */
#include "objects/minigame/LuaMinigameGUI.h"

#include <cmath>

#include "core/math/fGeometry.h"
#include "gui/render/GUIQuad.h"
#include "gui/text/GUIText.h"
#include "gui/text/LocalisedText.h"
#include "gui/text/TextParameters.h"

bool LuaMinigameGUI::SetCustomColour(int32_t index, f3dColour colour) {
    // Both ends are checked, so a negative index is refused as well as one at or past
    // kCustomColourCount.
    if (index < 0 || index >= int32_t(GUITextStyle::kCustomColourCount)) return false;
    m_style.colours[index] = colour;
    return true;
}

void LuaMinigameGUI::SetBorder(float x, float y) {
    m_style.borderX = x;
    m_style.borderY = y;
}

uint32_t LuaMinigameGUI::CalcTextLength(const char* symbol) const {
    // The "%s" number is 0 here, so the length counts the text as it would show a zero.
    NumberTextParameters zero(0.0f);
    uint32_t length = 0;
    GetTextLength(&length, symbol, &zero);
    return length;
}

Vector4 LuaMinigameGUI::CalcTextSize(const char* symbol, bool standardFont, float wrapWidth,
                                     const Vector4* scale) const {
    NumberTextParameters zero(0.0f);
    return GUIText::MeasureSymbol(symbol, standardFont, wrapWidth, scale, &zero);
}

bool LuaMinigameGUI::DrawText(const TextArgs& a, uint32_t* endOffset) const {
    NumberTextParameters value(a.value);
    // An alignment out of range falls back to 0: hAlign 5 draws left-aligned.
    const int32_t hAlign = a.hAlign >= 0 && a.hAlign <= 2 ? a.hAlign : 0;
    const int32_t vAlign = a.vAlign >= 0 && a.vAlign <= 3 ? a.vAlign : 0;
    // A null offset pointer tells DrawSymbol not to page; otherwise it moves `offset` forward past
    // what it drew.
    const bool paged = a.startOffset >= 0;
    uint32_t offset = paged ? uint32_t(a.startOffset) : 0u;
    GUIText::DrawSymbol(&m_style, a.symbol, a.type == 0, a.colourIndex, a.boxMin, a.boxMax, hAlign, vAlign,
                        a.wrapWidth, a.alpha, a.scale, &value, a.maxCharacters, paged ? &offset : nullptr);
    if (paged && endOffset) *endOffset = offset;
    return paged;
}

void LuaMinigameGUI::DrawPlainQuad(int32_t colourIndex, float alpha, const Vector4& a, const Vector4& b) const {
    m_style.DrawPlainQuad(a, b, colourIndex, alpha);
}

void LuaMinigameGUI::DrawQuad(const GUIQuad* region, int32_t colourIndex, float alpha, const Vector4& a,
                              const Vector4& b) const {
    m_style.DrawQuad(a, b, region, colourIndex, alpha);
}

void LuaMinigameGUI::DrawPointQuad(const GUIQuad* region, int32_t colourIndex, float alpha,
                                   const Vector4 points[4]) const {
    m_style.DrawCornerQuad(points, region, colourIndex, alpha);
}

void LuaMinigameGUI::DrawClippedQuad(const GUIQuad& region, int32_t colourIndex, float alpha, const Vector4& clipMin,
                                     const Vector4& clipMax, const Vector4& quadMin, const Vector4& quadMax) const {
    const Vector4& A = quadMin;
    const Vector4& B = quadMax;
    const Rect2 clip{clipMin.x, clipMin.y, clipMax.x, clipMax.y};
    const Vector4 a = Rect2ClampPoint(clip, A);
    const Vector4 b = Rect2ClampPoint(clip, B);
    // The test runs before the divisions below, so a quad with almost no width or height is never
    // divided by.
    if (std::fabs(B.x - A.x) < 0.00001f || std::fabs(B.y - A.y) < 0.00001f) return;
    // Texture units per unit of position. Quad x 0 to 100, uv x 0 to 1, clip x 25 to 75: fx =
    // 0.01, and the cut uv runs from 0.25 to 0.75.
    const float fx = (region.uv1.x - region.uv0.x) / (B.x - A.x);
    const float fy = (region.uv1.y - region.uv0.y) / (B.y - A.y);
    GUIQuad cut = region;
    cut.uv0 = Vector4(region.uv0.x + (a.x - A.x) * fx, region.uv0.y + (a.y - A.y) * fy, 0.0f, 0.0f);
    cut.uv1 = Vector4(region.uv0.x + (b.x - A.x) * fx, region.uv0.y + (b.y - A.y) * fy, 0.0f, 0.0f);
    m_style.DrawQuad(a, b, &cut, colourIndex, alpha);
}
