/*
 * Keeps one process-wide name table alive by counting Init and Shutdown calls under a critical
 * section, and forwards each fName call to that table. The pointer is published with a release
 * store and read with an acquire load, so a caller sees either a fully built table or null. Every
 * forwarder returns the empty name or empty text when it is null.
 */
#include "core/name/fName.h"
#include <new>
#include "core/mem/fMemory.h"

namespace {
fCriticalSection g_nameInitLock;
int32_t g_nameInitCount = 0;
fNameTable* g_nameTable = nullptr;

constexpr uint32_t kNameTableReserve = 131072;
constexpr uint32_t kNameTableBuckets = 1024;
}  // namespace

void fName::Init() {
    g_nameInitLock.Enter();
    if (++g_nameInitCount == 1) {
        void* mem = MemAlloc(sizeof(fNameTable));
        fNameTable* table = mem ? new (mem) fNameTable(kNameTableReserve, kNameTableBuckets, false) : nullptr;
        __atomic_store_n(&g_nameTable, table, __ATOMIC_RELEASE);
    }
    g_nameInitLock.Leave();
}

void fName::Shutdown() {
    g_nameInitLock.Enter();
    if (--g_nameInitCount == 0) {
        fNameTable* table = g_nameTable;
        // Cleared before the table is destroyed, so later GetTable calls return null.
        __atomic_store_n(&g_nameTable, (fNameTable*)nullptr, __ATOMIC_RELEASE);
        if (table) {
            table->~fNameTable();
            MemFree(table);
        }
    }
    g_nameInitLock.Leave();
}

fNameTable* fName::GetTable() { return __atomic_load_n(&g_nameTable, __ATOMIC_ACQUIRE); }

fName fName::Intern(const char* text, bool pin) {
    fNameTable* t = GetTable();
    return fName(t ? t->Intern(text, t->Hash(text ? text : ""), pin) : 0);
}

fName fName::Find(const char* text) {
    fNameTable* t = GetTable();
    return fName(t ? t->Find(text, t->Hash(text ? text : "")) : 0);
}

void fName::AddRef(bool pin) const {
    if (fNameTable* t = GetTable()) t->AddRef(m_handle, pin);
}

void fName::Release() const {
    if (fNameTable* t = GetTable()) t->Release(m_handle);
}

const char* fName::Text() const {
    fNameTable* t = GetTable();
    return t ? t->Text(m_handle) : "";
}
