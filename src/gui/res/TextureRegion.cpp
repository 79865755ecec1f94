#include "gui/res/TextureRegion.h"

#include <new>

namespace {

RawGameResourceType* g_type = nullptr;

}  // namespace

void TextureRegion::RegisterType() {
    RegisterRawGameResourceType(g_type, "TextureRegion",
                                [] { return new (std::nothrow) RawGameResourceType("BV2M", "TextureRegion", 2); });
}
void TextureRegion::UnregisterType() { UnregisterRawGameResourceType(g_type); }
fResTypeInfo* TextureRegion::GetResType() { return g_type; }
