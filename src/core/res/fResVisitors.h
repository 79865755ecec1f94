// Visitors handed to scopes: over overlays, over resources (entries) and
// over names (overlay names, part names). A visitor stops a walk by
// clearing its continue flag.
#pragma once
#include <cstdint>
#include "core/str/fString.h"

class fResOverlayData;
class fResTypeInfo;
class fResScope;

class fResOverlayVisitor {
public:
    virtual ~fResOverlayVisitor() = default;
    virtual void Visit(fResOverlayData* overlay) = 0;
};

class fResEntryVisitor {
public:
    virtual ~fResEntryVisitor() = default;
    // One resource: name, the kind's extension, data address, kind.
    virtual void Visit(const char* name, const fString& extension, void* address, fResTypeInfo* kind) = 0;
    uint32_t continueWalk = 1;
};

class fResNameVisitor {
public:
    virtual ~fResNameVisitor() = default;
    virtual void Visit(const fString& name) = 0;
    // Whether a walk over part names goes on into the dependencies.
    virtual bool IntoDependencies() { return false; }
    uint8_t continueWalk = 1;
};

class fResScopeVisitor {
public:
    virtual ~fResScopeVisitor() = default;
    virtual void Visit(fResScope* scope) = 0;
    uint8_t continueWalk = 1;
};
