#include "platform/gpu/soft/ShaderJitDiskCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace platform::gpu::soft {

namespace {

constexpr char kMagic[8] = {'F', 'E', 'S', 'J', 'I', 'T', '0', '1'};
constexpr const char* kSuffix = ".jit";
constexpr uint64_t kMaxEntryBytes = uint64_t{64} << 20;

struct EntryHeader {
    char magic[8];
    uint64_t keyBytes;
    uint64_t objectBytes;
    uint64_t checksum;  // over the key, then the object code
};

// 64-bit FNV-1a, continued from h.
uint64_t Hash(const void* data, size_t bytes, uint64_t h = 14695981039346656037ull) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::string EntryName(const std::string& key) {
    char name[40];
    // Two differently seeded hashes make a name that different keys share
    // only by a very rare chance; the key inside the entry settles it.
    std::snprintf(name, sizeof name, "%016llx%016llx", static_cast<unsigned long long>(Hash(key.data(), key.size())),
                  static_cast<unsigned long long>(Hash(key.data(), key.size(), 0x9E3779B97F4A7C15ull)));
    return std::string(name) + kSuffix;
}

bool ReadFully(int fd, void* out, size_t bytes) {
    auto* p = static_cast<uint8_t*>(out);
    while (bytes) {
        const ssize_t n = read(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteFully(int fd, const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes) {
        const ssize_t n = write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// Makes every folder of path (and path itself), new ones readable by this
// user only.
bool MakeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A temporary file a writer leaves for the moment of its write:
// ".NAME.jit.PID.SERIAL.tmp". Its PID, or 0 when name is no such file.
long TemporaryFilePid(const std::string& name) {
    const std::string head = ".", tail = ".tmp";
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    const std::string inner = name.substr(head.size(), name.size() - head.size() - tail.size());
    const size_t serialDot = inner.rfind('.');
    if (serialDot == std::string::npos || serialDot == 0) return 0;
    const size_t pidDot = inner.rfind('.', serialDot - 1);
    if (pidDot == std::string::npos) return 0;
    const std::string stem = inner.substr(0, pidDot), suffix = kSuffix;
    const std::string pid = inner.substr(pidDot + 1, serialDot - pidDot - 1), serial = inner.substr(serialDot + 1);
    const auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (stem.size() <= suffix.size() || stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        !digits(pid) || !digits(serial))
        return 0;
    return std::strtol(pid.c_str(), nullptr, 10);
}

// Whether a writer's temporary file is left over: its process is gone, or
// it is older than a minute (no write takes that long; the PID may have
// been reused).
bool StaleTemporary(long pid, const struct stat& st) {
    if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) return true;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - st.st_mtim.tv_sec > 60;
}

// Whether name in folder is a writer's temporary file; one left over is
// removed.
bool RemoveIfStaleTemporary(const std::string& folder, const char* name) {
    const long pid = TemporaryFilePid(name);
    if (!pid) return false;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && StaleTemporary(pid, st)) unlink(path.c_str());
    return true;
}

// At the process's first read from a folder, the temporary files that
// stopped writers left there are removed: a folder that already holds every
// entry is never written, so its trim would never come.
void RemoveStaleTemporariesOnce(const std::string& folder) {
    static std::mutex mutex;
    static std::vector<std::string> done;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (std::find(done.begin(), done.end(), folder) != done.end()) return;
        done.push_back(folder);
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* d = readdir(dir)) RemoveIfStaleTemporary(folder, d->d_name);
    closedir(dir);
}

// Removes the least recently used entries until the rest take at most
// limit bytes, and the temporary files writers that were stopped left.
void Trim(const std::string& folder, uint64_t limit) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    struct Entry {
        std::string path;
        timespec used;
        uint64_t bytes;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    const size_t suffix = std::strlen(kSuffix);
    while (dirent* d = readdir(dir)) {
        const size_t length = std::strlen(d->d_name);
        if (RemoveIfStaleTemporary(folder, d->d_name)) continue;
        if (length <= suffix || std::strcmp(d->d_name + length - suffix, kSuffix) != 0) continue;
        std::string path = folder + "/" + d->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        entries.push_back({std::move(path), st.st_mtim, static_cast<uint64_t>(st.st_size)});
        total += static_cast<uint64_t>(st.st_size);
    }
    closedir(dir);
    if (total <= limit) return;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
    });
    for (const Entry& e : entries) {
        if (total <= limit) break;
        if (unlink(e.path.c_str()) == 0) total -= e.bytes;
    }
}

