// The three effects of the shape and glyph drawing base, built from
// data/effects/drawshape_*.fxd by the effect writer at build time and
// compiled into the program: coloured primitives, glyphs from the font
// cache, glyphs from any texture.
#pragma once
#include <cstdint>

extern const uint8_t kDrawShapePrimEffect[];
extern const uint32_t kDrawShapePrimEffectSize;
extern const uint8_t kDrawShapeFontEffect[];
extern const uint32_t kDrawShapeFontEffectSize;
extern const uint8_t kDrawShapeGlyphEffect[];
extern const uint32_t kDrawShapeGlyphEffectSize;
