// The file system object: device map, path resolution, path operations and
// directory enumeration.
#include "core/file/fFileSystem.h"

#include <unistd.h>
#include <atomic>
#include <cstring>
#include "core/file/fDefaultHeapScope.h"
#include "core/file/fPath.h"
#include "core/file/fPosixFileDevice.h"
#include "core/mem/fMemory.h"
#include "core/sync/fSpinLock.h"

namespace {

// Published atomically so that Get reads it without the module lock. Init stores it before Startup
// runs, so Get already returns the object while its devices are being added.
std::atomic<fFileSystem*> sFileSystem{nullptr};
uint32_t sModuleRefs = 0;  // guarded by sModuleLock
fSpinLock sModuleLock;
// Atomic, so SetAsyncHooks may run without the module lock. Each hook is loaded once at the moment
// it is called.
std::atomic<fFileSystem::ModuleHook> sAsyncStartup{nullptr};
std::atomic<fFileSystem::ModuleHook> sAsyncShutdown{nullptr};
std::atomic<fFileSystem::ModuleHook> sAsyncDevicesGone{nullptr};

// Shared lock held for the guard's scope. The file system object is itself the mutex, so callers
// pass this.
struct ReadGuard {
    explicit ReadGuard(fSharedMutex* m) : mutex(m) { mutex->LockShared(); }
    ~ReadGuard() { mutex->UnlockShared(); }
    fSharedMutex* mutex;
};

struct WriteGuard {
    explicit WriteGuard(fSharedMutex* m) : mutex(m) { mutex->LockExclusive(); }
    ~WriteGuard() { mutex->UnlockExclusive(); }
    fSharedMutex* mutex;
};

// "X:" followed by a separator: a drive root, which stands for the POSIX
// root when no device of its own owns it.
bool HasDriveLetter(const char* p) {
    // Only ASCII letters count, and the third character must be a separator: "c:/x" passes and
    // "c:x" does not. The && order means p[2] is read only after p[1] is ':'.
    return ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
           fPath::IsSeparator(p[2]);
}

// The folder a device root lies in (canonical, a drive or POSIX root keeping
// its separator); empty for a root that has no parent.
fString ParentOfRoot(const fString& root) {
    // Example: for root "/data/disk", p walks back to just after the last '/', which is index 6;
    // dropping the separator gives "/data". For "/data", p ends at 0, below rootLength 1, so the
    // result keeps the root separator and is "/". A bare root such as "/" has len <= rootLength
    // and gives empty.
    const char* t = root.CStr();
    uint32_t len = root.Length();
    uint32_t rootLength = fPath::GetRootLength(t);
    if (len <= rootLength) return fString();
    uint32_t p = len;
    while (p > 0 && !fPath::IsSeparator(t[p - 1])) --p;
    if (p == 0) return fString();
    --p;  // the separator
    return root.SubstringCopy(0, p < rootLength ? rootLength : p);
}

}  // namespace

bool fFileSystem::Init() {
    fSpinLockGuard g(&sModuleLock);
    // Only the 0-to-1 step creates the object. Startup and the startup hook run while the spin
    // lock is still held.
    if (sModuleRefs++ == 0) {
        // The object, its devices and their queues live until the last
        // Release, past any heap the caller has pushed for its own data.
        fDefaultHeapScope heap;
        fFileSystem* fs = new fFileSystem;
        sFileSystem.store(fs);
        fs->Startup();
        if (ModuleHook hook = sAsyncStartup.load()) hook();
    }
    return sFileSystem.load() != nullptr;
}

void fFileSystem::Release() {
    fSpinLockGuard g(&sModuleLock);
    // A Release with no matching Init is ignored, so the count never wraps below zero.
    if (sModuleRefs == 0) return;
    if (--sModuleRefs == 0) ShutdownLocked();
}

void fFileSystem::Shutdown() {
    fSpinLockGuard g(&sModuleLock);
    sModuleRefs = 0;
    ShutdownLocked();
}

