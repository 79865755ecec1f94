// The "Text" resource kind: one localised text per resource, named by its
// symbol ("symbol:txt"); the resource data is the stored TextEntry itself.
// RegisterType counts the resource module in and makes the type object
// unless it exists; UnregisterType destroys it and counts the module out.
#pragma once
#include "core/res/fResTypeInfo.h"

class TextType : public fResTypeInfo {
public:
    TextType() : fResTypeInfo("OMBR", "Text", 1, "txt") {}
    // main: the entry's stored size (header and characters); other: 0.
    bool GetMemoryUsage(fResMemoryUsage* out, const void* data) override;
};

struct Text {
    static void RegisterType();
    static void UnregisterType();
    static fResTypeInfo* GetResType();
};
