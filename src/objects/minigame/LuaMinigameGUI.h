// LuaMinigameGUI: a script's small immediate-mode drawing context on the
// GUI system's renderer. It owns a text style (eight custom colours, opaque
// white at first, and a border that no drawing reads); every call measures
// or draws straight into the renderer's batch, picking its colour by index:
// 0 to 7 the object's own colours, others the GUI colour table, with the
// call's alpha. Texts are localised symbols whose "%s" parameter is the
// call's number.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "gui/render/GUITextStyle.h"
#include "render/f3d/f3dColour.h"
#include "script/lua.h"

struct GUIQuad;

class LuaMinigameGUI {
public:
    static constexpr uint32_t kNoCharacterLimit = 0x7FFFFFFFu;
    // The number a text shows for "%s" when the script gives none: the
    // largest float.
    static constexpr float kDefaultTextValue = 3.4028235e38f;

    // The script functions gui.CreateMinigameGUI (an optional number, read
    // and not used; the new object, or nil when it cannot be made) and
    // gui.DestroyMinigameGUI (the object; its box then holds nothing).
    static int Create(lua_State* L);
    static int Destroy(lua_State* L);
    // The opener of the class "LuaMinigameGUI".
    static int luaopen(lua_State* L);

    // custom[index] = colour; false (nothing changed) for an index outside 0-7.
    bool SetCustomColour(int32_t index, f3dColour colour);
    void SetBorder(float x, float y);

    // The characters of the symbol's localised text with "%s" as 0.
    uint32_t CalcTextLength(const char* symbol) const;
    // The size of that text as the GUI text layout measures it: the
    // standard font when standardFont, wrapped at wrapWidth (0 or less: no
    // wrapping), scaled by the override when given.
    Vector4 CalcTextSize(const char* symbol, bool standardFont, float wrapWidth, const Vector4* scale) const;

    struct TextArgs {
        const char*    symbol = nullptr;
        int32_t        type = 0;  // 0 the standard font
        int32_t        colourIndex = 0;
        Vector4        boxMin, boxMax;
        int32_t        hAlign = 0;  // 0 left, 1 centred, 2 right; others 0
        int32_t        vAlign = 0;  // 0 to 3; others 0
        float          wrapWidth = 0.0f;
        float          alpha = 1.0f;
        const Vector4* scale = nullptr;
        float          value = kDefaultTextValue;  // "%s"
        uint32_t       maxCharacters = kNoCharacterLimit;
        int32_t        startOffset = -1;  // 0 or more: page from there
    };
    // Draws the text in the box. With a start offset of 0 or more, returns
    // true and sets *endOffset to the offset of the first character after
    // the lines drawn (the start offset when nothing was drawn); otherwise
    // false.
    bool DrawText(const TextArgs& args, uint32_t* endOffset) const;

    // An untextured quad over the rectangle a-b.
    void DrawPlainQuad(int32_t colourIndex, float alpha, const Vector4& a, const Vector4& b) const;
    // The region (untextured when null) over the rectangle a-b.
    void DrawQuad(const GUIQuad* region, int32_t colourIndex, float alpha, const Vector4& a, const Vector4& b) const;
    // The region (untextured when null) through four points, in the
    // renderer's corner order.
    void DrawPointQuad(const GUIQuad* region, int32_t colourIndex, float alpha, const Vector4 points[4]) const;
    // The part of the region over quadMin-quadMax that lies inside
    // clipMin-clipMax, with its texture coordinates cut to match; nothing
    // for a quad of (almost) zero width or height.
    void DrawClippedQuad(const GUIQuad& region, int32_t colourIndex, float alpha, const Vector4& clipMin,
                         const Vector4& clipMax, const Vector4& quadMin, const Vector4& quadMax) const;

    const GUITextStyle& GetStyle() const { return m_style; }

private:
    GUITextStyle m_style;
};
