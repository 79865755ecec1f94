// Typed resource references: fResRef<T> is an fResHandle whose name is made
// from a plain resource name and the extension of kind T. It adds no field
// and no virtual operation.
//
// Kind T names its registered type object through a static member
//     static fResTypeInfo* GetResType();
// that answers null while the kind's module is shut down. Qualifying with a
// kind that is not registered reports an error and keeps the name as given
// (so a plain name, having no colon, stays unbound).
#pragma once
#include "core/res/fResHandle.h"
#include "core/res/fResTypeInfo.h"

// Appends ':' and the type's extension to the name. Null type: reports and
// answers the name unchanged.
fString fResQualifyName(const fString& name, const fResTypeInfo* type);

template <class T>
class fResRef : public fResHandle {
public:
    fResRef() = default;
    // With qualify the name becomes name + ":" + T's extension; without it
    // the name is used as given.
    fResRef(const fString& name, fResScope* scope, bool qualify)
        : fResHandle(qualify ? fResQualifyName(name, T::GetResType()) : name, scope) {}
    fResRef(const char* name, fResScope* scope, bool qualify) : fResRef(fString(name), scope, qualify) {}

    // The resource's data when loaded, else null.
    T* Get() const { return static_cast<T*>(GetData()); }
};
