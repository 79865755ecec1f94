// Pixels of the uncompressed formats as four floats (red, green, blue,
// alpha) and back, for clears, format-converting copies and a backend that
// reads and writes surfaces. Unsigned normalised channels round to the
// nearest step; missing channels read as 0 (colour) and 1 (alpha).
#pragma once
#include <cstdint>

namespace platform::gpu {

// True for the colour formats these functions handle.
bool IsConvertibleColourFormat(uint32_t format);
bool IsDepthFormatCode(uint32_t format);
bool HasStencil(uint32_t format);

// Reads one pixel; false for a format not handled.
bool DecodePixel(uint32_t format, const uint8_t* pixel, float rgba[4]);
// Writes one pixel; false for a format not handled.
bool EncodePixel(uint32_t format, const float rgba[4], uint8_t* pixel);
// A packed 0xAARRGGBB colour as the pixel of the format (the bytes copied
// as they stand for A8R8G8B8 and X8R8G8B8).
bool EncodePackedColour(uint32_t format, uint32_t colour, uint8_t* pixel);
// Writes depth (clamped to [0, 1]) and/or stencil into a depth pixel.
bool EncodeDepthStencil(uint32_t format, bool writeDepth, float depth, bool writeStencil, uint32_t stencil,
                        uint8_t* pixel);
// Reads a depth pixel's depth in [0, 1] and its stencil (0 without).
bool DecodeDepthStencil(uint32_t format, const uint8_t* pixel, float* depth, uint32_t* stencil);

uint16_t FloatToHalf(float value);
float HalfToFloat(uint16_t half);

}  // namespace platform::gpu