// The order matters: the shutdown hook runs while devices and queues still exist. The devices are
// then destroyed, Get starts returning null, the object is freed, and only then does the
// devices-gone hook run.
void fFileSystem::ShutdownLocked() {
    fFileSystem* fs = sFileSystem.load();
    if (!fs) return;
    if (ModuleHook hook = sAsyncShutdown.load()) hook();
    fs->DestroyDevices();
    sFileSystem.store(nullptr);
    delete fs;
    if (ModuleHook hook = sAsyncDevicesGone.load()) hook();
}

fFileSystem* fFileSystem::Get() { return sFileSystem.load(); }

void fFileSystem::SetAsyncHooks(ModuleHook onStartup, ModuleHook onShutdown, ModuleHook onDevicesGone) {
    sAsyncStartup.store(onStartup);
    sAsyncShutdown.store(onShutdown);
    sAsyncDevicesGone.store(onDevicesGone);
}

fFileSystem::fFileSystem() {}

// Called after ShutdownLocked has already emptied the map, so here it only clears the default
// device and the base directory.
fFileSystem::~fFileSystem() { DestroyDevices(); }

void fFileSystem::Startup() {
    // The one fixed "drive" of a POSIX system is its root.
    fFileDevice* root = new fPosixFileDevice(fString("/"), 0, 0, 0, 0, 1);
    // AddDevice refuses ownership on failure, so the device is deleted here.
    if (!AddDevice(root)) delete root;

    char* cwd = static_cast<char*>(MemAlloc(fPath::kMaxPathBuffer));
    if (!cwd) return;
    // Asking for one byte less than the buffer leaves room for the appended '/'. For example, n is
    // at most kMaxPathBuffer-2, so the '/' and NUL fit.
    if (getcwd(cwd, fPath::kMaxPathBuffer - 1)) {
        size_t n = strlen(cwd);
        // The root ends with '/', so FindDeviceLocked accepts it as covering paths below it. A cwd
        // of "/" already ends so, and it then collides with the root device, which takes the else
        // branch.
        if (n == 0 || cwd[n - 1] != '/') {
            cwd[n] = '/';
            cwd[n + 1] = 0;
        }
        fFileDevice* start = new fPosixFileDevice(fString(cwd), 0, 0, 0, 0, 1);
        fString key = start->GetRoot();
        if (AddDevice(start)) {
            m_defaultDevice = start;
        } else {
            // A start-up directory that is itself a root is in the map already.
            delete start;
            ReadGuard r(this);
            auto it = m_devices.Find(key);
            if (it != m_devices.End()) m_defaultDevice = it->value;
        }
        // The base directory is set only when the default device's root resolves to a device.
        // Otherwise relative paths are joined onto an empty base.
        if (m_defaultDevice && FindDevice(m_defaultDevice->GetRoot().CStr()))
            m_baseDirectory = m_defaultDevice->GetRoot();
    }
    MemFree(cwd);
}

void fFileSystem::DestroyDevices() {
    WriteGuard w(this);
    // Shutdown's result is ignored; every device is deleted regardless.
    for (auto it = m_devices.Begin(); it != m_devices.End(); ++it) {
        it->value->Shutdown();
        delete it->value;
    }
    m_devices.Clear();
    m_defaultDevice = nullptr;
    m_baseDirectory = fString();
}

bool fFileSystem::AddDevice(fFileDevice* device) {
    if (!device) return false;
    fDefaultHeapScope heap;  // the map's node and what Initialise makes stay
    fString key = device->GetRoot();
    WriteGuard w(this);
    // The duplicate check comes before Initialise, so a device with a taken root is never
    // initialised. Initialise runs under the write lock, so lookups wait until the device is both
    // ready and inserted.
    if (m_devices.Find(key) != m_devices.End()) return false;
    if (!device->Initialise()) return false;
    return m_devices.Insert(key, device).second;
}

