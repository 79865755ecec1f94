#include "core/math/f3dColour.h"
#include <emmintrin.h>
#include <xmmintrin.h>

namespace {

const float kByteToFloat = 0.003921569f;

// The truncating conversion is defined for every float (out of range and NaN
// give 0x80000000); the result is then handled as an unsigned word so the
// shifts below never overflow a signed value.
inline uint32_t ChannelBits(float channel) {
    return static_cast<uint32_t>(_mm_cvttss_si32(_mm_set_ss(channel * 255.0f)));
}

inline float ByteToFloat(uint32_t word, int shift) {
    return static_cast<float>((word >> shift) & 0xFFu) * kByteToFloat;
}

}  // namespace

f3dColour f3dColour::FromRGB(float red, float green, float blue) {
    return FromRGBA(red, green, blue, 1.0f);
}

f3dColour f3dColour::FromRGBA(float red, float green, float blue, float alpha) {
    f3dColour c;
    c.value = ChannelBits(alpha) << 24 | ChannelBits(red) << 16 | ChannelBits(green) << 8 | ChannelBits(blue);
    return c;
}

float f3dColour::GetRed() const { return ByteToFloat(value, 16); }

f3dColourF f3dColour::ToColourF() const {
    return f3dColourF{ByteToFloat(value, 16), ByteToFloat(value, 8), ByteToFloat(value, 0), ByteToFloat(value, 24)};
}

f3dColour PackColourAlpha(f3dColour rgb, float alpha) {
    const uint32_t a = static_cast<uint32_t>(_mm_cvttsd_si32(_mm_set_sd(static_cast<double>(alpha) * 255.0)));
    return f3dColour{(rgb.value & 0x00FFFFFFu) | a << 24};
}
