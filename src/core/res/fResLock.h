// The resource lock: one global, recursive lock under which every change to
// handles, scopes, member slots and the pending-rebind list runs, and which
// carries the resource system's settings (directories, strip flag, time
// budget).
//
// fResMutex is the recursive lock itself, an fCriticalSection (spin count
// 2048) whose depth counter counts the entries. fResLock forwards Lock,
// Unlock and TryLock to it and adds the Enter/Leave nesting: the pending
// work (the rebind pass first) runs when the outermost Enter is left, with
// the lock still held. Plain Lock/Unlock pairs never change the nesting
// depth nor run pending work.
//
// Both are made by fRes::Init and destroyed by fRes::Shutdown (fRes.h); the
// global pointer fRes::GetLock() is null before and after. Handle
// operations and scope reference counts skip locking while it is null;
// Enter and Leave need the lock object.
#pragma once
#include <cstdint>

#include "core/str/fString.h"
#include "core/sync/fCriticalSection.h"

class fResMutex {
public:
    static constexpr uint32_t kSpinCount = 2048;

    fResMutex() = default;
    fResMutex(const fResMutex&) = delete;
    fResMutex& operator=(const fResMutex&) = delete;

    // Slot 0: enter, then count one level in the critical section's depth.
    virtual void Lock();
    // Slot 1: count one level less, then leave.
    virtual void Unlock();
    // Slot 2: enter when free (or held by the caller); false otherwise.
    virtual bool TryLock();
    // Slot 3.
    virtual ~fResMutex();
    // Slot 4: the resource system's pending work, run with the lock held by
    // the outermost Leave: the rebind pass (fResScope::RebindPending).
    virtual void RunPendingWork();
    // Slot 5: Lock, run the manager's load and unload processing while it has
    // work, Unlock. Nothing is queued before the manager exists.
    virtual void LockAndRunPendingWork();
    // Slot 6: one step of the manager's processing; nothing before the
    // manager exists.
    virtual void StepPendingWork();

    // Levels currently held (by the holder; read it only while holding).
    uint32_t GetDepth() const { return m_cs.m_depth; }

private:
    fCriticalSection m_cs;
};

class fResLock {
public:
    static constexpr float kDefaultTimeBudget = 0.01f;

    // Takes ownership of the mutex (deleted with the lock).
    explicit fResLock(fResMutex* mutex) : m_mutex(mutex) {}
    fResLock(const fResLock&) = delete;
    fResLock& operator=(const fResLock&) = delete;

    // Slots 0 to 2 forward to the mutex. Lock may be called again by the
    // thread that holds it; each Lock needs one Unlock.
    virtual void Lock() { m_mutex->Lock(); }
    virtual void Unlock() { m_mutex->Unlock(); }
    virtual bool TryLock() { return m_mutex->TryLock(); }
    // Slot 3: deletes the mutex and releases the directory strings.
    virtual ~fResLock();

    // Lock, then one nesting level more.
    void Enter();
    // At depth 0: nothing, false. Above 1: one level less, Unlock, false. At
    // 1: runs the mutex's pending work (lock held, depth still 1), then
    // depth 0, Unlock, true.
    bool Leave();
    int32_t GetDepth() const { return m_depth; }

    // Store the path (sharing its buffer); a path that is not empty and does
    // not end in '/' or '\' gets a '\' appended to the stored copy.
    void SetRootDirectory(const fString& path);
    void SetAuxDirectory(const fString& path);
    void SetDebugDirectory(const fString& path);
    // Directory that overlay names which are not absolute are resolved against.
    const fString& GetRootDirectory() const { return m_rootDirectory; }
    // Directory of the auxiliary files.
    const fString& GetAuxDirectory() const { return m_auxDirectory; }
    // Directory of the overlays' debug files.
    const fString& GetDebugDirectory() const { return m_debugDirectory; }
    // Read by the overlay loader; nothing sets it.
    uint8_t GetStripFlag() const { return m_strip; }
    // Seconds the timed hand-over of chunks to loaders may take per pass.
    float GetTimeBudget() const { return m_timeBudget; }

    fResMutex* GetMutex() const { return m_mutex; }

private:
    [[maybe_unused]] uint32_t   m_word0 = 0;
    [[maybe_unused]] uint32_t   m_word1 = 0;
    fResMutex* m_mutex;
    int32_t    m_depth = 0;
    fString    m_rootDirectory;
    fString    m_auxDirectory;
    fString    m_debugDirectory;
    uint8_t    m_strip = 0;
    float      m_timeBudget = kDefaultTimeBudget;
};

// Holds the resource lock for a scope (plain Lock/Unlock); does nothing
// while the lock does not exist.
class fResLockGuard {
public:
    fResLockGuard();
    ~fResLockGuard() {
        if (m_lock) m_lock->Unlock();
    }
    fResLockGuard(const fResLockGuard&) = delete;
    fResLockGuard& operator=(const fResLockGuard&) = delete;

private:
    fResLock* m_lock;
};

// Enter/Leave for a scope. Without a lock object the work runs unlocked and
// the rebind pass that Leave would run runs at the end of the scope.
class fResEnterGuard {
public:
    fResEnterGuard();
    ~fResEnterGuard();
    fResEnterGuard(const fResEnterGuard&) = delete;
    fResEnterGuard& operator=(const fResEnterGuard&) = delete;

private:
    fResLock* m_lock;
};
