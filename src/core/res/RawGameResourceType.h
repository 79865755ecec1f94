// Resource types whose users read the loaded block directly: the loader
// takes the data as it is, and the resource object is the block itself.
// The game's small types ("TextureRegion", "FontAuthored", "Sprite", the 2D
// hit-check data) are such types, with the type name (lower-cased) as
// extension.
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

// How each raw kind registers, through the resource module count: Register
// counts fRes in (initialising it at the first count) and makes the type
// object with make() unless it exists (reporting when that fails);
// Unregister destroys the object, releasing every handle of the type, and
// counts fRes out (shutting it down at 0).
template <class Type, class Make>
void RegisterRawGameResourceType(Type*& type, const char* name, Make make);
void ReportRawGameResourceTypeFailure(const char* name);
void CountRawGameResourceTypeIn();
void CountRawGameResourceTypeOut();

template <class Type, class Make>
void RegisterRawGameResourceType(Type*& type, const char* name, Make make) {
    CountRawGameResourceTypeIn();
    if (type) return;
    type = make();
    if (!type) ReportRawGameResourceTypeFailure(name);
}

template <class Type>
void UnregisterRawGameResourceType(Type*& type) {
    delete type;
    type = nullptr;
    CountRawGameResourceTypeOut();
}