// Matching is ASCII case-insensitive with '\' and '/' alike. A root counts only when the shared
// prefix reaches its end, or stops just before its trailing separator. For example,
// "/home/u/a.txt" against roots "/" (common 1) and "/home/u/" (common 8) picks the latter. When
// lengths are equal, the first root in byte order wins.
fFileDevice* fFileSystem::FindDeviceLocked(const char* path) {
    uint32_t pathLength = (uint32_t)strlen(path);
    fFileDevice* best = nullptr;
    uint32_t bestLength = 0;
    for (auto it = m_devices.Begin(); it != m_devices.End(); ++it) {
        const fString& r = it->key;
        uint32_t rootLength = r.Length();
        if (rootLength > pathLength) continue;
        uint32_t common = fPath::CommonPrefix(path, r.CStr(), nullptr, 0);
        // A root sharing the whole path is taken at once without comparing the others.
        if (common == pathLength) return it->value;
        bool coversRoot = common == rootLength ||
                          (common + 1 == rootLength && fPath::IsSeparator(r.CStr()[rootLength - 1]));
        if (common > bestLength && coversRoot) {
            best = it->value;
            bestLength = common;
        }
    }
    return best;
}

fFileDevice* fFileSystem::FindDevice(const char* path) {
    if (!path) return nullptr;
    ReadGuard r(this);
    fFileDevice* d = FindDeviceLocked(path);
    // For example, "C:\x" with no device owning "C:" retries as "\x", which the "/" root covers.
    if (!d && HasDriveLetter(path)) d = FindDeviceLocked(path + 2);
    return d;
}

fFileDevice* fFileSystem::FindDeviceFor(const fString& path) {
    fString joined = fPath::Combine(m_baseDirectory, path, fPath::kCombineStrict);
    return FindDevice(joined.CStr());
}

fFileDevice* fFileSystem::ResolvePath(fString& path) {
    fString joined = fPath::Combine(m_baseDirectory, path, fPath::kCombineStrict);
    if (joined.IsEmpty()) return nullptr;
    fFileDevice* device;
    {
        ReadGuard r(this);
        device = FindDeviceLocked(joined.CStr());
        if (!device && HasDriveLetter(joined.CStr())) {
            device = FindDeviceLocked(joined.CStr() + 2);
            // The drive letter is dropped so the device sees a path under its own root.
            if (device) joined = joined.SubstringCopy(2, joined.Length());
        }
    }
    if (!device) return nullptr;
    fString devicePath;
    // Called after the read lock is released. The path is replaced even when the device form is
    // empty; DeviceForm rejects that case.
    device->GetDevicePath(devicePath, joined);
    path = devicePath;
    return device;
}

fString fFileSystem::GetResolvedPath(const fString& path) {
    fString p = path;
    return ResolvePath(p) ? p : fString();
}

fFileDevice* fFileSystem::DeviceForm(const fString& path, fString& out) {
    out = path;
    fFileDevice* d = ResolvePath(out);
    return d && !out.IsEmpty() ? d : nullptr;
}

bool fFileSystem::GetFileInfo(const fString& path, fFileInfo* info) {
    if (!info) return false;
    fString p;
    fFileDevice* d = DeviceForm(path, p);
    return d && d->GetFileInfo(p.CStr(), info);
}

bool fFileSystem::FileExists(const fString& path) {
    fString p;
    // An empty path is rejected first because joining it would name the base directory itself.
    fFileDevice* d = path.IsEmpty() ? nullptr : DeviceForm(path, p);
    return d && d->Exists(p.CStr());
}

bool fFileSystem::CreateDirectory(const fString& path) {
    fString p;
    fFileDevice* d = path.IsEmpty() ? nullptr : DeviceForm(path, p);
    return d && d->CreateDirectory(p.CStr());
}

bool fFileSystem::Delete(const fString& path) {
    fString p;
    fFileDevice* d = path.IsEmpty() ? nullptr : DeviceForm(path, p);
    return d && d->Delete(p.CStr());
}

