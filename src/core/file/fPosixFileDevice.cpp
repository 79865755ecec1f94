// The POSIX file device.
#include "core/file/fPosixFileDevice.h"

#include <climits>
#include <ctime>
#include "core/file/fPath.h"
#include "platform/fs/PosixFs.h"

namespace {

// A handle is the descriptor plus one, so that 0 stays invalid.
fFileHandle ToHandle(int fd) { return fd < 0 ? 0 : (fFileHandle)fd + 1; }
// Handle 0 and any handle above INT_MAX + 1 give -1, which every function below rejects through
// its fd < 0 test. For example, handle 5 gives descriptor 4 and handle 0 gives -1.
int ToFd(fFileHandle h) { return (h == 0 || h > (fFileHandle)INT_MAX + 1) ? -1 : (int)(h - 1); }

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeEpoch = 116444736000000000LL;

// The result is in 100 ns units counted from 1601, so Unix time 0 gives 116444736000000000.
// Division truncates toward zero, and any time before 1601 is clamped to 0.
uint64_t ToFileTime(int64_t unixNs) {
    int64_t t = unixNs / 100 + kFileTimeEpoch;
    return t < 0 ? 0 : (uint64_t)t;
}

// A date whose conversion fails keeps its old bytes.
void ToDate(int64_t unixNs, fFileDate& d) {
    // Division truncates toward zero, so the next line floors negative times to whole seconds. For
    // example, -1 ns first gives s = 0, then -1, which is 1969-12-31 23:59:59.
    time_t s = (time_t)(unixNs / 1000000000);
    if (unixNs < 0 && unixNs % 1000000000) --s;
    struct tm tm;
    // Years outside 1601..30827 are treated like a failed conversion and leave the date as it was.
    if (!gmtime_r(&s, &tm) || tm.tm_year + 1900 < 1601 || tm.tm_year + 1900 > 30827) return;
    d.year = (uint16_t)(tm.tm_year + 1900);
    d.month = (uint8_t)(tm.tm_mon + 1);
    d.day = (uint8_t)tm.tm_mday;
    d.hour = (uint8_t)tm.tm_hour;
    d.minute = (uint8_t)tm.tm_min;
    // A leap second (tm_sec 60) is stored as 59.
    d.second = (uint8_t)(tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

}  // namespace

// The two unnamed parameters are ignored. The I/O queue is built only when a factory has been
// registered. Without one, m_queue stays null, Initialise succeeds and Submit fails.
fPosixFileDevice::fPosixFileDevice(const fString& root, uint32_t optionWord, uint32_t queueMode, uint32_t,
                                   uint32_t, uint32_t core)
    : fFileDevice(fPath::Canonicalise(root)), m_optionWord(optionWord), m_queueMode(queueMode), m_core(core) {
    if (IOQueueFactory make = GetIOQueueFactory()) m_queue = make(m_root, m_queueMode, m_core);
}

fPosixFileDevice::~fPosixFileDevice() { delete m_queue; }

bool fPosixFileDevice::Initialise() { return m_queue ? m_queue->Initialise() : true; }
bool fPosixFileDevice::Shutdown() { return true; }
bool fPosixFileDevice::Submit(fIORequest* request) { return m_queue && m_queue->Submit(request); }
fEvent* fPosixFileDevice::GetQueueEvent() { return m_queue ? m_queue->GetEvent() : nullptr; }
fThread* fPosixFileDevice::GetQueueThread() { return m_queue ? m_queue->GetThread() : nullptr; }

// deviceOut is set even when the open fails. Flag 0x1 adds read and 0x2 adds write. 0x4 (truncate)
// counts only with write, and 0x10 (no buffering) only without write. So 0x7 gives read, write and
// truncate, 0x11 gives read and no buffering, and 0x14 gives no buffering alone. A negative
// descriptor from FileOpen becomes handle 0.
fFileHandle fPosixFileDevice::Open(const char* path, uint32_t* flags, uint64_t*, void*, void*,
                                   fFileDevice** deviceOut) {
    if (deviceOut) *deviceOut = this;
    if (!path || !path[0]) return 0;
    uint32_t f = flags ? *flags : 0;
    uint32_t mode = 0;
    if (f & 0x1) mode |= plat::kFileRead;
    if (f & 0x2) {
        mode |= plat::kFileWrite;
        if (f & 0x4) mode |= plat::kFileTruncate;
    } else if (f & 0x10) {
        mode |= plat::kFileNoBuffering;
    }
    return ToHandle(plat::FileOpen(path, mode));
}

bool fPosixFileDevice::Close(fFileHandle handle) {
    int fd = ToFd(handle);
    return fd >= 0 && plat::FileClose(fd);
}

// The flags argument is unused. A null buffer is accepted only for a zero size.
int64_t fPosixFileDevice::Read(fFileHandle handle, uint32_t, uint64_t offset, uint64_t size, void* buffer) {
    int fd = ToFd(handle);
    if (fd < 0 || (!buffer && size)) return -1;
    return plat::FileRead(fd, offset, size, buffer);
}

int64_t fPosixFileDevice::Write(fFileHandle handle, uint32_t, uint64_t offset, uint64_t size, const void* buffer) {
    int fd = ToFd(handle);
    if (fd < 0 || (!buffer && size)) return -1;
    return plat::FileWrite(fd, offset, size, buffer);
}

// The offset is passed on as a signed value and the origin unchanged as an int.
int64_t fPosixFileDevice::Seek(fFileHandle handle, uint64_t offset, uint32_t origin) {
    int fd = ToFd(handle);
    return fd < 0 ? -1 : plat::FileSeek(fd, (int64_t)offset, (int)origin);
}

bool fPosixFileDevice::Flush(fFileHandle handle) {
    int fd = ToFd(handle);
    return fd >= 0 && plat::FileSync(fd);
}

bool fPosixFileDevice::SetSize(fFileHandle handle, uint64_t size) {
    int fd = ToFd(handle);
    return fd >= 0 && plat::FileTruncate(fd, size);
}

// The path argument is ignored; the size comes from the descriptor.
int64_t fPosixFileDevice::GetSize(fFileHandle handle, const fString&) {
    int fd = ToFd(handle);
    return fd < 0 ? -1 : plat::FileSize(fd);
}

// Each of the three times is stored twice: as a 100 ns count from 1601 and as a calendar date. A
// date whose conversion fails keeps whatever info already held.
bool fPosixFileDevice::GetFileInfo(const char* path, fFileInfo* info) {
    plat::FileStat st;
    if (!info || !path || !plat::Stat(path, &st)) return false;
    info->creationTime = ToFileTime(st.creationNs);
    ToDate(st.creationNs, info->creationDate);
    info->lastWriteTime = ToFileTime(st.lastWriteNs);
    ToDate(st.lastWriteNs, info->lastWriteDate);
    info->lastAccessTime = ToFileTime(st.lastAccessNs);
    ToDate(st.lastAccessNs, info->lastAccessDate);
    info->size = st.size;
    info->type = st.isDirectory ? kFileTypeDirectory : kFileTypeFile;
    // The only attribute POSIX keeps is whether anyone may write; a plain
    // writable file is "normal".
    info->attributes = st.readOnly ? (uint32_t)kFileAttrReadOnly : (st.isDirectory ? 0u : (uint32_t)kFileAttrNormal);
    // valid is set only on this success path; on failure info is not touched.
    info->valid = 1;
    return true;
}

bool fPosixFileDevice::SetFileInfo(const char* path, const fFileInfo* info) {
    if (!info || !path) return false;
    // Of the attributes only read-only has a POSIX counterpart.
    bool readOnly = !(info->attributes & kFileAttrNormal) && (info->attributes & kFileAttrReadOnly);
    // kFileAttrNormal wins over kFileAttrReadOnly. Attributes carrying both bits, or lacking
    // read-only, make the path writable.
    return plat::SetReadOnly(path, readOnly);
}

bool fPosixFileDevice::Exists(const char* path) { return path && plat::Exists(path); }

bool fPosixFileDevice::CreateDirectory(const char* path) { return path && plat::MakeDirectory(path); }

bool fPosixFileDevice::Delete(const char* path) {
    if (!path) return false;
    plat::FileStat st;
    // Only a failed stat whose error is "missing" counts as success. Any other stat failure
    // returns false.
    if (!plat::Stat(path, &st)) return plat::LastErrorIsMissing();  // already gone
    return st.isDirectory ? plat::RemoveDirectory(path) : plat::RemoveFile(path);
}

bool fPosixFileDevice::Move(const char* from, const char* to) { return from && to && plat::MovePath(from, to); }

bool fPosixFileDevice::Copy(const char* from, const char* to) { return from && to && plat::CopyFile(from, to); }

int64_t fPosixFileDevice::GetFreeSpace() {
    uint64_t freeBytes = 0, total = 0;
    // Free and used space are measured for the device root, whatever file the caller has in mind.
    if (!plat::DiskSpace(m_root.CStr(), &freeBytes, &total)) return -1;
    return (int64_t)freeBytes;
}

int64_t fPosixFileDevice::GetUsedSpace() {
    uint64_t freeBytes = 0, total = 0;
    if (!plat::DiskSpace(m_root.CStr(), &freeBytes, &total)) return -1;
    // Used space is the total minus the free bytes.
    return (int64_t)(total - freeBytes);
}

// The first entry is read at once, so an empty or unreadable directory closes its search and gives
// null. A record that is returned owns the search until FindClose.
fFindRecord* fPosixFileDevice::FindFirst(const char* directory) {
    if (!directory) return nullptr;
    plat::DirSearch* search = plat::DirOpen(directory);
    if (!search) return nullptr;
    const char* name = nullptr;
    bool isDir = false;
    if (plat::DirNext(search, &name, &isDir) != 0) {
        plat::DirClose(search);
        return nullptr;
    }
    fFindRecord* rec = new fFindRecord;
    rec->search = search;
    rec->name = name;
    rec->type = isDir ? kFileTypeDirectory : kFileTypeFile;
    return rec;
}

uint32_t fPosixFileDevice::FindNext(fFindRecord* record) {
    if (!record || !record->search) return kFindError;
    const char* name = nullptr;
    bool isDir = false;
    // A result of 0 means an entry was read. Only then is the record updated; any other result is
    // passed back unchanged.
    uint32_t r = plat::DirNext(static_cast<plat::DirSearch*>(record->search), &name, &isDir);
    if (r == 0) {
        record->name = name;
        record->type = isDir ? kFileTypeDirectory : kFileTypeFile;
    }
    return r;
}

uint32_t fPosixFileDevice::FindClose(fFindRecord* record) {
    if (!record) return kFindError;
    uint32_t r = kFindError;
    // The record is deleted whatever DirClose returns, so the caller must not touch it afterwards.
    if (record->search) r = plat::DirClose(static_cast<plat::DirSearch*>(record->search)) ? kFindEntry : kFindNoMore;
    delete record;
    return r;
}
