#include "gui/res/FontAuthored.h"

#include <new>

namespace {

RawGameResourceType* g_type = nullptr;

}  // namespace

void FontAuthored::RegisterType() {
    RegisterRawGameResourceType(g_type, "FontAuthored",
                                [] { return new (std::nothrow) RawGameResourceType("BV2M", "FontAuthored", 2); });
}
void FontAuthored::UnregisterType() { UnregisterRawGameResourceType(g_type); }
fResTypeInfo* FontAuthored::GetResType() { return g_type; }