bool fFileSystem::IsDirectory(const fString& path) {
    fFileInfo info{};
    return FileExists(path) && GetFileInfo(path, &info) && info.type == kFileTypeDirectory;
}

bool fFileSystem::CreateDirectoryTree(const fString& path) {
    // Canonical first, so that "a\b\" or "a\.\b" name the folder only once.
    fString p = fPath::Canonicalise(path);
    if (p.IsEmpty()) return false;
    return CreateDirectoryTreeCanonical(p);
}

bool fFileSystem::CreateDirectoryTreeCanonical(const fString& path) {
    if (path.IsEmpty()) return false;
    // An existing path succeeds only when it is a directory, so a file in the way fails the whole
    // tree.
    if (FileExists(path)) return IsDirectory(path);
    fString parent, name, drive, rest;
    fPath::SplitDirectory(path, parent, name);
    if (!fPath::SplitDrive(path, drive, rest)) drive = fString();
    if (parent == path) return false;
    // Recursion stops at the drive or at an empty parent. For example, "\x\y" creates "\x", whose
    // parent "" equals its empty drive, and then "\x\y". With "C:\a", the parent "C:" equals the
    // drive.
    if (parent != drive && !CreateDirectoryTreeCanonical(parent)) return false;
    return CreateDirectory(path);
}

bool fFileSystem::IsMountPoint(const fString& directory, const fString& name) {
    // Exact key lookup of the plainly joined name, with no canonicalising and no prefix matching.
    fString full = fPath::Combine(directory, name, fPath::kCombinePlain);
    ReadGuard r(this);
    return m_devices.Find(full) != m_devices.End();
}

fFileSystemFind* fFileSystem::FindFirst(const fString& directory) {
    fString dir = directory;
    fFileDevice* device = ResolvePath(dir);
    if (!device || dir.IsEmpty()) return nullptr;
    fFindRecord* record = device->FindFirst(dir.CStr());
    if (!record) return nullptr;
    fFileSystemFind* find = new fFileSystemFind;
    find->directory = dir;
    find->device = device;
    find->record = record;
    find->name = record->name;
    find->type = record->type;
    // A first entry that shadows a device root is skipped, since roots are reported in FindNext's
    // second phase. The search is closed only when nothing at all follows.
    if (IsMountPoint(dir, find->name) && FindNext(find) != kFindEntry) {
        FindClose(find);
        return nullptr;
    }
    return find;
}

uint32_t fFileSystem::FindNext(fFileSystemFind* find) {
    if (!find) return kFindError;
    while (find->record) {
        uint32_t r = find->device->FindNext(find->record);
        if (r == kFindEntry) {
            if (IsMountPoint(find->directory, find->record->name)) continue;
            find->name = find->record->name;
            find->type = find->record->type;
            return kFindEntry;
        }
        // On an error the device search stays open; FindClose closes it.
        if (r != kFindNoMore) return kFindError;
        find->device->FindClose(find->record);
        // With the record cleared, later calls go straight to the mount-point phase.
        find->record = nullptr;
    }
    // The device's entries are done: the device roots that lie in this directory.
    ReadGuard g(this);
    uint32_t seen = 0;
    for (auto it = m_devices.Begin(); it != m_devices.End(); ++it) {
        if (ParentOfRoot(it->key) != find->directory) continue;
        // The map is walked from the start on every call, skipping as many matching roots as were
        // already reported. Roots A and B give A, then B, then kFindNoMore. This relies on the map
        // not changing between calls.
        if (seen++ < find->mountPointsReported) continue;
        ++find->mountPointsReported;
        find->name = fPath::GetFileName(it->key);
        find->type = kFileTypeDirectory;
        return kFindEntry;
    }
    return kFindNoMore;
}

uint32_t fFileSystem::FindClose(fFileSystemFind* find) {
    if (!find) return kFindError;
    // When the device search was already closed, the result is kFindEntry (0).
    uint32_t r = find->record ? find->device->FindClose(find->record) : kFindEntry;
    delete find;
    return r;
}
