/*
 * The "Text" resource type is registered with the raw game resource registry through one
 * file-level pointer and a factory that makes a TextType without throwing; GetResType returns that
 * pointer.
 */
#include "gui/text/Text.h"

#include <cstring>
#include <new>

#include "core/res/RawGameResourceType.h"
#include "gui/text/TextEntry.h"

namespace {

TextType* g_textType = nullptr;

}  // namespace

bool TextType::GetMemoryUsage(fResMemoryUsage* out, const void* data) {
    if (!out || !data) return false;
    TextEntry entry;
    // Only the header is copied, bytewise, so the data needs no alignment.
    std::memcpy(&entry.header, data, sizeof entry.header);
    out->other = 0;
    out->main = entry.GetDataSize();
    return true;
}

void Text::RegisterType() {
    RegisterRawGameResourceType(g_textType, "Text", [] { return new (std::nothrow) TextType; });
}

void Text::UnregisterType() { UnregisterRawGameResourceType(g_textType); }

fResTypeInfo* Text::GetResType() { return g_textType; }
