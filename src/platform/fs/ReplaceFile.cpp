// Replacing a file through rename(2), which swaps the name atomically.
#include "platform/fs/ReplaceFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <atomic>
#include <string>

#include "platform/fs/PosixFs.h"

namespace plat {
namespace {

// fsync of a path opened with the given flags; a path that cannot be opened
// counts as synchronised (the rename still decides the result).
void SyncPath(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool ReplaceFile(const char* from, const char* to) {
    std::string a = NativePath(from), b = NativePath(to);
    if (a.empty() || b.empty()) {
        errno = ENOENT;
        return false;
    }
    SyncPath(a, O_RDONLY);
    if (rename(a.c_str(), b.c_str()) != 0) return false;
    const size_t slash = b.rfind('/');
    SyncPath(slash == std::string::npos ? std::string(".") : b.substr(0, slash == 0 ? 1 : slash),
             O_RDONLY | O_DIRECTORY);
    return true;
}

void UniqueTempSuffix(char* out, size_t size) {
    static std::atomic<unsigned> s_count{0};
    const unsigned n = s_count.fetch_add(1, std::memory_order_relaxed);
    snprintf(out, size, ".%ld-%u.tmp", (long)getpid(), n);
}

}  // namespace plat
