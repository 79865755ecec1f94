/*
 * Keeps the unlocked achievement names in memory, in a vector for order and index and in a set for
 * lookup, both filled only through Add. It stores them one per line in a file in the given folder
 * or the save root. RequestCurrentStats merges the file's names into memory and sets m_fileKept
 * when the file was not read whole. StoreStats writes nothing while m_fileKept is set; otherwise
 * it writes every name to a temporary beside the file and swaps it in with ReplaceFile. Both only
 * post their result, which RunCallbacks delivers later.
 */
#include "platform/gaming/local/LocalGamingClient.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/KnownFolders.h"
#include "platform/fs/ReplaceFile.h"

namespace plat {
namespace {

// A LF or CR inside a name would split or change its line, so any byte below 0x20, tab included,
// makes a name unkeepable.
bool LocalGamingNameIsKeepable(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c < 0x20) return false;
    return true;
}

// Makes the folder and any missing parent.
bool LocalGamingMakeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    // Each '/' after the first byte, and the string's end, marks a prefix to make: for "/a/b", at
    // 2 gives "/a" and at 4 gives "/a/b". EEXIST is let through, and the final stat catches an
    // existing entry of that name that is not a folder.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string level = folder.substr(0, at);
        if (mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat info{};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool LocalGamingWriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

LocalGamingClient::LocalGamingClient(std::string folder) : m_folder(std::move(folder)) {}

std::string LocalGamingClient::FilePath() const {
    const std::string folder = m_folder.empty() ? SaveRootFolder() : m_folder;
    return folder.empty() ? std::string() : folder + "/" + kFileName;
}

// Lines a (ending CR LF), b, an empty one and one holding byte 0x01 give the names a and b. Only
// the last line sets *whole false, and a final LF starts no extra line.
std::vector<std::string> LocalGamingClient::ParseLines(const std::string& bytes, bool* whole) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    if (whole) *whole = true;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        size_t stop = end;
        if (stop > start && bytes[stop - 1] == '\r') --stop;  // a CR LF line end
        std::string line = bytes.substr(start, stop - start);
        if (!LocalGamingNameIsKeepable(line)) {
            if (!line.empty() && whole) *whole = false;
        } else if (seen.insert(line).second) {
            names.push_back(std::move(line));
        }
        start = end + 1;
    }
    return names;
}

void LocalGamingClient::Add(const std::string& name) {
    // The set rejects repeats, so m_order holds each name once, in first-added order.
    if (m_unlocked.insert(name).second) m_order.push_back(name);
}

bool LocalGamingClient::RequestCurrentStats() {
    const std::string path = FilePath();
    int32_t result = kGamingResultOK;
    std::string bytes;
    // Not blocking on a named pipe; only a regular file of at most
    // kMaxFileSize bytes is read (not a link to a device).
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        struct stat info{};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(kMaxFileSize))
            result = kGamingResultFail;
        char chunk[4096];
        while (result == kGamingResultOK) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) result = kGamingResultFail;
            if (n <= 0) break;
            bytes.append(chunk, static_cast<size_t>(n));
            if (bytes.size() > kMaxFileSize) result = kGamingResultFail;  // grew while read
        }
        close(fd);
    } else if (path.empty() || errno != ENOENT) {
        result = kGamingResultFail;
    }
    bool whole = true;
    if (result == kGamingResultOK) {
        // What was set since stays; the file adds what it holds.
        for (const std::string& name : ParseLines(bytes, &whole)) Add(name);
    }
    // A file whose content is not known whole is never replaced: storing
    // would lose what it holds.
    m_fileKept = result != kGamingResultOK || !whole;
    // Always true: the outcome travels in the posted callback.
    PostStats(kGamingStatsReceived, kAppId, result);
    return true;
}

const char* LocalGamingClient::GetAchievementName(uint32_t index) {
    return index < m_order.size() ? m_order[index].c_str() : nullptr;
}

bool LocalGamingClient::GetAchievement(const char* name, bool* achieved) {
    const bool known = name && m_unlocked.count(name) != 0;
    if (achieved) *achieved = known;
    return known;
}

bool LocalGamingClient::SetAchievement(const char* name) {
    if (!name || !LocalGamingNameIsKeepable(name)) return false;
    Add(name);
    return true;
}

bool LocalGamingClient::StoreStats() {
    const std::string path = FilePath();
    const std::string folder = path.empty() ? std::string() : path.substr(0, path.rfind('/'));
    std::string bytes;
    for (const std::string& name : m_order) {
        bytes += name;
        bytes += '\n';
    }
    bool ok = false;
    if (!m_fileKept && LocalGamingMakeFolders(folder)) {
        char suffix[64];
        // The temporary sits beside the file, so the rename inside ReplaceFile stays within one
        // folder.
        UniqueTempSuffix(suffix, sizeof suffix);
        const std::string temp = path + suffix;
        const int fd = ReplaceStepFails(kReplaceCreate)
                           ? -1
                           : open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            bool written = !ReplaceStepFails(kReplaceWrite) && LocalGamingWriteAll(fd, bytes);
            if (written) RecordReplaceStep(kReplaceWrite);
            // close can report a write error late, so its result counts too.
            written = close(fd) == 0 && written;
            ok = written && ReplaceFile(temp.c_str(), path.c_str());
            // On any failure after the temporary was made, it is removed, and ReplaceFile leaves
            // the target as it was.
            if (!ok) unlink(temp.c_str());
        }
    }
    PostStats(kGamingStatsStored, kAppId, ok ? kGamingResultOK : kGamingResultFail);
    return true;
}

}  // namespace plat
