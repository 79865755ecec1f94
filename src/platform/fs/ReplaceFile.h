// Replacing a file by another in one step, the stand-in for a move that may
// overwrite its destination.
#pragma once
#include <cstddef>

namespace plat {

// Moves the file at from onto to, replacing a file already there. The
// source's data reach the disk before the name changes, and the folder entry
// afterwards, so after a crash the destination holds either its old or its
// new content, never a mix. Both paths are in the kit's spelling (see
// PosixFs.h) and should lie in one folder. False when the move failed; errno
// holds the cause and both files are as they were.
bool ReplaceFile(const char* from, const char* to);

// Writes into out a suffix for a temporary file beside the file it will
// replace (".<process id>-<count>.tmp"), one no other writer uses: not
// another thread of this process, not another process writing the same file.
void UniqueTempSuffix(char* out, size_t size);

}  // namespace plat
