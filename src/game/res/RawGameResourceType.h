// Resource types whose users read the loaded block directly: the loader
// takes the data as it is, and the resource object is the block itself.
// "TextureRegion" (named texture regions) and "FontAuthored" (authored font
// data) are such types, both in namespace "BV2M" at version 2, with the
// type name (lower-cased) as extension.
#pragma once
#include <cstdint>

#include "core/res/fResTypeInfo.h"

class RawGameResourceType : public fResTypeInfo {
public:
    RawGameResourceType(const char* nameSpace, const char* name, uint32_t version)
        : fResTypeInfo(nameSpace, name, version, name) {}
    ~RawGameResourceType() override = default;

    // A loader that accepts the loaded data unchanged; null when out of memory.
    fResLoader* CreateLoader(void* data) override;
    // The entry's recorded size is the block's allocated size.
    bool GetMemoryUsage(fResMemoryUsage* out, const void* data) override;
};

// Each raw type registers through the resource module count: RegisterType
// counts fRes in (initialising it at the first count) and makes the type
// object unless it exists; UnregisterType destroys the object, releasing
// every handle of the type, and counts fRes out (shutting it down at 0).
struct TextureRegion {
    static void RegisterType();
    static void UnregisterType();
    static fResTypeInfo* GetResType();
};

struct FontAuthored {
    static void RegisterType();
    static void UnregisterType();
    static fResTypeInfo* GetResType();
};
