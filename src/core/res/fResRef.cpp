/*
 * Builds the "name:extension" text a typed reference binds by. An unregistered kind is reported
 * and the name is left unqualified.
 */
#include "core/res/fResRef.h"

#include "core/debug/fReport.h"

fString fResQualifyName(const fString& name, const fResTypeInfo* type) {
    if (!type) {
        ReportMessage(kReportError, nullptr,
                      TempFormat("Resource reference \"%s\" names a kind that is not registered", name.CStr()),
                      "_fRes", 0, __FILE__, __LINE__, "fResRef::fResRef");
        return name;
    }
    fString qualified = name;
    qualified.AppendChar(':');
    qualified.Append(type->GetExtension());
    return qualified;
}
