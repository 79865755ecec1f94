// LuaModule: the data of a script module packaged in an overlay, and the
// resource kind "LuaModule" under which overlays carry it. The kind has no
// loader: the script engine reads the entry where the overlay holds it.
#pragma once

#include <cstdint>

class fResTypeInfo;

struct LuaModule {
    static constexpr uint32_t kChunkSizeOffset = 12;  // u32 length of the chunk
    static constexpr uint32_t kChunkOffset = 16;      // source text or a precompiled chunk

    // The registered "LuaModule" kind; null while the script debug module
    // is shut down (frLua::CreateDebugChannel makes it).
    static fResTypeInfo* GetResType();
};
