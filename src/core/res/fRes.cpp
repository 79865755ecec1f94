#include "core/res/fRes.h"

#include <new>

#include "core/debug/fReport.h"
#include "core/file/fFileSystem.h"
#include "core/res/fResLock.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResSharedBlockTable.h"
#include "core/res/fResScope.h"

namespace fRes {

constinit fResEntry NullEntry = {nullptr, 1, nullptr, nullptr, nullptr};

namespace {
fResLock* g_lock = nullptr;
// The resource system's own references on the file system and on the
// per-thread load tables.
fModuleRef g_fileSystemRef;
fModuleRef g_threadTablesRef;

// At exit, whatever is still bound to the null entry is let go (nothing
// ever is: handles on the null entry are not linked into its ring).
struct NullEntryCleanup {
    ~NullEntryCleanup() { NullEntry.UnbindAll(); }
} g_nullEntryCleanup;
}  // namespace

void Init() {
    fResManager* manager = new (std::nothrow) fResManager();
    if (manager) manager->AddRef();
    fResMutex* mutex = new (std::nothrow) fResMutex();
    if (mutex) {
        g_lock = new (std::nothrow) fResLock(mutex);
        if (!g_lock) delete mutex;
    }
    // The lock's reference keeps the manager.
    if (manager && g_lock) manager->AddRef();
    ModuleStartup(g_fileSystemRef, [] { fFileSystem::Init(); });
    fResSharedBlockTable::Get();
    ModuleStartup(g_threadTablesRef, [] { fResOverlayData::ResetLoadContexts(); });
    if (manager) manager->Release();
}

void Shutdown() {
    fResLock* lock = g_lock;
    if (!lock) return;
    // Every registered overlay goes, with every reference on its scope.
    while (fResOverlayScope* scope = FirstOverlay()) {
        fResOverlayData* o = scope->GetOverlay();
        o->AddRef();
        o->ForceUnload();
        if (fResOverlayScope* s = o->GetScope()) {
            fResLockGuard guard;
            s->Release();
        }
        o->Release();
    }
    fResMutex* mutex = lock->GetMutex();
    mutex->LockAndRunPendingWork();
    if (fResManager* m = fResManager::Get()) {
        mutex->Lock();
        m->FinishStep();
        mutex->Unlock();
    }
    mutex->LockAndRunPendingWork();
    lock->Lock();
    fResScope::RebindPending();
    lock->Unlock();
    // The shared symbol blocks go with the system; a later Init starts afresh.
    fResSharedBlockTable::Destroy();
    ModuleShutdown(g_fileSystemRef, [] { fFileSystem::Release(); });
    ModuleShutdown(g_threadTablesRef, [] {});
    g_lock = nullptr;
    delete lock;
    if (fResManager* m = fResManager::Get()) m->Release();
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

}  // namespace fRes

fModuleRef& GetResModuleRef() {
    static constinit fModuleRef ref;
    return ref;
}
