// The file system: the map of file devices by root, the base directory that
// relative paths are joined onto, and the path-level operations that need
// no open file. One object, reached through fFileSystem::Get().
//
// Paths may be relative or absolute, use '\' or '/', and hold "." and ".."
// segments. A path is handed to the device whose root is its longest
// match; a drive-letter root ("C:\") that no device owns stands for the
// POSIX root. No operation writes a message: a path that no device owns
// makes them return false, null or the empty string.
//
// The object is its own many-readers lock: lookups read, changes of the
// device map write.
#pragma once
#include <cstdint>
#include "core/cont/fTreeMap.h"
#include "core/file/fFileDevice.h"
#include "core/str/fString.h"
#include "core/thread/fSharedMutex.h"

// One directory enumeration of fFileSystem::FindFirst/FindNext.
struct fFileSystemFind {
    fString      directory;  // the directory in device form
    fFileDevice* device = nullptr;
    fFindRecord* record = nullptr;  // null once the device's entries are used up
    uint32_t     mountPointsReported = 0;
    fString      name;  // the current entry
    uint32_t     type = 0;
};

class fFileSystem : public fSharedMutex {
public:
    // Reference-counted module life: the first Init creates the object with
    // one device for the POSIX root and one for the start-up directory; the
    // last Release shuts it down. True when the object exists. What the
    // object keeps (itself, its map, devices and queues) comes from the
    // default heap, whatever heap the calling thread has pushed.
    static bool Init();
    static void Release();
    // Destroys every device and the object now, whatever Init references
    // remain: the count drops to 0, later Release calls do nothing and the
    // next Init starts afresh. A second call does nothing.
    static void Shutdown();
    static fFileSystem* Get();

    // Hooks of the asynchronous file layer: onStartup at the end of
    // start-up, onShutdown at the start of shutdown (the devices and their
    // I/O queues still exist), onDevicesGone once every device and queue
    // has been destroyed.
    typedef void (*ModuleHook)();
    static void SetAsyncHooks(ModuleHook onStartup, ModuleHook onShutdown, ModuleHook onDevicesGone = nullptr);

    // Takes ownership of the device when it is added: its root must be new
    // and its Initialise must succeed. Otherwise false and the map is unchanged.
    bool AddDevice(fFileDevice* device);
    // The device whose root is the longest match of the path, or null.
    fFileDevice* FindDevice(const char* path);
    // FindDevice of the path joined onto the base directory (strictly
    // canonical); the path is not changed.
    fFileDevice* FindDeviceFor(const fString& path);
    // Finds the device of the path joined onto the base directory and
    // replaces the path by the device's form; null (path unchanged) when no
    // device owns it.
    fFileDevice* ResolvePath(fString& path);
    // The device's form of the path, or the empty string.
    fString GetResolvedPath(const fString& path);

    bool GetFileInfo(const fString& path, fFileInfo* info);
    bool FileExists(const fString& path);
    bool CreateDirectory(const fString& path);
    bool Delete(const fString& path);
    bool IsDirectory(const fString& path);
    // Creates every missing folder of the path, parents first.
    bool CreateDirectoryTree(const fString& path);

    // Enumeration of a directory. A device root that lies in the directory
    // is listed once, as a directory, whether or not the directory's own
    // device holds an entry of that name. FindNext: 0 entry, 1 no more,
    // 2 error. FindClose frees the enumeration and returns the result of
    // closing the device search (0 when it was closed already).
    fFileSystemFind* FindFirst(const fString& directory);
    uint32_t FindNext(fFileSystemFind* find);
    uint32_t FindClose(fFileSystemFind* find);

    const fString& GetBaseDirectory() const { return m_baseDirectory; }
    fFileDevice* GetDefaultDevice() const { return m_defaultDevice; }

private:
    fFileSystem();
    ~fFileSystem();
    static void ShutdownLocked();
    void Startup();
    void DestroyDevices();
    fFileDevice* FindDeviceLocked(const char* path);
    // The device of the path with the device's form in out; null when no
    // device owns the path or its device form is empty.
    fFileDevice* DeviceForm(const fString& path, fString& out);
    bool IsMountPoint(const fString& directory, const fString& name);
    bool CreateDirectoryTreeCanonical(const fString& path);

    fTreeMap<fString, fFileDevice*> m_devices;  // by root, byte order
    fString      m_baseDirectory;
    fFileDevice* m_defaultDevice = nullptr;
    [[maybe_unused]] void*        m_openFilter = nullptr;  // never set in this system
};
