/*
 * Registers and unregisters the font kind through the raw resource registry, keeping the type
 * object in one file-level pointer that GetResType returns.
 */
#include "gui/res/FontAuthored.h"

#include <new>

namespace {

RawGameResourceType* g_fontAuthored = nullptr;

}  // namespace

void FontAuthored::RegisterType() {
    RegisterRawGameResourceType(g_fontAuthored, "FontAuthored",
                                [] { return new (std::nothrow) RawGameResourceType("BV2M", "FontAuthored", 2); });
}
void FontAuthored::UnregisterType() { UnregisterRawGameResourceType(g_fontAuthored); }
fResTypeInfo* FontAuthored::GetResType() { return g_fontAuthored; }
