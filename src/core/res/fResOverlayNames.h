// File names of an overlay: the main file, its part files (numbered too),
// the debug file and the per-symbol auxiliary files, whose long names are
// shortened with a 64-bit FNV-1 hash.
#pragma once
#include <cstdint>
#include "core/str/fString.h"

namespace fResNames {

// Absolute for overlay naming: a drive ("x:..."), two leading separators,
// or (on this platform) one leading separator.
bool IsAbsoluteBase(const char* path);
// The overlay base: path as given when absolute, else root + path.
fString ResolveBase(const fString& root, const fString& path);
// base + ".ovl".
fString MainFileName(const fString& base);
// Part file of file number n: base + "%02d" (n nonzero) + ".ovs"; when the
// path holds ".ovl", the text before it, the number, ".ovs", then the rest.
fString PartFileName(const fString& base, uint32_t n);
// path + ".ovl.debug", with KindDirectory (root, debug directory) in
// front unless the path has a drive.
fString DebugFileName(const fString& root, const fString& debugDir, const fString& path);
// The folder of an overlay's debug or auxiliary files: the root, then the
// kind's own directory, each followed by a backslash when not empty. A
// kind's directory that names the root itself (the same text, whatever
// the case and the kind of slash) is not added a second time: the game
// gives all three the platform folder.
fString KindDirectory(const fString& root, const fString& kindDir);
// A directory with a backslash appended unless empty or ending in a separator.
fString WithSeparator(const fString& dir);

// 64-bit FNV-1: each byte, sign-extended, after the multiply.
uint64_t Fnv1(const char* text);
// The 13 characters of a hash (alphabet A-Z0-5, lowest five bits first).
void HashChars(uint64_t hash, char out[14]);

// The auxiliary file name of Algorithms: d directory, n name, v variant,
// m maximum length, shorten switch; lower-cased.
fString MakeAuxFileName(const fString& d, const fString& n, const fString& v, uint32_t m, bool shorten);

}  // namespace fResNames
