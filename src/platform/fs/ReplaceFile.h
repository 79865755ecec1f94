// Replacing a file by another in one step, the stand-in for a move that may
// overwrite its destination.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Moves the file at from onto to, replacing a file already there. The
// source's data reach the disk before the name changes, and the folder entry
// afterwards, so after a crash the destination holds either its old or its
// new content, never a mix. Both paths are in the kit's spelling (see
// PosixFs.h) and should lie in one folder. A destination already there
// passes its permission bits on to the file that replaces it; one that
// nobody may write (no write bit, see IsReadOnlyFile) is not replaced
// (EACCES). False when the destination is read-only, the source could not
// be synchronised or the move failed; errno holds the cause and both files
// are as they were, modes included. A symbolic link at to is itself
// replaced: writers that mean to update what it points to replace
// ReplacementTarget(to) instead.
bool ReplaceFile(const char* from, const char* to);

// The file that a write of path (kit spelling) replaces, as a system path:
// path itself, or, when it is a symbolic link, the file its chain of links
// ends at (which need not exist yet), so that the link stays a link and
// its target gets the new content. Empty (errno ELOOP) for a chain longer
// than the system follows.
std::string ReplacementTarget(const char* path);

// True when the file at path (kit spelling) exists and none of its write
// permission bits is set. Judged by the bits, not by access(2), so a user
// who may write anyway (the superuser) still leaves such a file alone.
bool IsReadOnlyFile(const char* path);

// Writes into out a suffix for a temporary file beside the file it will
// replace (".<process id>-<count>" and the ending), one no other writer
// uses: not another thread of this process, not another process writing
// the same file.
void UniqueTempSuffix(char* out, size_t size, const char* ending = ".tmp");

// Deletes the temporary files beside the file at path (kit spelling) that a
// writer killed before its ReplaceFile left: those with UniqueTempSuffix's
// form and the given ending whose process no longer runs (a process of
// that number that still runs, even another program, keeps its file).
// Gives how many were deleted.
uint32_t RemoveStrayTempFiles(const char* path, const char* ending = ".tmp");

// The steps of writing a file through a temporary and replacing it: the
// writer creates and writes the temporary, ReplaceFile does the rest.
enum ReplaceStep : uint8_t {
    kReplaceCreate = 0,
    kReplaceWrite = 1,
    kReplaceSync = 2,
    kReplaceRename = 3,
    kReplaceSyncFolder = 4,
    kReplaceNoStep = 0xFF,
};

// Test switch: the given step fails (EIO) from now on, kReplaceNoStep for
// none. A writer asks ReplaceStepFails before each of its own steps.
void SetReplaceFailStep(ReplaceStep step);
bool ReplaceStepFails(ReplaceStep step);
// Test log of the steps carried out (create is not logged): Record appends
// one, Read copies the last ones in order and gives their count, Clear
// empties it.
void RecordReplaceStep(ReplaceStep step);
uint32_t ReadReplaceSteps(uint8_t* out, uint32_t capacity);
void ClearReplaceSteps();

}  // namespace plat
