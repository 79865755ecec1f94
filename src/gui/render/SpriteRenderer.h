// SpriteRenderer: the entry through which 2D game objects hand over sprite
// frames. No renderer object is made and its device side does not exist:
// submitting and flushing draw nothing.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "render/f3d/f3dColour.h"

struct TextureHeader;

// The four corners of a sprite quad, named so that no list order can turn
// a sprite over.
struct SpriteQuadCorners {
    Vector4 topLeft;
    Vector4 topRight;
    Vector4 bottomLeft;
    Vector4 bottomRight;
};

// One submitted quad as the renderer keeps it.
struct SpriteQuadRecord {
    SpriteQuadCorners    corners;
    f3dColour            colour{0u};
    const TextureHeader* texture = nullptr;
    uint16_t             x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class SpriteRenderer {
public:
    // A quad of the texture's texel rectangle; nothing without a renderer.
    static void SubmitQuad(SpriteRenderer* renderer, const SpriteQuadCorners& corners, f3dColour colour,
                           const TextureHeader* texture, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
    // Drops whatever is pending; nothing is drawn.
    static void Flush(SpriteRenderer* renderer, bool force);

    uint32_t GetPendingCount() const { return m_pending; }
    // The quad submitted last (kept until the next submission).
    const SpriteQuadRecord& GetLastQuad() const { return m_last; }

private:
    uint32_t         m_pending = 0;
    SpriteQuadRecord m_last;
};
