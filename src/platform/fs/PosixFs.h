// POSIX file services behind the kit's file device.
//
// Every function here takes a path in the kit's spelling and converts it at
// the system call: '\' becomes '/', a drive-letter root ("C:\") stands for
// the POSIX root, and when a path does not exist with its exact letter case
// each component that has no exact match is looked up without regard to
// ASCII letter case (resource names are lower-cased before they are opened,
// while folders on disk keep their mixed case). File names are UTF-8 bytes
// and pass through unchanged.
//
// Failures are results (-1, false, null); errno holds the cause.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Access and creation of FileOpen.
enum : uint32_t {
    kFileRead        = 0x1,  // read access
    kFileWrite       = 0x2,  // write access; a missing file is created
    kFileTruncate    = 0x4,  // with kFileWrite: an existing file is emptied
    kFileNoBuffering = 0x8,  // without kFileWrite: bypass the page cache when the file system allows it
};

// The system path for a kit path: separators, drive root and letter case as
// described above. The case fix-up only runs when the exact path is missing.
std::string NativePath(const char* path);

// Descriptor of the opened file, or -1. Without kFileWrite the file must exist.
// The open never waits on a FIFO or a device. Reading opens regular files
// only; writing also takes a character device (/dev/null). A directory
// (EISDIR) or any other kind of file (ENXIO) is refused like a missing one.
int     FileOpen(const char* path, uint32_t mode);
// The same for reading a system path as it stands (no separator, drive or
// letter-case conversion): settings files the platform itself reads whole.
int     OpenRegularForRead(const char* nativePath);
bool    FileClose(int fd);
// Transfers at an absolute offset, independent of the descriptor's position.
// The result is the byte count; a failure after some bytes have moved gives
// the count moved so far, a failure before any gives -1.
int64_t FileRead(int fd, uint64_t offset, uint64_t size, void* buffer);
int64_t FileWrite(int fd, uint64_t offset, uint64_t size, const void* buffer);
// origin 0 start, 1 current, 2 end; the new position or -1.
int64_t FileSeek(int fd, int64_t offset, int origin);
bool    FileSync(int fd);
bool    FileTruncate(int fd, uint64_t size);
int64_t FileSize(int fd);

// What Stat reports of a path. Times are nanoseconds since 1970-01-01 UTC;
// the creation time is the birth time where the file system records one,
// the last-write time otherwise.
struct FileStat {
    int64_t  creationNs;
    int64_t  lastWriteNs;
    int64_t  lastAccessNs;
    uint64_t size;
    bool     isDirectory;
    bool     readOnly;  // nobody may write it
};

bool Stat(const char* path, FileStat* out);
// After a failure: the path (or one of its folders) does not exist.
bool LastErrorIsMissing();
bool Exists(const char* path);
bool SetReadOnly(const char* path, bool readOnly);
// Sets the last-access and last-write times (nanoseconds since 1970, as Stat
// reports them); a null time is left as it is.
bool SetTimes(const char* path, const int64_t* lastAccessNs, const int64_t* lastWriteNs);
// Makes a folder's entries durable (fsync of the folder).
bool SyncDirectory(const char* path);
bool MakeDirectory(const char* path);
bool RemoveDirectory(const char* path);  // must be empty
bool RemoveFile(const char* path);
// Both fail when the destination exists. MovePath moves a file across file
// systems by copying it; a directory only moves within one.
bool MovePath(const char* from, const char* to);
bool CopyFile(const char* from, const char* to);
// Copies the regular file at from into the open file out, from where out
// stands; a source that is no regular file is refused (EISDIR, ENXIO)
// without waiting on it.
bool CopyFileInto(const char* from, int out);
// Space of the file system holding path: bytes available to the caller and
// total bytes.
bool DiskSpace(const char* path, uint64_t* freeToCaller, uint64_t* total);

// Directory enumeration. "." and ".." are reported like other entries.
struct DirSearch;
DirSearch* DirOpen(const char* path);
// 0 an entry (name valid until the next call), 1 no more entries, 2 error.
uint32_t   DirNext(DirSearch* search, const char** name, bool* isDirectory);
bool       DirClose(DirSearch* search);  // frees the search in every case

}  // namespace plat
