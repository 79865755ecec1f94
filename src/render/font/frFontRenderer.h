// frFontRenderer: the font module's renderer on the shape and glyph drawing
// base; it measures and draws with the font resource it holds, and hands
// out the glyph cache texture.
#pragma once
#include <cstdint>

#include "render/f3dx/f3dxFontRenderer.h"

struct frFontHeader;

class frFontRenderer : public f3dxFontRenderer {
public:
    frFontRenderer(f3dxEffectPool* pool, uint32_t size0, uint32_t size1) : f3dxFontRenderer(pool, size0, size1) {}

    f3dTexture* GetTexture() override;
    int32_t Measure(float size, const fString* text, frFontRun* run) override;
    int32_t DrawOriented(float size, float xScale, const fString* text, const frFontStreams& streams,
                         const float orientation[4][4], const float origin[4], uint32_t colour,
                         frFontRun* run) override;
    int32_t Draw(float size, float xScale, const fString* text, const frFontStreams& streams, const float pen[2],
                 uint32_t colour, frFontRun* run) override;

    // The font resource's header (the resource system keeps it).
    void SetFont(frFontHeader* font) { m_font = font; }
    frFontHeader* GetFont() const { return m_font; }

private:
    frFontHeader* m_font = nullptr;
};
