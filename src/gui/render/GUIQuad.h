// GUIQuad: the textured region a GUI quad shows, a value type. Its v
// coordinates count from the bottom of the texture (v = (H - texel row) /
// H); the renderer turns them into texture coordinates with 1 - v.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"

struct TextureHeader;

struct alignas(16) GUIQuad {
    Vector4 uv0{0.0f, 1.0f, 0.0f, 0.0f};  // (U0, V0, 0, 0)
    Vector4 uv1{1.0f, 0.0f, 0.0f, 0.0f};  // (U1, V1, 0, 0)
    const TextureHeader* texture = nullptr;
    uint16_t width = 0;   // texels of the region shown
    uint16_t height = 0;

    // Default UVs (a whole texture upright) and the texture's size (0 by 0
    // without a texture).
    static GUIQuad FromTexture(const TextureHeader* texture);
    // The texel rectangle (x0, y0)-(x1, y1) of the texture; an override
    // above 0 replaces the texture's width or height in the UVs.
    static GUIQuad FromTextureRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const TextureHeader* texture,
                                   int32_t widthOverride = 0, int32_t heightOverride = 0);
    // The TextureRegion resource of that name in the game resource scope:
    // when it is loaded, dest becomes the region's texel rectangle of its
    // texture with its overrides; otherwise dest is left unchanged. False
    // when dest was left.
    static bool FromTextureRegion(GUIQuad& dest, const char* name);
    // The UVs of the texel rectangle over the quad's texture (1 by 1
    // without one), with the same overrides.
    void SetTexelRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t widthOverride = 0,
                      int32_t heightOverride = 0);
};
