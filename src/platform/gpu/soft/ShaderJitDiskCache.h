// Compiled shader functions kept on disk between runs: one file per
// function in a folder of the user's cache, named by a hash of its key
// and holding the whole key (everything the function was specialised for,
// the compiler's and the build's identity), the object code and a checksum
// over both. An entry is used only when it is a regular file of this user
// that no one else may write, its size is what its header says, its key
// is the one asked for and its checksum holds; anything else is treated as
// absent. Entries are written to a file of their own and renamed into
// place once synced, so a reader never sees half of one; a folder standing
// where an entry belongs is removed (reported once per cache folder) when
// the entry is written. The folder is kept under a size bound by removing
// the least recently used entries, and its trim also removes the temporary
// files of writers that were stopped (their process gone, or older than a
// minute); so does a process's first read from the folder, for a folder
// that holds every entry and so is never written.
#pragma once
#include <cstdint>
#include <string>

namespace platform::gpu::soft {

// The folder by default: $XDG_CACHE_HOME (when absolute), else ~/.cache,
// then "fe-soft-shaders"; empty when FE_SOFT_JIT_CACHE=0 is set or
// neither is known.
std::string DefaultJitDiskFolder();

enum class JitDiskRead { kAbsent, kRejected, kFound };

// The object code of key's entry in folder (object set only when found);
// a found entry is marked as just used.
JitDiskRead ReadJitDiskEntry(const std::string& folder, const std::string& key, std::string* object);

// Writes key's entry (making the folder, readable by this user only, if
// missing), then removes the least recently used entries until the folder's
// entries take at most limitBytes. That is done at the process's first
// write to the folder and after each sixteenth of limitBytes it writes
// there, so the folder may go over the limit by that sixteenth between.
// False when the entry could not be written (nothing is left behind then).
bool WriteJitDiskEntry(const std::string& folder, const std::string& key, const void* object, size_t bytes,
                       uint64_t limitBytes);

}  // namespace platform::gpu::soft
