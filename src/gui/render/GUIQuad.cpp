/*
 * Builds GUIQuad values from a whole texture or from a texel rectangle of one, turning texel
 * corners into UVs whose v counts up from the texture's bottom edge.
 */
#include "gui/render/GUIQuad.h"

#include <cstdlib>

#include "render/res/Texture.h"

namespace {
// Distance between two texel coordinates, taken in 64 bits so the subtraction cannot overflow; 10
// and 2 give 8.
uint16_t Span(int32_t a, int32_t b) { return static_cast<uint16_t>(std::llabs(int64_t(b) - int64_t(a))); }
}  // namespace

GUIQuad GUIQuad::FromTexture(const TextureHeader* texture) {
    GUIQuad q;
    q.texture = texture;
    // Without a texture the quad keeps its default UVs and a 0 by 0 size.
    if (texture) {
        q.width = texture->width;
        q.height = texture->height;
    }
    return q;
}

GUIQuad GUIQuad::FromTextureRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const TextureHeader* texture,
                                 int32_t widthOverride, int32_t heightOverride) {
    GUIQuad q;
    q.width = Span(x0, x1);
    q.height = Span(y0, y1);
    q.texture = texture;
    q.SetTexelRect(x0, y0, x1, y1, widthOverride, heightOverride);
    return q;
}

void GUIQuad::SetTexelRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t widthOverride,
                           int32_t heightOverride) {
    // Without a texture the divisors are 1, so the UVs are the raw texel numbers unless an
    // override gives a size.
    float w = texture ? float(texture->width) : 1.0f;
    float h = texture ? float(texture->height) : 1.0f;
    if (widthOverride > 0) w = float(widthOverride);
    if (heightOverride > 0) h = float(heightOverride);
    // Example: a 256 by 128 texture and the rectangle (0, 0)-(64, 32) give uv0 (0, 1) and uv1
    // (0.25, 0.75).
    uv0 = Vector4(float(x0) / w, (h - float(y0)) / h, 0.0f, 0.0f);
    uv1 = Vector4(float(x1) / w, (h - float(y1)) / h, 0.0f, 0.0f);
}
