#include "core/res/fRes.h"

#include <new>

#include "core/debug/fReport.h"
#include "core/res/fResLock.h"
#include "core/res/fResSharedBlockTable.h"
#include "core/res/fResScope.h"

namespace fRes {

constinit fResEntry NullEntry = {nullptr, 1, nullptr, nullptr, nullptr};

namespace {
fResLock* g_lock = nullptr;

// At exit, whatever is still bound to the null entry is let go (nothing
// ever is: handles on the null entry are not linked into its ring).
struct NullEntryCleanup {
    ~NullEntryCleanup() { NullEntry.UnbindAll(); }
} g_nullEntryCleanup;
}  // namespace

void Init() {
    fResMutex* mutex = new (std::nothrow) fResMutex();
    if (!mutex) return;
    g_lock = new (std::nothrow) fResLock(mutex);
    if (!g_lock) delete mutex;
}

void Shutdown() {
    fResLock* lock = g_lock;
    if (!lock) return;
    lock->GetMutex()->LockAndRunPendingWork();
    lock->Lock();
    fResScope::RebindPending();
    lock->Unlock();
    // The shared symbol blocks go with the system; a later Init starts afresh.
    fResSharedBlockTable::Destroy();
    g_lock = nullptr;
    delete lock;
}

fResLock* GetLock() { return g_lock; }

void MarkBlockEntry(fResEntryRecord* record, const void* address) {
    fResLink* link = record ? record->link.Get() : nullptr;
    Ptr32<void> value = Ptr32<void>::Null();
    if (!link || !value.TrySet(const_cast<void*>(address))) {
        ReportMessage(kReportError, nullptr,
                      link ? "Block entry address lies outside resource memory" : "Block entry record has no link",
                      "_fRes", 0, __FILE__, __LINE__, "fRes::MarkBlockEntry");
        return;
    }
    link->value = value.offset;
    link->part |= fResLink::kPresentBit;
}

uint32_t HashU64(uint64_t k) {
    k = (k << 18) + ~k;
    k ^= k >> 31;
    k *= 21;
    k ^= k >> 11;
    k *= 65;
    k ^= k >> 22;
    return (uint32_t)k;
}

uint32_t HashU32(uint32_t key) {
    uint32_t h = key * 4097u;
    h = (h ^ (h >> 22)) * 17u;
    h = (h ^ (h >> 9)) * 1025u;
    h = (h ^ (h >> 2)) * 129u;
    return h ^ (h >> 12);
}

}  // namespace fRes

fModuleRef& GetResModuleRef() {
    static constinit fModuleRef ref;
    return ref;
}
