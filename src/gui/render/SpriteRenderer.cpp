#include "gui/render/SpriteRenderer.h"

void SpriteRenderer::SubmitQuad(SpriteRenderer* renderer, const SpriteQuadCorners&, f3dColour, const TextureHeader*,
                                uint16_t, uint16_t, uint16_t, uint16_t) {
    if (renderer) ++renderer->m_pending;
}

void SpriteRenderer::Flush(SpriteRenderer* renderer, bool) {
    if (renderer) renderer->m_pending = 0;
}
