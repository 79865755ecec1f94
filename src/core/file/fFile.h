// fFile: the synchronous file of the kit. It opens a path through the file
// system when constructed, reads and writes through the device that owns
// the path, and keeps one window of the file (the buffer size, 64 KiB at
// every call site, aligned to its own size) so that small transfers cost
// one device transfer per window. Larger reads and writes go straight to
// the device.
//
// The ok flag is sticky: a failed open, device transfer, window write-out or
// close clears it for good. A failure is also reported by the call that met
// it: reads give -1 or only the bytes delivered before the failure, writes
// and seeks -1, Close false.
#pragma once
#include <cstdint>
#include "core/file/fFileDevice.h"
#include "core/str/fString.h"

class fStreamDecoder;

// Open flags.
enum : uint32_t {
    kFileFlagRead        = 0x01,  // reading allowed
    kFileFlagWrite       = 0x02,  // opened for writing; a missing file is created
    kFileFlagCreate      = 0x04,  // with kFileFlagWrite: start from an empty file
    kFileFlagNoBuffering = 0x10,  // read-only files: bypass the system cache, whole windows per transfer
    kFileFlagFilter      = 0x80,  // accepted and cleared at open
};

class fFile {
public:
    // Opens at once. The decoder is not supported by synchronous files and
    // must be null.
    fFile(const char* path, uint32_t flags, fStreamDecoder* decoder = nullptr, uint64_t bufferSize = 65536);
    fFile(const fString& path, uint32_t flags, fStreamDecoder* decoder = nullptr, uint64_t bufferSize = 65536);
    ~fFile();
    fFile(const fFile&) = delete;
    fFile& operator=(const fFile&) = delete;

    // Bytes read (fewer at the end of the file, 0 at or after it), or -1:
    // without read access, when nothing could be delivered, or when held
    // written bytes could not be written out first.
    int64_t Read(void* destination, uint64_t size);
    int64_t Read32(void* destination, uint32_t size) { return Read(destination, size); }
    // A negative size is refused (-1) rather than widened to a huge one.
    int64_t ReadSigned32(void* destination, int32_t size) { return size < 0 ? -1 : Read(destination, (uint64_t)size); }

    // Bytes accepted, or -1 (no write access, ok clear, or a failed
    // write-out of the window).
    int64_t Write(const void* source, uint64_t size);
    int64_t Write32(const void* source, uint32_t size) { return Write(source, size); }
    int64_t WriteSigned32(const void* source, int32_t size) { return size < 0 ? -1 : Write(source, (uint64_t)size); }

    // origin 0 start, 1 current position, 2 end (bytes still held for
    // writing included); the offset is two's complement for moves backwards.
    // A file not opened for writing cannot be positioned at or after its
    // end. The new position, or -1.
    int64_t Seek(uint64_t offset, uint32_t origin);

    // Writes out held bytes and closes: false when the file stays open or
    // anything failed, i.e. the ok flag.
    bool Close();

    bool IsOpen() const { return m_open != 0; }
    bool IsOk() const { return m_ok != 0; }
    // Read-only files: the size at open. Files opened for writing: the
    // device's current size, which leaves out bytes still held in the window.
    uint64_t GetSize();
    uint32_t GetSize32() { return (uint32_t)GetSize(); }
    uint64_t GetPosition64() const { return m_position; }
    const fString& GetPath() const { return m_givenPath; }

private:
    enum : uint32_t { kWindowWrite = 0, kWindowRead = 1 };

    bool Open();
    int64_t ReadBuffered(uint8_t* dst, uint64_t n, uint64_t offset);
    int64_t ReadUnbuffered(void* dst, uint64_t n);
    bool Fill(uint64_t offset, uint64_t end);
    int64_t WriteBuffered(const uint8_t* src, uint64_t n, uint64_t offset);
    bool FlushWindow();
    void StartWriteWindow(uint64_t offset);

    fString      m_path;       // the device's form once open
    fString      m_givenPath;  // as passed in
    uint64_t     m_position = 0;
    uint64_t     m_storedSize = 0;
    uint64_t     m_bufferSize;
    fFileDevice* m_device = nullptr;
    fFileHandle  m_handle = 0;
    uint8_t*     m_buffer = nullptr;     // the window
    uint8_t*     m_readAhead = nullptr;  // allocated with the window, unused by synchronous files
    uint64_t     m_windowStart = 0;
    uint64_t     m_windowOffset = 0;  // read: next byte in the window; write: bytes held
    uint64_t     m_windowValid = 0;   // read: bytes of file data; write: bytes held
    uint64_t     m_capacity = 0;      // 0 until the first successful open
    uint32_t     m_windowMode = kWindowRead;
    uint32_t     m_flags;
    uint8_t      m_ok = 1;
    uint8_t      m_open = 0;
};
