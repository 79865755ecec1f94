/*
 * Implements the resource mutex, the lock's Enter/Leave nesting, the directory setters and the two
 * scope guards. The mutex counts each level in its critical section's depth. The lock keeps a
 * separate nesting depth, so only the outermost Leave runs the pending work, which goes to the
 * manager when one exists.
 */
#include "core/res/fResLock.h"

#include "core/res/fRes.h"
#include "core/res/fResManager.h"
#include "core/res/fResScope.h"

void fResMutex::Lock() {
    m_cs.Enter();
    // Counted after entering, so only the holder changes the depth.
    ++m_cs.m_depth;
}

void fResMutex::Unlock() {
    --m_cs.m_depth;
    m_cs.Leave();
}

bool fResMutex::TryLock() {
    if (!m_cs.TryEnter()) return false;
    ++m_cs.m_depth;
    return true;
}

fResMutex::~fResMutex() = default;

void fResMutex::RunPendingWork() {
    if (fResManager* m = fResManager::Get())
        m->RunPendingWork();
    else
        fResScope::RebindPending();
}

void fResMutex::LockAndRunPendingWork() {
    Lock();
    if (fResManager* m = fResManager::Get()) m->LockAndRunPendingWork();
    Unlock();
}

void fResMutex::StepPendingWork() {
    if (fResManager* m = fResManager::Get()) m->UnloadPump();
}

fResLock::~fResLock() { delete m_mutex; }

void fResLock::Enter() {
    Lock();
    ++m_depth;
}

bool fResLock::Leave() {
    if (m_depth == 0) return false;
    if (m_depth > 1) {
        --m_depth;
        Unlock();
        return false;
    }
    // Runs while the lock is held and the depth is still 1, so an Enter made from inside the
    // pending work nests instead of running that work again.
    m_mutex->RunPendingWork();
    m_depth = 0;
    Unlock();
    return true;
}

namespace {
void StoreDirectory(fString& field, const fString& path) {
    field = path;
    const uint32_t n = path.Length();
    // Appends '\' unless the path ends in either separator. An empty path stays empty.
    if (n != 0 && path[n - 1] != '/' && path[n - 1] != '\\') field.AppendChar('\\');
}
}  // namespace

void fResLock::SetRootDirectory(const fString& path) { StoreDirectory(m_rootDirectory, path); }
void fResLock::SetAuxDirectory(const fString& path) { StoreDirectory(m_auxDirectory, path); }
void fResLock::SetDebugDirectory(const fString& path) { StoreDirectory(m_debugDirectory, path); }

fResLockGuard::fResLockGuard() : m_lock(fRes::GetLock()) {
    if (m_lock) m_lock->Lock();
}

fResEnterGuard::fResEnterGuard() : m_lock(fRes::GetLock()) {
    if (m_lock) m_lock->Enter();
}

fResEnterGuard::~fResEnterGuard() {
    if (m_lock)
        m_lock->Leave();
    else
        fResScope::RebindPending();
}