// Whether a write of bytes to folder should trim it: at this process's
// first write to the folder (or its first after writes to another) and
// whenever it has written more than a sixteenth of the limit there since.
// Listing every entry and looking each up on every write made a start with
// a new build (dozens of writes into a folder of thousands of entries) half
// a second slower; the folder may instead pass its limit by what was
// written since the last trim.
bool TrimDue(const std::string& folder, uint64_t bytes, uint64_t limit) {
    static std::mutex mutex;
    static std::string trimmed;   // the folder last trimmed
    static uint64_t written = 0;  // bytes written to it since
    std::lock_guard<std::mutex> lock(mutex);
    if (folder != trimmed || written + bytes > limit / 16) {
        trimmed = folder;
        written = 0;
        return true;
    }
    written += bytes;
    return false;
}

// A folder standing where an entry belongs (nothing a writer makes) would
// have the entry compiled again at every start: it is removed, with what
// it holds (links are removed, not followed), and that is reported once
// per cache folder.
bool RemoveFolderAtEntry(const std::string& folder, const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) return false;
    static std::mutex mutex;
    static std::vector<std::string> reported;
    std::lock_guard<std::mutex> lock(mutex);
    if (std::find(reported.begin(), reported.end(), folder) == reported.end()) {
        reported.push_back(folder);
        std::fprintf(stderr, "software device: the shader disk cache %s had folders where entries belong; they were "
                             "removed\n", folder.c_str());
    }
    return true;
}

}  // namespace

std::string DefaultJitDiskFolder() {
    const char* off = std::getenv("FE_SOFT_JIT_CACHE");
    if (off && std::strcmp(off, "0") == 0) return {};
    std::string base;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return {};
        base = std::string(home) + "/.cache";
    }
    return base + "/fe-soft-shaders";
}

JitDiskRead ReadJitDiskEntry(const std::string& folder, const std::string& key, std::string* object) {
    RemoveStaleTemporariesOnce(folder);
    const std::string path = folder + "/" + EntryName(key);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? JitDiskRead::kAbsent : JitDiskRead::kRejected;
    JitDiskRead result = JitDiskRead::kRejected;
    struct stat st;
    EntryHeader header;
    // Only this user's regular files that nobody else may change.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH)) &&
        static_cast<uint64_t>(st.st_size) <= kMaxEntryBytes && ReadFully(fd, &header, sizeof header) &&
        std::memcmp(header.magic, kMagic, sizeof kMagic) == 0 && header.keyBytes == key.size() &&
        header.objectBytes > 0 && header.objectBytes <= kMaxEntryBytes &&
        sizeof header + header.keyBytes + header.objectBytes == static_cast<uint64_t>(st.st_size)) {
        std::string stored(header.keyBytes, '\0');
        std::string code(header.objectBytes, '\0');
        if (ReadFully(fd, stored.data(), stored.size()) && stored == key && ReadFully(fd, code.data(), code.size()) &&
            Hash(code.data(), code.size(), Hash(stored.data(), stored.size())) == header.checksum) {
            *object = std::move(code);
            result = JitDiskRead::kFound;
            futimens(fd, nullptr);  // used now: the last to go when the folder is trimmed
        }
    }
    close(fd);
    return result;
}

bool WriteJitDiskEntry(const std::string& folder, const std::string& key, const void* object, size_t bytes,
                       uint64_t limitBytes) {
    if (folder.empty() || bytes == 0 || bytes > kMaxEntryBytes || !MakeFolders(folder)) return false;
    static std::atomic<uint32_t> serial{0};
    const std::string name = EntryName(key);
    const std::string final = folder + "/" + name;
    const std::string temporary = folder + "/." + name + "." + std::to_string(getpid()) + "." +
                                  std::to_string(serial.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    EntryHeader header;
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.keyBytes = key.size();
    header.objectBytes = bytes;
    header.checksum = Hash(object, bytes, Hash(key.data(), key.size()));
    const bool written = WriteFully(fd, &header, sizeof header) && WriteFully(fd, key.data(), key.size()) &&
                         WriteFully(fd, object, bytes) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    bool renamed = written && closed && rename(temporary.c_str(), final.c_str()) == 0;
    if (!renamed && written && closed && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) &&
        RemoveFolderAtEntry(folder, final))
        renamed = rename(temporary.c_str(), final.c_str()) == 0;
    if (!renamed) {
        unlink(temporary.c_str());
        return false;
    }
    if (TrimDue(folder, sizeof header + key.size() + bytes, limitBytes)) Trim(folder, limitBytes);
    return true;
}

}  // namespace platform::gpu::soft
