// Packed 32-bit colour as the graphics device takes it: blue in the low
// byte, then green, red and alpha (alpha in bits 24-31). The float form holds
// red, green, blue and alpha, nominally in [0, 1].
#pragma once
#include <cstdint>

struct f3dColourF {
    float r, g, b, a;
};

struct f3dColour {
    uint32_t value;

    // Each channel is scaled by 255 and truncated toward zero; the bytes are
    // shifted into place and OR-ed without clamping or masking, so a channel
    // outside [0, 1] spills into its neighbours (2.0 red gives 0x01FE0000).
    // A NaN or infinite channel converts as 0x80000000 does.
    static f3dColour FromRGB(float red, float green, float blue);
    static f3dColour FromRGBA(float red, float green, float blue, float alpha);

    // Byte x 0.003921569 (the float nearest 1/255).
    float GetRed() const;
    f3dColourF ToColourF() const;
};

// The red, green and blue bytes of rgb with the alpha byte alpha x 255,
// formed in double and truncated toward zero (1.0 gives 255, 0.999 gives
// 254). Not clamped: callers pass [0, 1] (a product past 255 keeps its low
// byte). A NaN or infinite alpha gives alpha byte 0.
f3dColour PackColourAlpha(f3dColour rgb, float alpha);

static_assert(sizeof(f3dColour) == 4);
static_assert(sizeof(f3dColourF) == 16);
