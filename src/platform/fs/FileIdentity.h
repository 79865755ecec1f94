// Which file a path names, and setting that one file aside under another
// name without touching a file that has taken its place since.
#pragma once
#include <cstdint>

namespace plat {

// A file as a reader saw it: the same identity later means the same file
// with the same bytes, unless it was written in place within the same
// modification time.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t  lastWriteNs = 0;
    bool     valid = false;  // false: unknown (the file was missing or changed while it was read)

    bool operator==(const FileIdentity& other) const {
        return valid && other.valid && device == other.device && inode == other.inode && size == other.size &&
               lastWriteNs == other.lastWriteNs;
    }
};

// The identity of the regular file at path (kit spelling, links followed);
// invalid, with errno set, when there is none (a missing path, a folder,
// a FIFO or a device).
FileIdentity IdentifyFile(const char* path);

enum class SetAsideResult : uint8_t {
    kSetAside,    // the file now also has the name aside; path still names it
    kNotThatFile, // path names another file now, or none: nothing was done
    kFailed,      // errno holds the cause; both names are as they were
};

// Gives the file at path the name aside as well (both system paths as they
// stand, as ReplacementTarget gives them: no case fallback; path no link),
// replacing whatever aside named, only while path still names the file
// `judged` identifies. path keeps naming the file, so a writer that later
// replaces path writes the very name that was judged, and a writer that
// fails leaves the file where it was; the bytes are never copied. The new
// name is checked to be the judged file before it replaces aside, so a file
// put at path in between is left alone. A file system without hard links
// fails (EPERM, EOPNOTSUPP). While it is made, the new name is path with a
// UniqueTempSuffix(tempEnding), held as CreateTempFile holds a temporary.
SetAsideResult SetAsideFile(const char* path, const FileIdentity& judged, const char* aside,
                            const char* tempEnding);

}  // namespace plat
