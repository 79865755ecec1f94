// "FontAuthored" (namespace "BV2M", version 2): authored font data, read as
// it lies in the loaded block.
#pragma once
#include "core/res/RawGameResourceType.h"

struct FontAuthored {
    static void RegisterType();
    static void UnregisterType();
    static fResTypeInfo* GetResType();
};
