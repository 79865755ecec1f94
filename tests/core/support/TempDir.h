// Scratch folders and small file helpers shared by the file tests.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

// The kit's spelling of a POSIX path: every '/' written as '\'.
inline std::string KitPath(std::string posix) {
    for (char& c : posix)
        if (c == '/') c = '\\';
    return posix;
}

// A scratch folder below the working directory, or in a given folder,
// removed with everything in it (write permission given back first) when
// the object goes away. name is empty when the folder could not be made.
struct TempDir {
    std::string name;  // relative to the working directory, or as made in parent

    TempDir() : TempDir(std::string()) {}
    // In parent (an absolute path, so that the folder is found again
    // whatever the working directory is by then): for a test that works in
    // a folder other tests read, such as the run folder.
    explicit TempDir(const std::string& parent) {
        std::string pattern = (parent.empty() ? std::string() : parent + "/") + "tmp_core_XXXXXX";
        name = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempDir() {
        if (name.empty()) return;
        std::error_code ec;
        std::filesystem::permissions(name, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(name, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The absolute POSIX path of the folder.
    std::string Abs() const { return std::filesystem::absolute(name).string(); }
    // The kit's absolute form of a name inside the folder (the folder itself
    // without one).
    std::string Kit(const std::string& rel = "") const { return KitPath(rel.empty() ? Abs() : Abs() + "/" + rel); }
    // The POSIX path of a name inside the folder, relative to the working directory.
    std::string Posix(const std::string& rel) const { return name + "/" + rel; }
    // The kit's relative form of a name inside the folder, which resolves
    // against the start-up directory.
    std::string Rel(const std::string& rel) const { return name + "\\" + rel; }
};

// A folder on another file system than path's, to make scratch folders in
// (the shared-memory file system's); empty where there is none.
inline std::string OtherFileSystemFolder(const std::string& path) {
    struct stat here, there;
    if (stat(path.c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 || !S_ISDIR(there.st_mode) ||
        here.st_dev == there.st_dev || access("/dev/shm", W_OK) != 0)
        return std::string();
    return "/dev/shm";
}

inline void WriteFileBytes(const std::string& path, const void* data, size_t size) {
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), (std::streamsize)size);
}

inline void WriteFileText(const std::string& path, const std::string& text) {
    WriteFileBytes(path, text.data(), text.size());
}

// The bytes of the regular file at path (links followed); "" when there is
// none. Anything else there (a FIFO, a folder, a device) reads as a text no
// test expects, never waited on.
inline std::string ReadFileText(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status kind = std::filesystem::status(path, ec);
    if (std::filesystem::exists(kind) && !std::filesystem::is_regular_file(kind))
        return "<" + path + " is not a regular file>";
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
