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

// Renames from onto to (kit spelling, in one folder) in one step, replacing
// a file at to whatever its mode, then synchronises the folder's entry.
// Opens neither file, so it never waits on what either is and moves no
// bytes. False with errno when the rename failed; both are then as they
// were.
bool MoveOver(const char* from, const char* to);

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
// replace (".<process id>-<count>" and the ending), one no other writer of
// this process uses.
void UniqueTempSuffix(char* out, size_t size, const char* ending = ".tmp");

// Makes the temporary file for a write of path (kit spelling): a new, empty
// file beside it named path + UniqueTempSuffix(ending), locked for as long
// as the writer holds the descriptor returned, so that RemoveStrayTempFiles
// leaves it alone whoever runs that (another program, one in another
// process id namespace, or one on another machine sharing the folder).
// *temp gets the temporary's path (kit spelling). -1 with errno when the
// file cannot be made. The writer opens the file by name as it likes and
// calls ReleaseTempFile after its ReplaceFile, or after removing the file.
int CreateTempFile(const char* path, const char* ending, std::string* temp);
void ReleaseTempFile(int fd);

// How long a temporary nobody holds must have gone unchanged before
// RemoveStrayTempFiles deletes it: a writer locks its file the moment it
// makes it, and this covers that moment.
constexpr int64_t kStrayTempAgeSeconds = 10;

// Deletes the temporary files beside the file at path (kit spelling) that
// writers killed before their ReplaceFile left: regular files named exactly
// as UniqueTempSuffix names them with the given ending (process id and
// count as it prints them: no sign, blank or leading zero) that no writer
// holds (see CreateTempFile) and that have not changed for
// kStrayTempAgeSeconds. Gives how many were deleted.
uint32_t RemoveStrayTempFiles(const char* path, const char* ending = ".tmp");

// True when path (kit spelling) is a symbolic link whose chain ends at a
// name that does not exist in a folder that does: there is no file to
// read, and a write through the link makes one.
bool IsDanglingLink(const char* path);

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
