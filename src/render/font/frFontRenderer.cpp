/*
 * Forwards every call to the font module, with the held font header as the font. Measuring and
 * plain drawing take narrow text, and oriented drawing places the glyphs along the orientation's
 * rows. The texture it hands out is the module's one glyph cache, the same for every renderer.
 */
#include "render/font/frFontRenderer.h"

#include "render/font/frFont.h"

f3dTexture* frFontRenderer::GetTexture() { return frFont::GetCacheTexture(); }

int32_t frFontRenderer::Measure(float size, const fString* text, frFontRun* run) {
    return frFont::MeasureTextNarrow(m_font, size, text, run);
}

int32_t frFontRenderer::DrawOriented(float size, float xScale, const fString* text, const frFontStreams& streams,
                                     const float orientation[4][4], const float origin[4], uint32_t colour,
                                     frFontRun* run) {
    return frFont::DrawTextOriented(m_font, size, xScale, text, streams, orientation, origin, colour, run);
}

int32_t frFontRenderer::Draw(float size, float xScale, const fString* text, const frFontStreams& streams,
                             const float pen[2], uint32_t colour, frFontRun* run) {
    return frFont::DrawTextNarrow(m_font, size, xScale, text, streams, pen, colour, run);
}
