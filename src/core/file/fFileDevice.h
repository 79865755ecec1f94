// A file device owns one subtree of the file namespace (its root) and
// performs every system file operation for paths under it. The file system
// hands each path to the device with the longest matching root.
//
// Every operation reports failure by its result (false, 0, -1, null or the
// codes below) and writes no message. Open to FindClose may be called from
// any thread; a device keeps no per-call state.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/file/fFileInfo.h"
#include "core/str/fString.h"

struct fIORequest;
class fEvent;
class fThread;
class fFileDevice;
class fStreamDecoder;

// Handle of an open file; 0 is never a valid handle.
typedef uint64_t fFileHandle;

// Results of FindNext and FindClose.
enum : uint32_t {
    kFindEntry   = 0,  // FindNext: the record holds the next entry. FindClose: closed.
    kFindNoMore  = 1,  // FindNext: no entries left. FindClose: the system refused.
    kFindError   = 2,  // FindNext: an error. FindClose: the record held no search.
};

// A directory search of a device: the system's search and the current entry.
struct fFindRecord {
    void*    search = nullptr;
    fString  name;
    uint32_t type = 0;  // kFileTypeFile or kFileTypeDirectory
};

// The I/O queue a device hands asynchronous requests to. The asynchronous
// file layer supplies it through fFileDevice::SetIOQueueFactory; a device
// created without one refuses submissions.
class fDeviceIOQueue {
public:
    virtual ~fDeviceIOQueue() {}  // stops and joins the queue's thread
    virtual bool Initialise() = 0;  // configures the queue's limits
    virtual bool Submit(fIORequest* request) = 0;
    virtual fEvent* GetEvent() = 0;
    virtual fThread* GetThread() = 0;
};

// A device lives as long as the file system that owns it, so the device
// object, its root and its queue come from the default heap whatever heap
// the thread that makes it has pushed. A device's own blocks that outlive
// its constructor should be made under fDefaultHeapScope (fDefaultHeapScope.h) too.
class fFileDevice {
public:
    explicit fFileDevice(const fString& root);
    virtual ~fFileDevice() {}
    fFileDevice(const fFileDevice&) = delete;
    fFileDevice& operator=(const fFileDevice&) = delete;
    static void* operator new(size_t size);
    static void operator delete(void* p);

    // The device's form of a path: an absolute path under the root,
    // canonicalised strictly (empty when it lies under another root); a
    // relative path joined onto the file system's base directory.
    virtual fString& GetDevicePath(fString& out, const fString& path);
    // Absolute paths unchanged; a relative path joined onto the root.
    virtual fString& GetFullPath(fString& out, const fString& path);
    virtual const fString& GetRoot() { return m_root; }

    virtual bool Initialise() = 0;
    virtual bool Shutdown() = 0;
    virtual bool Submit(fIORequest* request) = 0;

    // Open flags are those of fFile (read 0x1, write 0x2, create empty 0x4,
    // no system buffering 0x10). The device stores itself in *deviceOut.
    // The base offset, decoder map and file are for the asynchronous layer.
    virtual fFileHandle Open(const char* path, uint32_t* flags, uint64_t* baseOffset, void* decoders,
                             void* file, fFileDevice** deviceOut) = 0;
    // Releases the handle in every case; false for an invalid handle or
    // when the system reported an error while closing.
    virtual bool Close(fFileHandle handle) = 0;
    // The byte count transferred at the absolute offset; a failure after
    // some bytes gives the count so far, a failure before any gives -1.
    virtual int64_t Read(fFileHandle handle, uint32_t flags, uint64_t offset, uint64_t size, void* buffer) = 0;
    virtual int64_t Write(fFileHandle handle, uint32_t flags, uint64_t offset, uint64_t size,
                          const void* buffer) = 0;
    // origin 0 start, 1 current, 2 end; the new position or -1.
    virtual int64_t Seek(fFileHandle handle, uint64_t offset, uint32_t origin) = 0;
    virtual bool Flush(fFileHandle handle) = 0;
    virtual bool SetSize(fFileHandle handle, uint64_t size) = 0;
    virtual int64_t GetSize(fFileHandle handle, const fString& path) = 0;
    virtual int64_t Query15(fFileHandle handle) = 0;
    virtual bool GetFileInfo(const char* path, fFileInfo* info) = 0;
    virtual bool SetFileInfo(const char* path, const fFileInfo* info) = 0;
    virtual bool Exists(const char* path) = 0;
    virtual bool CreateDirectory(const char* path) = 0;
    // A missing path counts as deleted; a directory must be empty.
    virtual bool Delete(const char* path) = 0;
    // Both fail when the destination exists.
    virtual bool Move(const char* from, const char* to) = 0;
    virtual bool Copy(const char* from, const char* to) = 0;
    virtual bool Query23() = 0;
    virtual bool Query24() = 0;
    virtual int64_t GetFreeSpace() = 0;
    virtual int64_t GetUsedSpace() = 0;
    // A search over the directory's entries standing on the first one
    // ("." and ".." included), or null.
    virtual fFindRecord* FindFirst(const char* directory) = 0;
    virtual uint32_t FindNext(fFindRecord* record) = 0;
    virtual uint32_t FindClose(fFindRecord* record) = 0;  // frees the record
    virtual bool Query30() = 0;
    virtual fEvent* GetQueueEvent() = 0;
    virtual fThread* GetQueueThread() = 0;
    virtual void* Query33() = 0;

    // Creates the I/O queue of every device constructed afterwards: the
    // device's root, the queue mode and the processor core of its thread.
    typedef fDeviceIOQueue* (*IOQueueFactory)(const fString& root, uint32_t mode, uint32_t core);
    static void SetIOQueueFactory(IOQueueFactory factory);
    static IOQueueFactory GetIOQueueFactory();

protected:
    fString m_root;
};
