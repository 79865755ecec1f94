/*
 * Implements raw resource types: the loader only stores the pointer it was created with, and
 * memory usage reports the data block's allocated size as main memory with nothing else.
 */
#include "core/res/RawGameResourceType.h"

#include <new>

#include "core/debug/fReport.h"
#include "core/kernel/fModuleRef.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"
#include "core/res/fResLoader.h"

namespace {

// Takes the data as loaded: every operation is the base's, which accepts
// and transforms nothing.
class RawGameResourceLoader : public fResLoader {
public:
    explicit RawGameResourceLoader(void* context) : m_context(context) {}
    void* GetContext() const { return m_context; }

private:
    void* m_context;
};

}  // namespace

// The nothrow form of new turns an out-of-memory failure into a null loader instead of an
// exception.
fResLoader* RawGameResourceType::CreateLoader(void* data) { return new (std::nothrow) RawGameResourceLoader(data); }

bool RawGameResourceType::GetMemoryUsage(fResMemoryUsage* out, const void* data) {
    if (!out) return false;
    out->other = 0;
    out->main = MemBlockSize(data);
    return true;
}

void ReportRawGameResourceTypeFailure(const char* name) {
    ReportMessage(kReportError, nullptr, "Out of memory for a resource type", name, 0, __FILE__, __LINE__,
                  "RawGameResourceType::Register");
}

// Registration counts the resource module in and out through these, so fRes::Init and
// fRes::Shutdown run at the module's first and last count.
void CountRawGameResourceTypeIn() { ModuleStartup(GetResModuleRef(), fRes::Init); }
void CountRawGameResourceTypeOut() { ModuleShutdown(GetResModuleRef(), fRes::Shutdown); }
