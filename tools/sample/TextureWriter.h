// "Texture" blocks: the 16-byte header (one level, 2D, 32-bit ARGB stored
// as B, G, R, A bytes) and the pixels as the texture's stream chunk, rows
// from the top.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/f3d/f3dFormat.h"
#include "render/res/Texture.h"

namespace smp {

inline std::vector<uint8_t> TextureHeaderBytes(uint16_t w, uint16_t h) {
    std::vector<uint8_t> b(16, 0);
    b[0] = f3dFormat_B8G8R8A8un_In8;
    b[1] = uint8_t(1 | (kTextureKind2D << 4));
    std::memcpy(&b[4], &w, 2);
    std::memcpy(&b[6], &h, 2);
    return b;
}

// Pixels given as 0xAARRGGBB words, row by row, as the texture's bytes.
inline std::vector<uint8_t> TexturePixelBytes(const std::vector<uint32_t>& argb) {
    std::vector<uint8_t> b(argb.size() * 4);
    for (size_t i = 0; i < argb.size(); ++i)
        for (int k = 0; k < 4; ++k) b[4 * i + k] = uint8_t(argb[i] >> (8 * k));
    return b;
}

}  // namespace smp
