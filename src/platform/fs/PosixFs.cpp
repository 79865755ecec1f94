// POSIX file services: descriptors, path operations, enumeration.
#include "platform/fs/PosixFs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace plat {
namespace {

constexpr uint64_t kMaxChunk = 0x40000000;  // per system call

bool RangeOk(uint64_t offset, uint64_t size) {
    return offset <= (uint64_t)INT64_MAX && size <= (uint64_t)INT64_MAX - offset;
}

int64_t ToNs(const struct statx_timestamp& t) { return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec; }

// Copies the contents of one open file into another.
bool CopyContents(int in, int out) {
    for (;;) {
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, kMaxChunk, 0);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;  // not supported here: plain reads and writes from where it stopped
    }
    // On the heap: devices are called from threads with small stacks too.
    static constexpr size_t kChunk = 1 << 16;
    std::unique_ptr<char[]> block(new (std::nothrow) char[kChunk]);
    if (!block) {
        errno = ENOMEM;
        return false;
    }
    char* buf = block.get();
    for (;;) {
        ssize_t n = read(in, buf, kChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, (size_t)(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (w == 0) return false;
            done += w;
        }
    }
}

bool CopyNative(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(in);
        errno = e;
        return false;
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        int e = errno;
        close(in);
        errno = e;
        return false;
    }
    bool ok = CopyContents(in, out);
    int e = errno;
    if (close(out) != 0) {
        if (ok) e = errno;
        ok = false;
    }
    close(in);
    if (!ok) {
        unlink(to.c_str());  // no half copies
        errno = e;
    }
    return ok;
}

}  // namespace

