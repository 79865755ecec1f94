// The file device of this port, over the POSIX file services of
// platform/fs (it stands where the system's native device would).
#pragma once
#include "core/file/fFileDevice.h"

// The device over the POSIX file services: paths are handed to the system
// with '/' separators, a drive root standing for the POSIX root, and with
// the case fallback of platform/fs.
class fPosixFileDevice : public fFileDevice {
public:
    // The root is canonicalised leniently ("C:\" and "\" keep their separator,
    // a directory root loses a trailing one). optionWord is read only by
    // Query30; queueMode and core go to the I/O queue.
    fPosixFileDevice(const fString& root, uint32_t optionWord = 0, uint32_t queueMode = 0, uint32_t unused1 = 0,
                     uint32_t unused2 = 0, uint32_t core = 1);
    ~fPosixFileDevice() override;

    bool Initialise() override;
    bool Shutdown() override;
    bool Submit(fIORequest* request) override;
    fFileHandle Open(const char* path, uint32_t* flags, uint64_t* baseOffset, void* decoders, void* file,
                     fFileDevice** deviceOut) override;
    bool Close(fFileHandle handle) override;
    int64_t Read(fFileHandle handle, uint32_t flags, uint64_t offset, uint64_t size, void* buffer) override;
    int64_t Write(fFileHandle handle, uint32_t flags, uint64_t offset, uint64_t size, const void* buffer) override;
    int64_t Seek(fFileHandle handle, uint64_t offset, uint32_t origin) override;
    bool Flush(fFileHandle handle) override;
    bool SetSize(fFileHandle handle, uint64_t size) override;
    int64_t GetSize(fFileHandle handle, const fString& path) override;
    int64_t Query15(fFileHandle) override { return -1; }
    bool GetFileInfo(const char* path, fFileInfo* info) override;
    bool SetFileInfo(const char* path, const fFileInfo* info) override;
    bool Exists(const char* path) override;
    bool CreateDirectory(const char* path) override;
    bool Delete(const char* path) override;
    bool Move(const char* from, const char* to) override;
    bool Copy(const char* from, const char* to) override;
    bool Query23() override { return true; }
    bool Query24() override { return true; }
    int64_t GetFreeSpace() override;
    int64_t GetUsedSpace() override;
    fFindRecord* FindFirst(const char* directory) override;
    uint32_t FindNext(fFindRecord* record) override;
    uint32_t FindClose(fFindRecord* record) override;
    bool Query30() override { return m_optionWord != 0 && m_queueMode == 1; }
    fEvent* GetQueueEvent() override;
    fThread* GetQueueThread() override;
    void* Query33() override { return nullptr; }

    // The device's I/O queue, or null when none was created.
    fDeviceIOQueue* GetIOQueue() { return m_queue; }

private:
    uint32_t m_optionWord;
    uint32_t m_queueMode;
    uint32_t m_core;
    fDeviceIOQueue* m_queue = nullptr;
};
