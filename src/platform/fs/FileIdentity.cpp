// File identities from stat(2); setting a file aside through a hard link.
#include "platform/fs/FileIdentity.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/fs/PosixFs.h"
#include "platform/fs/ReplaceFile.h"

namespace plat {
namespace {

FileIdentity FromStat(const struct stat& st) {
    FileIdentity id;
    id.device = (uint64_t)st.st_dev;
    id.inode = (uint64_t)st.st_ino;
    id.size = (uint64_t)st.st_size;
    id.lastWriteNs = (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    id.valid = S_ISREG(st.st_mode);
    return id;
}

// Gives the file open as fd the new name `name`: through its descriptor's
// entry in /proc, so that it is that file whatever its old name holds by
// now; without /proc through its old name, checked afterwards. ESTALE when
// the file is no longer the judged one or has no name left.
bool LinkOpenFile(int fd, const std::string& path, const FileIdentity& judged, const std::string& name) {
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    if (access("/proc/self/fd", F_OK) == 0) {  // the file was removed since it was opened
        errno = ESTALE;
        return false;
    }
    if (link(path.c_str(), name.c_str()) != 0) return false;
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && FromStat(st) == judged) return true;
    unlink(name.c_str());
    errno = ESTALE;
    return false;
}

}  // namespace

FileIdentity IdentifyFile(const char* path) {
    const std::string p = path ? NativePath(path) : std::string();
    struct stat st;
    if (p.empty()) {
        errno = ENOENT;
        return FileIdentity();
    }
    if (stat(p.c_str(), &st) != 0) return FileIdentity();
    const FileIdentity id = FromStat(st);
    if (!id.valid) errno = ENXIO;
    return id;
}

SetAsideResult SetAsideFile(const char* path, const FileIdentity& judged, const char* aside,
                            const char* tempEnding) {
    const std::string p = path ? path : "";
    const std::string a = aside ? aside : "";
    if (p.empty() || a.empty() || !judged.valid) return SetAsideResult::kNotThatFile;
    // Opened without waiting on what it is and without following a link put
    // in its place; the descriptor then pins the file that is checked.
    const int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? SetAsideResult::kNotThatFile
                                                                      : SetAsideResult::kFailed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !(FromStat(st) == judged)) {
        close(fd);
        return SetAsideResult::kNotThatFile;
    }
    // Held while the file has its extra name, which has the form of a
    // writer's temporary: RemoveStrayTempFiles leaves a held one alone, and
    // removes one that a killed run left.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string temp;
    bool linked = false;
    for (int tries = 0; tries < 16 && !linked; ++tries) {
        char suffix[64];
        UniqueTempSuffix(suffix, sizeof suffix, tempEnding);
        temp = p + suffix;
        linked = LinkOpenFile(fd, p, judged, temp);
        if (!linked && errno != EEXIST) break;
    }
    if (!linked) {
        const int cause = errno;
        close(fd);
        errno = cause;
        return cause == ESTALE ? SetAsideResult::kNotThatFile : SetAsideResult::kFailed;
    }
    if (rename(temp.c_str(), a.c_str()) != 0) {
        const int cause = errno;
        unlink(temp.c_str());
        close(fd);
        errno = cause;
        return SetAsideResult::kFailed;
    }
    // A rename between two names of one file (aside named it already)
    // leaves both: the extra one goes.
    unlink(temp.c_str());
    close(fd);
    const size_t slash = a.rfind('/');
    SyncDirectory(slash == std::string::npos ? "." : a.substr(0, slash == 0 ? 1 : slash).c_str());
    return SetAsideResult::kSetAside;
}

}  // namespace plat
