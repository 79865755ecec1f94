// The record of a "TextureRegion" resource as it lies in its block.
#pragma once
#include <cstdint>

#include "core/mem/Ptr32.h"

struct TextureHeader;

struct TextureRegionRecord {
    uint16_t                    x0, y0, x1, y1;  // texel corners
    Ptr32<const TextureHeader>  texture;
    uint16_t                    widthOverride;
    uint16_t                    heightOverride;
};
static_assert(sizeof(TextureRegionRecord) == 16, "the record is laid out by files");

// The loaded record of that name in the game resource scope, copied out;
// false when none is loaded or its block holds less than a record.
bool ReadTextureRegion(const char* name, TextureRegionRecord* out);
