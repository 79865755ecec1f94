// "TextureRegion" (namespace "BV2M", version 2): a named rectangle of a
// texture, read as it lies in the loaded block (u16 x0, y0, x1, y1, the
// texture reference, u16 width and height overrides: 16 bytes).
#pragma once
#include "core/res/RawGameResourceType.h"

struct TextureRegion {
    static void RegisterType();
    static void UnregisterType();
    static fResTypeInfo* GetResType();
};
