// Replacing a file through rename(2), which swaps the name atomically.
#include "platform/fs/ReplaceFile.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/fs/PosixFs.h"

namespace plat {
namespace {

constexpr uint32_t kLogSize = 64;
std::atomic<uint8_t> g_failStep{kReplaceNoStep};
std::atomic<uint32_t> g_logCount{0};
std::atomic<uint8_t> g_log[kLogSize];

// fsync of a path opened with the given flags. A path that cannot be opened
// counts as synchronised (the rename still decides the result); a failed
// fsync does not.
bool SyncPath(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return true;
    bool ok = fsync(fd) == 0;
    const int cause = errno;
    close(fd);
    errno = cause;
    return ok;
}

// The end of the decimal number at text as printf prints one no greater
// than max (digits only, no leading zero unless it is 0), its value in
// *value; null when text does not start with such a number.
const char* EndOfNumber(const char* text, uint64_t max, uint64_t* value) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(text[0]) || (text[0] == '0' && digit(text[1]))) return nullptr;
    uint64_t n = 0;
    for (; digit(*text); ++text) {
        const uint64_t d = (uint64_t)(*text - '0');
        if (n > (max - d) / 10) return nullptr;
        n = n * 10 + d;
    }
    *value = n;
    return text;
}

}  // namespace

void SetReplaceFailStep(ReplaceStep step) { g_failStep.store(step); }

bool ReplaceStepFails(ReplaceStep step) {
    if (g_failStep.load() != step) return false;
    errno = EIO;
    return true;
}

void RecordReplaceStep(ReplaceStep step) {
    const uint32_t at = g_logCount.fetch_add(1);
    g_log[at % kLogSize].store(step);
}

uint32_t ReadReplaceSteps(uint8_t* out, uint32_t capacity) {
    const uint32_t count = g_logCount.load();
    const uint32_t kept = count < kLogSize ? count : kLogSize;
    const uint32_t n = kept < capacity ? kept : capacity;
    for (uint32_t i = 0; i < n; ++i) out[i] = g_log[(count - kept + i) % kLogSize].load();
    return n;
}

void ClearReplaceSteps() { g_logCount.store(0); }

bool ReplaceFile(const char* from, const char* to) {
    std::string a = NativePath(from), b = NativePath(to);
    if (a.empty() || b.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat target, source;
    bool modeChanged = false;
    if (stat(b.c_str(), &target) == 0) {
        if ((target.st_mode & 0222) == 0) {
            errno = EACCES;
            return false;
        }
        // The new file gets the old one's permissions (the writer created it
        // with the default ones); when they cannot be set it keeps those.
        // Only a file passes its bits on: a folder in the way fails the move.
        if (S_ISREG(target.st_mode) && stat(a.c_str(), &source) == 0 &&
            (source.st_mode & 07777) != (target.st_mode & 07777))
            modeChanged = chmod(a.c_str(), target.st_mode & 07777) == 0;
    }
    // A move that does not happen leaves the source as it was, its mode too.
    const auto fail = [&] {
        const int cause = errno;
        if (modeChanged) chmod(a.c_str(), source.st_mode & 07777);
        errno = cause;
        return false;
    };
    if (ReplaceStepFails(kReplaceSync) || !SyncPath(a, O_RDONLY)) return fail();
    RecordReplaceStep(kReplaceSync);
    if (ReplaceStepFails(kReplaceRename) || rename(a.c_str(), b.c_str()) != 0) return fail();
    RecordReplaceStep(kReplaceRename);
    const size_t slash = b.rfind('/');
    // The name has changed; a folder that cannot be synchronised now does
    // not undo that, so the move counts as done.
    SyncPath(slash == std::string::npos ? std::string(".") : b.substr(0, slash == 0 ? 1 : slash),
             O_RDONLY | O_DIRECTORY);
    RecordReplaceStep(kReplaceSyncFolder);
    return true;
}

bool MoveOver(const char* from, const char* to) {
    const std::string a = from ? NativePath(from) : std::string(), b = to ? NativePath(to) : std::string();
    if (a.empty() || b.empty()) {
        errno = ENOENT;
        return false;
    }
    if (rename(a.c_str(), b.c_str()) != 0) return false;
    const size_t slash = b.rfind('/');
    SyncPath(slash == std::string::npos ? std::string(".") : b.substr(0, slash == 0 ? 1 : slash),
             O_RDONLY | O_DIRECTORY);
    return true;
}

std::string ReplacementTarget(const char* path) {
    std::string p = path ? NativePath(path) : std::string();
    // As many links as the system follows in one path.
    for (int hops = 0; !p.empty() && hops <= 40; ++hops) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char link[4096];
        const ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
        if (n <= 0) return p;
        link[n] = 0;
        if (link[0] == '/') {
            p = link;
        } else {
            const size_t slash = p.rfind('/');
            p = slash == std::string::npos ? std::string(link) : p.substr(0, slash + 1) + link;
        }
    }
    errno = ELOOP;
    return std::string();
}

bool IsReadOnlyFile(const char* path) {
    const std::string p = path ? NativePath(path) : std::string();
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

void UniqueTempSuffix(char* out, size_t size, const char* ending) {
    static std::atomic<unsigned> s_count{0};
    const unsigned n = s_count.fetch_add(1, std::memory_order_relaxed);
    snprintf(out, size, ".%ld-%u%s", (long)getpid(), n, ending ? ending : "");
}

int CreateTempFile(const char* path, const char* ending, std::string* temp) {
    const std::string file = path ? NativePath(path) : std::string();
    if (file.empty()) {
        errno = ENOENT;
        return -1;
    }
    // A name another writer took (one of another process id namespace can
    // have this one's process id) is passed over for the next.
    for (int tries = 0; tries < 16; ++tries) {
        char suffix[64];
        UniqueTempSuffix(suffix, sizeof suffix, ending);
        const std::string name = file + suffix;
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // A file system without locks still gets the file: the age rule
        // alone then keeps it from the remover while it is written.
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (temp) *temp = std::string(path) + suffix;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

void ReleaseTempFile(int fd) {
    if (fd >= 0) close(fd);
}

uint32_t RemoveStrayTempFiles(const char* path, const char* ending) {
    const std::string file = path ? NativePath(path) : std::string();
    if (file.empty()) return 0;
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    const time_t now = time(nullptr);
    uint32_t removed = 0;
    while (const dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (std::strncmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != '.') continue;
        // ".<process id>-<count><ending>" exactly as UniqueTempSuffix prints
        // it, nothing else.
        uint64_t pid = 0, count = 0;
        const char* rest = EndOfNumber(name + base.size() + 1, LONG_MAX, &pid);
        if (!rest || pid == 0 || *rest != '-') continue;
        rest = EndOfNumber(rest + 1, UINT_MAX, &count);
        if (!rest || std::strcmp(rest, ending ? ending : "") != 0) continue;
        const std::string stray = folder + "/" + name;
        // Without waiting: a FIFO of that name is not opened for good, and a
        // writer's lock is not waited for.
        const int fd = open(stray.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        // Held by its writer, or changed lately (a writer between making
        // its file and locking it): in use.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            st.st_mtime <= now - kStrayTempAgeSeconds && unlink(stray.c_str()) == 0)
            ++removed;
        close(fd);
    }
    closedir(dir);
    return removed;
}

bool IsDanglingLink(const char* path) {
    const std::string p = path ? NativePath(path) : std::string();
    struct stat st;
    if (p.empty() || lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    const std::string target = ReplacementTarget(path);
    if (target.empty() || lstat(target.c_str(), &st) == 0 || errno != ENOENT) return false;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace plat
