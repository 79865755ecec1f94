/*
 * Registers and unregisters the "TextureRegion" raw resource type (namespace "BV2M", version 2);
 * the registered type is kept in a file-local pointer that starts null, and GetResType returns
 * whatever the helpers last left there.
 */
#include "gui/res/TextureRegion.h"

#include <new>

namespace {

RawGameResourceType* g_textureRegion = nullptr;

}  // namespace

void TextureRegion::RegisterType() {
    // The factory uses nothrow new, so a failed allocation gives the helper a null type instead of
    // throwing.
    RegisterRawGameResourceType(g_textureRegion, "TextureRegion",
                                [] { return new (std::nothrow) RawGameResourceType("BV2M", "TextureRegion", 2); });
}
void TextureRegion::UnregisterType() { UnregisterRawGameResourceType(g_textureRegion); }
fResTypeInfo* TextureRegion::GetResType() { return g_textureRegion; }
