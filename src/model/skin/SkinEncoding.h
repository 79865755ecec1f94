// The number encodings of skinned vertices, in plain single-precision C++:
// the reference that the SSE kernels match bit for bit.
// - Half floats: exponent 0 gives a zero of the half's sign (subnormals are
//   dropped); every other exponent is rebiased by 112, so exponent 31 is the
//   finite 65536 x (1 + m/1024), never an infinity or a NaN.
// - Unit vectors: four bytes holding z, y, x, w; a byte b is
//   b x 0.007874016 - 1 (0 is -1, 127 is 0, 254 is 1).
// - Weights: a byte b is b x 0.003921569, used as stored.
// - Staged colours: a byte b is b x 0.003921569, in stored order.
// - Morph deltas: position fields scaled by 1/1023 (x, y) and 1/511 (z),
//   normal bytes by 2/127, colour bytes by 1/127, each times the weight.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>

inline constexpr float kSkinUnitScale = 0.007874016f;
inline constexpr float kSkinWeightScale = 0.003921569f;
inline constexpr float kSkinColourScale = 0.003921569f;
inline constexpr float kSkinDeltaXY = 0.0009775171f;
inline constexpr float kSkinDeltaZ = 0.0019569471f;
inline constexpr float kSkinDeltaNormal = 0.015748031f;
inline constexpr float kSkinDeltaColour = 0.007874016f;

// A delta run's header: n vertices with a delta, then k without one.
inline uint32_t SkinDeltaRunWith(uint32_t header) { return header & 0x1FFu; }
inline uint32_t SkinDeltaRunWithout(uint32_t header) { return (header >> 9) & 0x1FFu; }

inline float SkinHalfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    const uint32_t body = ((h & 0x7FFFu) << 13) + (112u << 23);
    return std::bit_cast<float>((h & 0x7C00u) ? (sign | body) : sign);
}

inline float SkinUnitByteToFloat(uint8_t b) { return float(b) * kSkinUnitScale - 1.0f; }

inline float SkinWeightToFloat(uint8_t b) { return float(b) * kSkinWeightScale; }

// The four bytes of a packed unit vector as (x, y, z, w).
inline void SkinDecodeUnitVector(const uint8_t bytes[4], float v[4]) {
    v[0] = SkinUnitByteToFloat(bytes[2]);
    v[1] = SkinUnitByteToFloat(bytes[1]);
    v[2] = SkinUnitByteToFloat(bytes[0]);
    v[3] = SkinUnitByteToFloat(bytes[3]);
}

// Nearest integer, ties to even; a NaN or a value outside the int32 range
// gives INT32_MIN, as the processor's conversion does.
inline int32_t SkinRoundToInt(float f) {
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
    return int32_t(std::nearbyint(f));
}

inline uint8_t SkinClampByte(int32_t i) { return uint8_t(i < 0 ? 0 : i > 255 ? 255 : i); }

// One component: min(v, 1) x 127 + 127, rounded, clamped to 0-255. A NaN
// component counts as 1 (the minimum takes the bound).
inline uint8_t SkinEncodeUnit(float v) {
    const float m = v < 1.0f ? v : 1.0f;
    return SkinClampByte(SkinRoundToInt(m * 127.0f + 127.0f));
}

// (x, y, z, w) into four bytes z, y, x, w.
inline void SkinEncodeUnitVector(const float v[4], uint8_t bytes[4]) {
    bytes[0] = SkinEncodeUnit(v[2]);
    bytes[1] = SkinEncodeUnit(v[1]);
    bytes[2] = SkinEncodeUnit(v[0]);
    bytes[3] = SkinEncodeUnit(v[3]);
}

// A staged colour component back to its byte: c x 255 rounded, clamped.
inline uint8_t SkinEncodeColour(float c) { return SkinClampByte(SkinRoundToInt(c * 255.0f)); }