namespace {

// open() that never waits on a FIFO or a device and keeps only what the
// caller can use as a file: a regular file, or for writing also a character
// device (such as /dev/null). Anything else is closed again, with errno
// EISDIR for a directory and ENXIO for the rest, so callers treat it like a
// file that is not there. What is kept gets its blocking mode back.
int OpenRegular(const char* native, int flags, mode_t mode) {
    int fd = open(native, flags | O_NONBLOCK, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    if (!S_ISREG(st.st_mode) && !(writing && S_ISCHR(st.st_mode))) {
        close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int FileOpen(const char* path, uint32_t mode) {
    std::string p = NativePath(path);
    if (p.empty()) {
        errno = ENOENT;
        return -1;
    }
    int flags = O_CLOEXEC;
    if ((mode & kFileRead) && (mode & kFileWrite)) flags |= O_RDWR;
    else if (mode & kFileWrite) flags |= O_WRONLY;
    else flags |= O_RDONLY;
    if (mode & kFileWrite) {
        flags |= O_CREAT;
        if (mode & kFileTruncate) flags |= O_TRUNC;
    } else if (mode & kFileNoBuffering) {
        int fd = OpenRegular(p.c_str(), flags | O_DIRECT, 0);
        if (fd >= 0 || errno != EINVAL) return fd;
        // The file system does not take direct transfers: buffered instead.
    }
    return OpenRegular(p.c_str(), flags, 0666);
}

int OpenRegularForRead(const char* nativePath) {
    if (!nativePath || !nativePath[0]) {
        errno = ENOENT;
        return -1;
    }
    return OpenRegular(nativePath, O_RDONLY | O_CLOEXEC, 0);
}

bool FileClose(int fd) {
    if (fd < 0) return false;
    // Linux releases the descriptor even when close reports an error, so
    // it is never retried; the error still reaches the caller.
    return close(fd) == 0;
}

int64_t FileRead(int fd, uint64_t offset, uint64_t size, void* buffer) {
    if (!RangeOk(offset, size)) {
        errno = EINVAL;
        return -1;
    }
    uint64_t done = 0;
    while (done < size) {
        uint64_t chunk = size - done < kMaxChunk ? size - done : kMaxChunk;
        ssize_t r = pread(fd, (char*)buffer + done, (size_t)chunk, (off_t)(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            int fl = fcntl(fd, F_GETFL);
            if (errno == EINVAL && fl >= 0 && (fl & O_DIRECT) && fcntl(fd, F_SETFL, fl & ~O_DIRECT) == 0)
                continue;  // a transfer the device cannot do directly: retry through the cache
            return done ? (int64_t)done : -1;
        }
        if (r == 0) break;
        done += (uint64_t)r;
        if ((uint64_t)r < chunk) {
            // A direct transfer stops short only at the end of the file; asking
            // again at an unaligned offset would be refused.
            int fl = fcntl(fd, F_GETFL);
            if (fl >= 0 && (fl & O_DIRECT)) break;
        }
    }
    return (int64_t)done;
}

int64_t FileWrite(int fd, uint64_t offset, uint64_t size, const void* buffer) {
    if (!RangeOk(offset, size)) {
        errno = EINVAL;
        return -1;
    }
    uint64_t done = 0;
    while (done < size) {
        uint64_t chunk = size - done < kMaxChunk ? size - done : kMaxChunk;
        ssize_t r = pwrite(fd, (const char*)buffer + done, (size_t)chunk, (off_t)(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return done ? (int64_t)done : -1;
        }
        if (r == 0) {
            errno = ENOSPC;
            return done ? (int64_t)done : -1;
        }
        done += (uint64_t)r;
    }
    return (int64_t)done;
}

int64_t FileSeek(int fd, int64_t offset, int origin) {
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) {
        errno = EINVAL;
        return -1;
    }
    off_t r = lseek(fd, (off_t)offset, whence);
    return r < 0 ? -1 : (int64_t)r;
}

bool FileSync(int fd) { return fsync(fd) == 0; }

bool FileTruncate(int fd, uint64_t size) {
    if (size > (uint64_t)INT64_MAX) {
        errno = EINVAL;
        return false;
    }
    for (;;) {
        if (ftruncate(fd, (off_t)size) == 0) return true;
        if (errno != EINTR) return false;
    }
}

int64_t FileSize(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return (int64_t)st.st_size;
}

bool Stat(const char* path, FileStat* out) {
    std::string p = NativePath(path);
    if (p.empty()) {
        errno = ENOENT;
        return false;
    }
    struct statx sx;
    // Follow links; a dangling link still answers for itself.
    if (statx(AT_FDCWD, p.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 &&
        statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    out->lastWriteNs = ToNs(sx.stx_mtime);
    out->lastAccessNs = ToNs(sx.stx_atime);
    out->creationNs = (sx.stx_mask & STATX_BTIME) ? ToNs(sx.stx_btime) : out->lastWriteNs;
    out->size = sx.stx_size;
    out->isDirectory = S_ISDIR(sx.stx_mode);
    out->readOnly = (sx.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return true;
}

bool LastErrorIsMissing() { return errno == ENOENT || errno == ENOTDIR; }

bool Exists(const char* path) {
    FileStat st;
    return Stat(path, &st);
}

bool SetReadOnly(const char* path, bool readOnly) {
    std::string p = NativePath(path);
    struct stat st;
    if (p.empty() || stat(p.c_str(), &st) != 0) return false;
    mode_t m = st.st_mode & 07777;
    // Read-only takes every write bit away; writable gives the owner one back.
    m = readOnly ? (m & ~(mode_t)(S_IWUSR | S_IWGRP | S_IWOTH)) : (m | S_IWUSR);
    return chmod(p.c_str(), m) == 0;
}

bool SetTimes(const char* path, const int64_t* lastAccessNs, const int64_t* lastWriteNs) {
    std::string p = NativePath(path);
    if (p.empty()) return false;
    auto toSpec = [](const int64_t* ns, timespec& t) {
        if (!ns) {
            t.tv_sec = 0;
            t.tv_nsec = UTIME_OMIT;
            return;
        }
        t.tv_sec = (time_t)(*ns / 1000000000);
        t.tv_nsec = (long)(*ns % 1000000000);
        if (t.tv_nsec < 0) {
            t.tv_nsec += 1000000000;
            --t.tv_sec;
        }
    };
    timespec times[2];
    toSpec(lastAccessNs, times[0]);
    toSpec(lastWriteNs, times[1]);
    return utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
}

bool SyncDirectory(const char* path) {
    std::string p = NativePath(path);
    if (p.empty()) return false;
    const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    const int cause = errno;
    close(fd);
    errno = cause;
    return ok;
}

bool MakeDirectory(const char* path) {
    std::string p = NativePath(path);
    return !p.empty() && mkdir(p.c_str(), 0777) == 0;
}

bool RemoveDirectory(const char* path) {
    std::string p = NativePath(path);
    return !p.empty() && rmdir(p.c_str()) == 0;
}

bool RemoveFile(const char* path) {
    std::string p = NativePath(path);
    return !p.empty() && unlink(p.c_str()) == 0;
}

bool MovePath(const char* from, const char* to) {
    std::string a = NativePath(from), b = NativePath(to);
    if (a.empty() || b.empty()) {
        errno = ENOENT;
        return false;
    }
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // No exclusive rename on this file system: check, then rename.
        struct stat st;
        if (lstat(b.c_str(), &st) == 0) {
            errno = EEXIST;
            return false;
        }
        if (rename(a.c_str(), b.c_str()) == 0) return true;
    }
    if (errno != EXDEV) return false;
    struct stat st;
    if (lstat(a.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EXDEV;
        return false;
    }
    if (!CopyNative(a, b)) return false;
    if (unlink(a.c_str()) != 0) {
        int e = errno;
        unlink(b.c_str());  // the source stays where it was
        errno = e;
        return false;
    }
    return true;
}

bool CopyFile(const char* from, const char* to) {
    std::string a = NativePath(from), b = NativePath(to);
    if (a.empty() || b.empty()) {
        errno = ENOENT;
        return false;
    }
    return CopyNative(a, b);
}

bool CopyFileInto(const char* from, int out) {
    const int in = OpenRegularForRead(NativePath(from).c_str());
    if (in < 0) return false;
    const bool ok = CopyContents(in, out);
    const int cause = errno;
    close(in);
    errno = cause;
    return ok;
}

bool DiskSpace(const char* path, uint64_t* freeToCaller, uint64_t* total) {
    std::string p = NativePath(path);
    struct statvfs sv;
    if (p.empty() || statvfs(p.c_str(), &sv) != 0) return false;
    *freeToCaller = (uint64_t)sv.f_bavail * sv.f_frsize;
    *total = (uint64_t)sv.f_blocks * sv.f_frsize;
    return true;
}

struct DirSearch {
    DIR* dir;
};

DirSearch* DirOpen(const char* path) {
    std::string p = NativePath(path);
    if (p.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    DIR* d = opendir(p.c_str());
    if (!d) return nullptr;
    return new DirSearch{d};
}

uint32_t DirNext(DirSearch* search, const char** name, bool* isDirectory) {
    if (!search || !search->dir) return 2;
    errno = 0;
    dirent* e = readdir(search->dir);
    if (!e) return errno == 0 ? 1 : 2;
    *name = e->d_name;
    if (e->d_type == DT_DIR) *isDirectory = true;
    else if (e->d_type == DT_REG) *isDirectory = false;
    else {
        // Links and file systems that leave the type open: ask (following links).
        struct stat st;
        *isDirectory = fstatat(dirfd(search->dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    return 0;
}

bool DirClose(DirSearch* search) {
    if (!search) return false;
    bool ok = search->dir && closedir(search->dir) == 0;
    delete search;
    return ok;
}

}  // namespace plat
