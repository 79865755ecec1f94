// GUI text: breaks UTF-16 text into lines that fit a width, aligns them in
// a box, switches to the highlight colour between [[highlight]] and
// [[/highlight]], shows inline icons for [[name]] markers, shows only the
// first n characters or one page of a longer text, shrinks text to fit,
// and measures text without drawing. Glyphs come from the authored font of
// a font-set entry, or from the renderer's custom font when it has one;
// everything drawn is recorded on the renderer.
//
// Boxes are (x0, y0) bottom-left and (x1, y1) top-right in GUI units, y
// upwards. A size is (sx, sy, ...); sy is the line height.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "core/str/fTextUtil.h"
#include "render/f3d/f3dColour.h"

class fWString;
class GUIFontSet;
class GUIRenderer;
class GUITextStyle;
class TextParameters;
class FontAuthoredView;
struct frFontHeader;

namespace GUIText {

// Limits of one Draw: lines, segments; the copy buffer of DrawString; a
// custom-font run (characters, without the terminator).
constexpr uint32_t kMaxLines = 40;
constexpr uint32_t kMaxSegments = 80;
constexpr uint32_t kStringBuffer = 4096;
constexpr uint32_t kMaxRun = 99;
// The smallest sx shrinking to fit gives.
constexpr float kMinShrunkWidth = 0.018f;

// Markers a piece of text may end at.
enum Marker : int32_t { kNoMarker = -1, kHighlightOn = 0, kHighlightOff = 1 };

// One piece of a line from text on: the characters (icons count one) and
// width that belong to the current line, whether the line ended there, the
// marker that ended the piece. maxWidth 0 means no limit. Returns where the
// next piece starts.
struct Piece {
    uint32_t count = 0;
    float    width = 0.0f;
    bool     lineEnded = false;
    int32_t  marker = kNoMarker;
};
const fWChar* NextLine(const fWChar* text, const FontAuthoredView& font, const Vector4& size, float maxWidth,
                       Piece* piece, bool breakAnywhere, const frFontHeader* customFont);

// The widest line and lines x sy of the text with the entry's size (the
// override, when given and the entry's size is not in pixels); an empty
// text gives (0, sy).
Vector4 Measure(const GUIFontSet* fonts, const fWChar* text, uint32_t entry, float maxWidth,
                const Vector4* sizeOverride, bool breakAnywhere, const frFontHeader* customFont);
// The localised text of a symbol measured with the GUI system's fonts:
// entry 0 for the standard font, else 1; breaking anywhere exactly when
// the system renderer has a custom font.
Vector4 MeasureSymbol(const char* symbol, bool standardFont, float maxWidth, const Vector4* sizeOverride,
                      TextParameters* parameters);

struct DrawArgs {
    uint32_t       entry = 0;
    Vector4        p0, p1;  // the box
    f3dColour      colour{0xFFFFFFFFu};
    int32_t        hAlign = 0;  // 0 left, 1 centre, 2 right
    int32_t        vAlign = 0;  // 0 top, 1 and 3 centred, 2 bottom
    float          maxWidth = 0.0f;
    const Vector4* sizeOverride = nullptr;
    bool           shrinkToFit = false;
    bool           breakAnywhere = false;
    f3dColour      highlight{0xFFFFFFFFu};
    uint32_t       maxCharacters = 0xFFFFFFFFu;  // the typewriter count
    // In: the units of text to skip; out: the offset of the first line not
    // drawn (or the end of the text). Only the lines the box holds are drawn.
    uint32_t*      pageOffset = nullptr;
};
// Lays the text out and records it; the number of lines laid out.
int32_t Draw(GUIRenderer* renderer, const fWChar* text, const DrawArgs& args);
// Draw of at most kStringBuffer - 1 units of the string.
int32_t DrawString(GUIRenderer* renderer, const fWString& text, const DrawArgs& args);
// The symbol's localised text on the GUI system's renderer in the colour
// of the index (the style's own colours below 8, else the GUI colour
// table) with its alpha replaced, entry 0 for the standard font, else 1;
// no shrinking, no breaking anywhere, the GUI highlight colour.
int32_t DrawSymbol(const GUITextStyle* style, const char* symbol, bool standardFont, int32_t colourIndex,
                   const Vector4& p0, const Vector4& p1, int32_t hAlign, int32_t vAlign, float maxWidth, float alpha,
                   const Vector4* sizeOverride, TextParameters* parameters, uint32_t maxCharacters,
                   uint32_t* pageOffset);

// The glyphs of a segment of count characters from text as glyph commands
// of the font's texture (accents above and below), then its icons. The pen
// lies on the segment's bottom edge; extent is (width, sy).
void DrawAuthoredGlyphs(GUIRenderer* renderer, const fWChar* text, uint32_t count, f3dColour colour,
                        const Vector4& pen, const Vector4& extent, const FontAuthoredView& font,
                        const Vector4& size);
// An inline icon at the pen, sy high, white with the colour's alpha; the
// pen moves past it. Icons without texture are not drawn.
void DrawIcon(GUIRenderer* renderer, uint32_t icon, f3dColour colour, Vector4* pen, float sy);
// A segment in the custom font: runs of characters between icons.
void DrawCustomSegment(GUIRenderer* renderer, const fWChar* text, uint32_t count, f3dColour colour, Vector4* pen,
                       float sy, const frFontHeader* font);
// One run of at most kMaxRun characters in the custom font; the pen moves
// past it.
void DrawCustomRun(GUIRenderer* renderer, const fWChar* run, uint32_t length, f3dColour colour, Vector4* pen,
                   float sy, const frFontHeader* font);

// The markup at text: an icon ([[name]]) or a highlight marker; the units
// it spans (0 when text holds no markup there).
struct Markup {
    uint32_t length = 0;
    int32_t  icon = -1;
    int32_t  marker = kNoMarker;
};
Markup ReadMarkup(const fWChar* text);

}  // namespace GUIText
