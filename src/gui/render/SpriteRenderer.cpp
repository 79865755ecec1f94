/*
 * Records submissions without drawing: each one counts a pending quad and replaces the kept
 * record, and Flush zeroes the count; a null renderer is ignored.
 */
#include "gui/render/SpriteRenderer.h"

void SpriteRenderer::SubmitQuad(SpriteRenderer* renderer, const SpriteQuadCorners& corners, f3dColour colour,
                                const TextureHeader* texture, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    if (!renderer) return;
    ++renderer->m_pending;
    renderer->m_last = SpriteQuadRecord{corners, colour, texture, x0, y0, x1, y1};
}

void SpriteRenderer::Flush(SpriteRenderer* renderer, bool) {
    if (renderer) renderer->m_pending = 0;
}
