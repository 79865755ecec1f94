// Path text functions. Paths are 8-bit text (UTF-8 names pass through as
// bytes) of at most kMaxPathLength bytes; '\' and '/' are both separators,
// and canonical paths are written with '\'. Nothing here touches the disk.
//
// Roots: "\\server\share" (UNC form, two backslashes first), "C:" followed
// by a separator (drive form), or the empty root of a path that starts with
// a separator. A path is absolute when it starts with a separator, or with
// two backslashes and has at least three characters, or its first ':' is
// directly followed by a separator.
#pragma once
#include <cstdint>
#include "core/str/fString.h"

namespace fPath {

constexpr uint32_t kMaxPathBuffer = 32767;                // bytes of a path buffer, terminator included
constexpr uint32_t kMaxPathLength = kMaxPathBuffer - 1;  // longest path

// Options of Combine.
enum : uint32_t {
    kCombinePlain   = 0,  // plain join
    kCombineStrict  = 1,  // then canonicalise strictly
    kCombineLenient = 8,  // then canonicalise leniently (after strict when both are given)
};

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsAbsolute(const char* path);

// Length of the root prefix in UNC form: up to (not including) the second
// separator after the two leading backslashes. False when not in that form.
bool SplitUncRoot(const char* path, uint32_t* rootLength);
// Length of the root prefix in drive form: 0 for a path that starts with a
// separator, else the text up to and including a ':' that is the first one
// and is followed by a separator (paths of three characters or more).
bool SplitDriveRoot(const char* path, uint32_t* rootLength);
// Length of the root prefix of canonical form with its separator(s): "C:\"
// is 3, "\" is 1, "\\server\share\" 15; 0 for a relative path.
uint32_t GetRootLength(const char* path);

// Canonical form: "." and empty segments dropped, ".." applied, every
// separator written as '\', a final separator dropped except after a root.
// A ".." that climbs above the root gives the empty text; above the start of
// a relative path the lenient form keeps it ("..\x") and the strict form
// gives the empty text. Text that would exceed kMaxPathLength gives the
// empty text too. The buffer forms return the length written (the buffer is
// always terminated; a result that does not fit gives the empty text).
fString  Canonicalise(const fString& path);
fString  CanonicaliseStrict(const fString& path);
uint32_t Canonicalise(const char* path, char* out, uint32_t outSize);
uint32_t CanonicaliseStrict(const char* path, char* out, uint32_t outSize);

// An absolute path as it is, else base + '\' (unless base is empty or ends
// with a separator) + path; then canonicalised by the options.
fString  Combine(const fString& base, const fString& path, uint32_t options);
uint32_t Combine(const char* base, const char* path, char* out, uint32_t outSize, uint32_t options);

// A relative path joined onto the file system's base directory (plain
// join); absolute paths, and every path while no file system exists, unchanged.
fString MakeAbsolute(const fString& path);

// UTF-16 form of a path for wide-character system interfaces: each byte one
// unit; paths of kMaxPathLength characters or more get the "\\?\" prefix
// (absolute) or are made absolute first (relative), unless they already
// carry a prefix. The POSIX device passes paths as bytes and does not use it.
fWString ToLongPath(const char* path);
fWString ToLongPathFromString(const fString& path);

// The text after the last separator (the whole path without one; empty when
// the path ends with a separator).
fString GetFileName(const fString& path);
// From the last '.' after the last separator to the end, dot included; empty when none.
fString GetExtension(const fString& path);
// Whether two paths are the same text but for ASCII letter case and the
// separators ('\\' and '/' alike); nothing is resolved.
bool Equal(const fString& a, const fString& b);
// Split at the last separator, which belongs to neither part; without one
// the directory is empty and the name is the path. False for an empty path.
bool SplitDirectory(const fString& path, fString& directory, fString& name);
// "C:\rest": drive "C:" and rest "\rest"; "\rest": empty drive and the whole
// path; false for "\\..." and anything else.
bool SplitDrive(const fString& path, fString& drive, fString& rest);
// The text before the last separator, trailing separators removed; the
// length is returned.
uint32_t GetDirectory(const char* path, char* out, uint32_t outSize);
// Length of the longest common leading directory part of a and b (letter
// case ignored, '\' equal to '/'): the whole of the shorter text when the
// other continues with a separator there, else up to and including the last
// separator both share. The part is copied to out when out is not null.
uint32_t CommonPrefix(const char* a, const char* b, char* out, uint32_t outSize);

// '*' matches any run of characters including none; other characters
// compare without regard to ASCII letter case, '\' equal to '/'; pattern and
// name must end together.
bool MatchWildcard(const char* pattern, const char* name);

}  // namespace fPath
