/*
 * Runs save-slot requests on one worker thread. A submit call builds a request, Submit claims the
 * single current-request slot with a compare-exchange and signals the thread, and Loop dispatches
 * the request to List, Save or Load through a Job that calls back into the client. Save and Load
 * first describe the slot with Prepare (file listing, total size, free space), then let the client
 * drive RunCommands. There, Command reads directly, deletes at once, or writes into a temporary
 * that OpenFile::Close moves over the target. A non-null m_current marks the store busy until the
 * worker deletes the request and clears it.
 */
#include "services/save/fSaveContentStore.h"

#include <errno.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/file/fDirectoryIterator.h"
#include "core/file/fDirectoryWalker.h"
#include "core/file/fFile.h"
#include "core/file/fFileSystem.h"
#include "core/file/fPath.h"
#include "core/thread/fThread.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/PosixFs.h"
#include "platform/fs/ReplaceFile.h"
#include "platform/sys/Affinity.h"
#include "platform/sys/Clock.h"

namespace {

// The processor the worker thread is asked to run on; ThreadMain pins it only when the process may
// use that processor.
constexpr uint32_t kSaveThreadCpu = 4;
constexpr uint32_t kSlotWalkDepth = 256;
// Buffer size given to every fFile the commands open, for reads and temporaries alike.
constexpr uint64_t kFileBufferSize = 65536;
constexpr int64_t kFileTimeEpoch = 116444736000000000LL;  // 1601 to 1970 in 100 ns

// Free space seen by the Prepare check; the kSystemFreeSpace value makes it query the disk
// instead.
std::atomic<int64_t> g_testFreeSpace{fSaveContentStore::kSystemFreeSpace};
// Counted in NewRequest before the allocation is tried, so a failed allocation is counted too.
std::atomic<uint32_t> g_requestsMade{0};

// Allocates without throwing; a null result makes the submit call return false.
fSaveContentRequest* NewRequest(uint32_t op) {
    g_requestsMade.fetch_add(1, std::memory_order_relaxed);
    fSaveContentRequest* request = new (std::nothrow) fSaveContentRequest();
    if (request) request->op = op;
    return request;
}

// The extension is compared case-insensitively, so the store's own files are hidden whatever the
// case of their ending.
bool IsOwnFile(const fString& path) {
    return fPath::GetExtension(path).CompareCStrNoCase(fSaveContentStore::kOwnExtension) == 0;
}

// fsync of the folder that holds path.
void SyncParent(const fString& path) {
    fString parent, name;
    fFileSystem* fs = fFileSystem::Get();
    // Nothing is synced without a file system, when the path cannot be split, or when its folder
    // part is empty.
    if (!fs || !fPath::SplitDirectory(path, parent, name) || parent.IsEmpty()) return;
    // The directory sync needs a system path, so the folder is resolved first; a folder that
    // cannot be resolved is skipped.
    const fString resolved = fs->GetResolvedPath(parent);
    if (!resolved.IsEmpty()) plat::SyncDirectory(resolved.CStr());
}

// The save root joined with a relative folder; the whole chain is made when
// it is missing, and each new folder's entry is synchronised. Empty when
// there is no save root or it cannot be made.
fString SaveFolder(const fString& relative) {
    const std::string root = plat::SaveRootFolder();
    if (root.empty()) return fString();
    fString folder = fPath::Combine(fString(root.c_str()), relative, fPath::kCombineStrict);
    fFileSystem* fs = fFileSystem::Get();
    if (folder.IsEmpty() || !fs) return fString();
    // An existing folder is returned without syncing anything.
    if (fs->FileExists(folder)) return folder;
    std::vector<fString> made;
    // Walks up from the target, recording each level that does not exist yet. For root\A\B with
    // only root present, it records root\A\B, then root\A, and stops at root; it also stops when
    // no parent can be split off.
    for (fString level = folder; !level.IsEmpty() && !fs->FileExists(level);) {
        made.push_back(level);
        fString parent, name;
        if (!fPath::SplitDirectory(level, parent, name)) break;
        level = parent;
    }
    // The whole chain is made in one call; a failure returns empty even if some levels were made.
    if (!fs->CreateDirectoryTree(folder)) return fString();
    // Syncs the parents from the outermost new folder inward, root\A in root before root\A\B in
    // root\A, so each new entry is recorded in a parent that is itself already recorded.
    for (auto it = made.rbegin(); it != made.rend(); ++it) SyncParent(*it);
    return folder;
}

// The current time, cut to whole 100 ns units, as nanoseconds since 1970
// and as a file time; both name the same instant exactly.
void CurrentTime(int64_t* unixNs, uint64_t* fileTime) {
    const int64_t ns = plat::SystemTimeNanoseconds();
    // Example: 1234567891 ns gives 12345678 units, so unixNs is 1234567800 and fileTime is
    // 12345678 plus the epoch offset.
    const int64_t units = ns / 100;
    *unixNs = units * 100;
    *fileTime = (uint64_t)(units + kFileTimeEpoch);
}

// Every entry below a slot folder, in walk order, without the store's own
// files and at most `limit` of them.
class SlotListing : public fDirectoryWalker {
public:
    SlotListing(const fString& folder, uint32_t limit)
        : fDirectoryWalker(folder, fString("*"), kSlotWalkDepth, false), m_limit(limit) {}
    // Returning false stops the walk. Own files are skipped without counting toward the limit.
    // With limit 2, keeping the second entry returns false at once, so a third is never visited.
    // An entry whose info cannot be read is still listed, with a zeroed info.
    bool Visit(const fString& fullPath) override {
        if (IsOwnFile(fullPath)) return true;
        if (names.size() >= m_limit) return false;
        fFileInfo info = {};
        fFileSystem* fs = fFileSystem::Get();
        if (fs) fs->GetFileInfo(fullPath, &info);
        names.push_back(fullPath);
        infos.push_back(info);
        return names.size() < m_limit;
    }
    // Parallel vectors: infos[i] describes names[i]. Prepare hands out their data pointers, so the
    // listing must outlive the OnPrepare call.
    std::vector<fString>   names;
    std::vector<fFileInfo> infos;

private:
    uint32_t m_limit;
};

// The file a run of commands holds open. Writes go to a temporary of this
// writer's own beside the file they replace (the command's file, or the
// file its symbolic link ends at, so the link stays a link), which replaces
// it when the file is closed with commit.
struct OpenFile {
    // Owned; null when no file is open.
    fFile*   file = nullptr;
    // Command compares this with the next command's kind to decide whether the open file can be
    // reused.
    uint32_t kind = kSaveCommandNone;
    fString  path;    // the command's full path
    fString  target;  // kinds 2 and 3: the file the write replaces (a system path)
    fString  temp;    // kinds 2 and 3: the temporary beside it
    int      error = 0;  // errno of the last failed step, 0 when none is known
    int      tempLock = -1;  // kinds 2 and 3: held while the temporary is written (see plat::CreateTempFile)

    // False when a commit was asked for and the data did not reach the
    // target; the target then keeps its bytes.
    bool Close(bool commit) {
        // Closing when nothing is open counts as success, so a run with no commands closes
        // cleanly.
        if (!file) return true;
        const bool writing = kind == kSaveCommandWrite || kind == kSaveCommandCreateOrReplace;
        errno = 0;
        // A failed close of a temporary makes ok false, which skips the replace below and discards
        // the temporary.
        bool ok = file->Close();
        if (!ok) Note(errno);
        delete file;
        file = nullptr;
        kind = kSaveCommandNone;
        // Reads end here; only writes have a temporary to place or drop.
        if (!writing) return true;
        fFileSystem* fs = fFileSystem::Get();
        if (commit && ok && fs) {
            // The temporary is resolved to a system path; target already is one.
            const fString from = fs->GetResolvedPath(temp);
            errno = 0;
            ok = !from.IsEmpty() && plat::ReplaceFile(from.CStr(), target.CStr());
            if (!ok) Note(errno);
        } else {
            // Without a commit, or after a failed close, the temporary does not replace the
            // target.
            ok = false;
        }
        // The temporary is removed only when it did not replace the target; its lock is released
        // either way.
        LetGoOfTemp(!ok);
        // A close without a commit reports success even though nothing was replaced, so a run that
        // failed earlier keeps its own result.
        return ok || !commit;
    }

    // Opens the temporary of a write (a copy of the current file, so the
    // bytes it does not write stay) or of a create-or-replace (empty).
    // Temporaries that killed writers left beside the file go first.
    bool OpenForWriting(uint32_t newKind, const fString& fullPath) {
        fFileSystem* fs = fFileSystem::Get();
        if (!fs) return false;
        path = fullPath;
        kind = newKind;
        const fString resolved = fs->GetResolvedPath(fullPath);
        errno = 0;
        // The target is where the path finally leads, as described on the struct; an empty answer
        // keeps the errno of that lookup.
        const std::string replaced = resolved.IsEmpty() ? std::string() : plat::ReplacementTarget(resolved.CStr());
        if (replaced.empty()) {
            Note(errno);
            return false;
        }
        target = fString(replaced.c_str());
        // Runs before this writer makes its own temporary, so the new temporary is never among
        // those removed.
        plat::RemoveStrayTempFiles(target.CStr(), fSaveContentStore::kPartialEnding);
        // Test switch: fails here when the replace-failure step set through SetTestReplaceFailure
        // is the create step.
        if (plat::ReplaceStepFails(plat::kReplaceCreate)) {
            Note(errno);
            return false;
        }
        std::string made;
        errno = 0;
        // A negative value means no temporary was made; otherwise the handle is held until
        // LetGoOfTemp.
        tempLock = plat::CreateTempFile(target.CStr(), fSaveContentStore::kPartialEnding, &made);
        if (tempLock < 0) {
            Note(errno);
            return false;
        }
        temp = fString(made.c_str());
        // A write first copies the current target into the temporary, so the bytes it does not
        // overwrite survive. A create-or-replace, or a write to a file that is not there yet,
        // starts from an empty temporary.
        if (newKind == kSaveCommandWrite && fs->FileExists(target)) {
            errno = 0;
            if (!plat::CopyFileInto(target.CStr(), tempLock)) {
                Note(errno);
                LetGoOfTemp(true);
                return false;
            }
        }
        // Only create-or-replace passes the create flag; the temporary already exists when this
        // runs.
        const uint32_t flags = newKind == kSaveCommandWrite ? kFileFlagWrite : kFileFlagWrite | kFileFlagCreate;
        errno = 0;
        file = new (std::nothrow) fFile(temp, flags, nullptr, kFileBufferSize);
        // A file object that failed to open is kept and reported as opened here; Command's IsOpen
        // check then fails the write.
        if (file && !file->IsOpen()) Note(errno);
        // Only a failed allocation drops the temporary at this point.
        if (!file) LetGoOfTemp(true);
        return file != nullptr;
    }

    // Lets go of the temporary, removing it first when asked (it did not
    // replace the target).
    void LetGoOfTemp(bool remove) {
        if (remove) plat::RemoveFile(temp.CStr());
        plat::ReleaseTempFile(tempLock);
        tempLock = -1;
    }

    // Keeps the latest nonzero errno, so a step that left errno at 0 does not erase an earlier
    // cause.
    void Note(int cause) {
        if (cause != 0) error = cause;
    }
};

// One request on the worker thread.
struct Job {
    fSaveContentRequest* request;
    fSaveContentClient*  client;
    // Supplies the limits and whether they apply.
    const fSaveContentService* service;

    // Sets the result and reports it at once. It always returns false, so handlers can return
    // Fail(...) directly.
    bool Fail(uint32_t result) {
        request->result = result;
        client->OnFailed(request);
        return false;
    }

    bool List();
    bool Prepare(const fString& slotFolder);
    bool RunCommands(const fString& slotFolder);
    bool Save();
    bool Load();
    uint32_t Command(OpenFile& open, const fString& slotFolder, fSaveContentCommand& command);
};

// Splits the pattern at its last backslash: "Maker\Slot*" gives the folder "Maker" and the
// wildcard "Slot*", and a pattern without a backslash is a bad command. Only matching directories
// become records, at most maxListedSlots when limits apply.
bool Job::List() {
    const fString& pattern = request->record.path;
    const int32_t cut = [&] {
        int32_t at = -1;
        for (uint32_t i = 0; i < pattern.Length(); ++i)
            if (pattern[i] == '\\') at = (int32_t)i;
        return at;
    }();
    if (cut < 0) return Fail(kSaveContentBadCommand);
    const fString parent = pattern.SubstringCopy(0, (uint32_t)cut);
    const fString wildcard = pattern.SubstringCopy((uint32_t)cut + 1, pattern.Length());
    // SaveFolder makes a missing folder chain, so listing a folder that does not exist yet yields
    // no records rather than an error.
    const fString folder = SaveFolder(parent);
    if (folder.IsEmpty()) return Fail(kSaveContentNoParent);
    // 0xFFFFFFFF stands for no limit.
    const uint32_t limit = service->limitsEnabled ? service->maxListedSlots : 0xFFFFFFFFu;
    std::vector<fSaveContentFileRecord> records;
    fFileSystem* fs = fFileSystem::Get();
    for (fDirectoryIterator it(folder, wildcard, false); it.HasEntry() && records.size() < limit; it.Next()) {
        const fString& name = it.GetName();
        if (!it.IsDirectory() || strcmp(name.CStr(), ".") == 0 || strcmp(name.CStr(), "..") == 0) continue;
        records.emplace_back();
        fSaveContentFileRecord& record = records.back();
        // The record's path stays relative to the save root, like the submitted pattern, not a
        // full system path.
        record.path = fPath::Combine(parent, name, fPath::kCombinePlain);
        record.name = name;
        record.isNew = 0;
        fFileInfo info = {};
        // When the info cannot be read, the record keeps the times emplace_back gave it.
        if (fs && fs->GetFileInfo(fPath::Combine(folder, name, fPath::kCombinePlain), &info)) {
            record.creationTime = info.creationTime;
            record.lastAccessTime = info.lastAccessTime;
            record.lastWriteTime = info.lastWriteTime;
        }
    }
    // Stable insertion sort, newest first.
    for (size_t i = 1; i < records.size(); ++i) {
        // An entry moves left only past strictly older ones, so equal write times keep the
        // directory order. For example, times 5, 9, 9 become 9, 9, 5 with the two 9s in their
        // original order.
        for (size_t j = i; j > 0 && records[j - 1].lastWriteTime < records[j].lastWriteTime; --j)
            std::swap(records[j - 1], records[j]);
    }
    // The records live only for this call, so a client must copy what it keeps; an empty list is
    // passed as null.
    client->OnListed(request, (uint32_t)records.size(), records.empty() ? nullptr : records.data());
    request->result = kSaveContentDone;
    return true;
}

// An existing slot folder is walked (up to maxFilesPerSlot entries when limits apply) and its
// regular files' sizes are summed; a missing folder is accepted only for a new record. The
// client's OnPrepare answer and byte count decide the outcome, and a go-on can still become
// no-space.
bool Job::Prepare(const fString& slotFolder) {
    fFileSystem* fs = fFileSystem::Get();
    fSaveContentSlotInfo slot;
    slot.path = slotFolder;
    const uint32_t limit = service->limitsEnabled ? service->maxFilesPerSlot : 0xFFFFFFFFu;
    SlotListing listing(slotFolder, limit);
    if (fs && fs->FileExists(slotFolder)) {
        // With limit 0, no walk is made and the slot reports zero entries.
        if (limit > 0) listing.Walk();
        slot.count = (uint32_t)listing.names.size();
        // These point into listing and are valid only until Prepare returns.
        slot.names = listing.names.empty() ? nullptr : listing.names.data();
        slot.entries = listing.infos.empty() ? nullptr : listing.infos.data();
        for (const fFileInfo& info : listing.infos)
            if (info.type == kFileTypeFile) slot.totalSize += info.size;
    } else if (request->record.isNew) {
        slot.isNew = 1;
    } else {
        // Sets the result without reporting it; callers pass it to Fail.
        request->result = kSaveContentMissing;
        return false;
    }
    uint32_t needed = 0;
    // The client writes into needed the number of bytes it expects to store.
    request->result = client->OnPrepare(request, &needed, &slot);
    request->neededBytes = needed;
    // Space is checked only when the client wants to go on and a device is found for the folder.
    if (request->result == kSaveContentGoOn && fs && fs->FindDeviceFor(slotFolder)) {
        int64_t freeBytes = g_testFreeSpace.load();
        // Test switch: any value other than kSystemFreeSpace replaces the query.
        if (freeBytes == fSaveContentStore::kSystemFreeSpace) {
            uint64_t available = 0, total = 0;
            const fString resolved = fs->GetResolvedPath(slotFolder);
            // Available bytes are clamped to INT64_MAX; a failed query gives -1, which skips the
            // check rather than failing it.
            freeBytes = !resolved.IsEmpty() && plat::DiskSpace(resolved.CStr(), &available, &total)
                            ? (int64_t)(available > (uint64_t)INT64_MAX ? (uint64_t)INT64_MAX : available)
                            : -1;
        }
        // Example: 5000 bytes needed with 4096 free gives no-space, while exactly 5000 free
        // passes.
        if (freeBytes >= 0 && (uint64_t)freeBytes < needed) request->result = kSaveContentNoSpace;
    }
    return request->result == kSaveContentGoOn;
}

// The open file is reused only when the next command has the same kind and the same path (ignoring
// case). Any other command first closes it with a commit, so a written file replaces its target as
// soon as the client moves to another file or kind, and a failed commit fails this command.
uint32_t Job::Command(OpenFile& open, const fString& slotFolder, fSaveContentCommand& command) {
    const fString full = fPath::Combine(slotFolder, command.fileName, fPath::kCombinePlain);
    const bool keep = open.file && open.kind == command.kind && open.path.CompareNoCase(full) == 0;
    if (!keep && !open.Close(true)) return kSaveContentIOFailure;
    switch (command.kind) {
    case kSaveCommandRead: {
        errno = 0;
        if (!keep) {
            open.path = full;
            open.kind = kSaveCommandRead;
            // A read opens the data file itself, not a temporary.
            open.file = new (std::nothrow) fFile(full, kFileFlagRead, nullptr, kFileBufferSize);
        }
        fFile* f = open.file;
        bool sound = f && f->IsOpen() && f->IsOk();
        // Seeks only when the position differs, so sequential reads carry on without seeking; a
        // seek that lands elsewhere is a failure.
        if (sound && f->GetPosition64() != command.offset)
            sound = f->Seek(command.offset, 0) == (int64_t)command.offset;
        // A read that returns fewer bytes than asked, as at the end of the file, still succeeds;
        // -1 marks a failure.
        command.transferred = sound ? f->Read(command.buffer, command.size) : -1;
        if (sound && command.transferred >= 0) return kSaveContentGoOn;
        open.Note(errno);
        // A link to a file not yet made (in a folder that is there) holds
        // nothing: the file is missing, and a write through the link makes it.
        if (f && !f->IsOpen()) {
            fFileSystem* fs = fFileSystem::Get();
            const fString resolved = fs ? fs->GetResolvedPath(full) : fString();
            if (!resolved.IsEmpty() && plat::IsDanglingLink(resolved.CStr())) return kSaveContentMissing;
        }
        return kSaveContentIOFailure;
    }
    case kSaveCommandWrite:
    case kSaveCommandCreateOrReplace: {
        // A new write, or a switch of file, opens a fresh temporary.
        if (!keep && !open.OpenForWriting(command.kind, full)) {
            command.transferred = -1;
            return kSaveContentIOFailure;
        }
        fFile* f = open.file;
        errno = 0;
        bool sound = f && f->IsOpen() && f->IsOk();
        if (sound && f->GetPosition64() != command.offset)
            sound = f->Seek(command.offset, 0) == (int64_t)command.offset;
        // Test switch for the write step.
        if (sound && plat::ReplaceStepFails(plat::kReplaceWrite)) sound = false;
        command.transferred = sound ? f->Write(command.buffer, command.size) : -1;
        // Unlike a read, a short write is a failure.
        if (!sound || command.transferred != (int64_t)command.size) {
            open.Note(errno);
            return kSaveContentIOFailure;
        }
        plat::RecordReplaceStep(plat::kReplaceWrite);
        return kSaveContentGoOn;
    }
    case kSaveCommandDelete: {
        fFileSystem* fs = fFileSystem::Get();
        errno = 0;
        // A delete acts on the real file at once, not through a temporary, and stays done even if
        // the run later fails.
        if (!fs || !fs->Delete(full)) {
            open.Note(errno);
            return kSaveContentIOFailure;
        }
        // The folder is synced so that the removal is recorded in it.
        SyncParent(full);
        return kSaveContentGoOn;
    }
    // An unknown kind ends the run; any open file was already closed with a commit above.
    default: return kSaveContentBadCommand;
    }
}

// On each call the client gets the finished command, with its transferred count, and fills in the
// next one and the progress. The run ends when the client returns anything but go-on or a command
// fails. Swapping last and next hands the finished command back on the next call.
bool Job::RunCommands(const fString& slotFolder) {
    fSaveContentCommand last, next;
    uint32_t progress = 0;
    OpenFile open;
    uint32_t result;
    for (;;) {
        result = client->NextFileCommand(request, &last, &next, &progress);
        if (result != kSaveContentGoOn) break;
        result = Command(open, slotFolder, next);
        std::swap(last, next);
        if (result != kSaveContentGoOn) break;
    }
    // Only a run the client ended with success commits its writes.
    if (!open.Close(result == kSaveContentDone)) result = kSaveContentIOFailure;
    if (result == kSaveContentDone) return true;
    // Only I/O failures carry the errno noted by OpenFile.
    if (result == kSaveContentIOFailure) request->systemError = open.error;
    return Fail(result);
}

// Splits the record path into a parent and a slot name, makes the parent below the save root, and
// makes the slot folder for a new record.
bool Job::Save() {
    fString parent, leaf;
    fFileSystem* fs = fFileSystem::Get();
    if (!fs || !fPath::SplitDirectory(request->record.path, parent, leaf) || parent.IsEmpty() || leaf.IsEmpty())
        return Fail(kSaveContentNoParent);
    const fString folder = SaveFolder(parent);
    if (folder.IsEmpty()) return Fail(kSaveContentNoParent);
    const fString slotFolder = fPath::Combine(folder, leaf, fPath::kCombineStrict);
    if (slotFolder.IsEmpty()) return Fail(kSaveContentNoParent);
    if (request->record.isNew) {
        if (fs->FileExists(slotFolder)) {
            request->result = kSaveContentSlotExists;
            // An existing slot is offered to the client through OnFailed with slot-exists: a
            // nonzero answer aborts, and zero turns the save into an overwrite of that slot.
            if (client->OnFailed(request) != 0) return false;
            request->record.isNew = 0;
        } else {
            errno = 0;
            if (!fs->CreateDirectory(slotFolder)) {
                request->systemError = errno;
                return Fail(kSaveContentIOFailure);
            }
            SyncParent(slotFolder);
        }
    }
    if (!Prepare(slotFolder)) return Fail(request->result);
    request->result = client->OnBegin(request, 0);
    if (request->result != kSaveContentGoOn) return Fail(request->result);
    // Makes the folder again if a new slot's folder is gone after OnBegin; CreateDirectoryTree
    // also remakes missing parents.
    if (request->record.isNew && !fs->FileExists(slotFolder)) {
        errno = 0;
        if (!fs->CreateDirectoryTree(slotFolder)) {
            request->systemError = errno;
            return Fail(kSaveContentIOFailure);
        }
        SyncParent(slotFolder);
    }
    // Times are stamped only after a successful run.
    if (!RunCommands(slotFolder)) return false;
    int64_t ns = 0;
    uint64_t fileTime = 0;
    CurrentTime(&ns, &fileTime);
    const fString resolved = fs->GetResolvedPath(slotFolder);
    // The folder's access and write times are both set to now.
    if (!resolved.IsEmpty()) plat::SetTimes(resolved.CStr(), &ns, &ns);
    request->record.lastAccessTime = fileTime;
    request->record.lastWriteTime = fileTime;
    // The creation time is set only in the returned record, and only for a new slot.
    if (request->record.isNew) request->record.creationTime = fileTime;
    request->result = kSaveContentDone;
    return true;
}

// Here the record path is the slot folder itself; SaveFolder makes it when missing, so Prepare
// then finds it existing.
bool Job::Load() {
    fFileSystem* fs = fFileSystem::Get();
    const fString slotFolder = SaveFolder(request->record.path);
    if (!fs || slotFolder.IsEmpty()) return Fail(kSaveContentNoParent);
    if (!Prepare(slotFolder)) return Fail(request->result);
    request->result = client->OnBegin(request, 0);
    if (request->result != kSaveContentGoOn) return Fail(request->result);
    if (!RunCommands(slotFolder)) return false;
    int64_t ns = 0;
    uint64_t fileTime = 0;
    CurrentTime(&ns, &fileTime);
    const fString resolved = fs->GetResolvedPath(slotFolder);
    // A null write time leaves it unchanged; only the access time is stamped and returned.
    if (!resolved.IsEmpty()) plat::SetTimes(resolved.CStr(), &ns, nullptr);
    request->record.lastAccessTime = fileTime;
    request->result = kSaveContentDone;
    return true;
}

}  // namespace

// Null when allocation fails; otherwise the constructor has already started the thread.
fSaveContentService* fSaveContentStore::Make() {
    fSaveContentStore* store = new (std::nothrow) fSaveContentStore();
    return store;
}

fSaveContentStore::fSaveContentStore() {
    // Paired with fFileSystem::Release in the destructor.
    fFileSystem::Init();
    // Running from the start, so a request submitted right after creation
    // is taken even before the thread has been scheduled.
    m_running.store(1);
    // The store is passed as the thread's user data, which ThreadMain casts back.
    m_thread = new fThread(&fSaveContentStore::ThreadMain, this, 0, 0);
    m_thread->debuggerName = "fSaveContent";
    m_thread->SetPriority(fThread::kPriorityNormal);
    m_thread->SetProcessor((int32_t)kSaveThreadCpu);
    m_thread->Resume();
}

fSaveContentStore::~fSaveContentStore() {
    // Submits are refused from here on.
    m_running.store(0);
    // The request in flight completes first. The owner sleeps rather than
    // waiting on the thread's event, which would take the worker's wake-ups.
    while (m_current.load(std::memory_order_acquire)) plat::SleepMilliseconds(1);
    // Loop returns once no request is current and running is 0.
    m_thread->Join();
    delete m_thread;
    fFileSystem::Release();
}

void fSaveContentStore::SetTestFreeSpace(int64_t bytes) { g_testFreeSpace.store(bytes); }

uint32_t fSaveContentStore::GetTestRequestsMade() { return g_requestsMade.load(); }

void fSaveContentStore::SetTestReplaceFailure(uint8_t step) {
    plat::SetReplaceFailStep(static_cast<plat::ReplaceStep>(step));
}

// One client at a time: the exchange succeeds only while none is set, and null is refused.
bool fSaveContentStore::SetClient(fSaveContentClient* client) {
    fSaveContentClient* none = nullptr;
    return client && m_client.compare_exchange_strong(none, client);
}

// Clears the client only if it is the given one; any other client stays.
void fSaveContentStore::RemoveClient(fSaveContentClient* client) {
    fSaveContentClient* expected = client;
    m_client.compare_exchange_strong(expected, nullptr);
}

bool fSaveContentStore::IsBusy() const { return m_current.load(std::memory_order_acquire) != nullptr; }

// Copies the limits into the request, then claims the single current slot. If the store is stopped
// or another request is current, the request is deleted here, so a caller must not use it after a
// false return.
bool fSaveContentStore::Submit(fSaveContentRequest* request) {
    request->maxFilesPerSlot = maxFilesPerSlot;
    request->maxListedSlots = maxListedSlots;
    request->inProgress = 0;
    fSaveContentRequest* idle = nullptr;
    if (!m_running.load() ||
        !m_current.compare_exchange_strong(idle, request, std::memory_order_acq_rel, std::memory_order_acquire)) {
        delete request;
        return false;
    }
    m_thread->Signal();
    return true;
}

bool fSaveContentStore::SubmitEnumerate(const char* pattern, uint32_t sortKey, uint32_t sortDirection,
                                        uint32_t userValue, uint32_t tag) {
    // The busy check refuses early before allocating; Submit's compare-exchange decides when two
    // submits race.
    if (!m_client.load() || !m_running.load() || IsBusy()) return false;
    fSaveContentRequest* request = NewRequest(kSaveContentOpList);
    if (!request) return false;
    request->record.path = pattern;
    request->sortKey = sortKey;
    request->sortDirection = sortDirection;
    request->userValue = userValue;
    request->tag = tag;
    return Submit(request);
}

bool fSaveContentStore::SubmitSave(const fSaveContentFileRecord& record, uint32_t userValue, uint32_t tag) {
    if (!m_client.load() || !m_running.load() || IsBusy()) return false;
    fSaveContentRequest* request = NewRequest(kSaveContentOpSave);
    if (!request) return false;
    request->record = record;
    request->userValue = userValue;
    request->tag = tag;
    return Submit(request);
}

bool fSaveContentStore::SubmitLoad(const fSaveContentFileRecord& record, uint32_t userValue, uint32_t tag) {
    if (!m_client.load() || !m_running.load() || IsBusy()) return false;
    fSaveContentRequest* request = NewRequest(kSaveContentOpLoad);
    if (!request) return false;
    request->record = record;
    request->userValue = userValue;
    request->tag = tag;
    return Submit(request);
}

void fSaveContentStore::ThreadMain(fThread* thread) {
    fSaveContentStore* store = static_cast<fSaveContentStore*>(thread->userData);
    // Pinned only where the process may use that processor.
    if (thread->processor >= 0 && plat::ProcessHasCpu((uint32_t)thread->processor))
        plat::SetCurrentThreadCpu((uint32_t)thread->processor);
    store->Loop();
}

// Exits only when idle and either running is 0 or a stop was requested. No request, or one already
// marked in progress, means waiting for a signal.
void fSaveContentStore::Loop() {
    for (;;) {
        fSaveContentRequest* request = m_current.load(std::memory_order_acquire);
        if (!request && (!m_running.load() || m_thread->stopRequested.load())) return;
        if (!request || request->inProgress) {
            m_thread->WaitForSignal();
            continue;
        }
        // Set before dispatch and cleared before the final report.
        request->inProgress = 1;
        fSaveContentClient* client = m_client.load();
        // Without a client, the request is deleted unreported.
        if (client) {
            Job job{request, client, this};
            bool ok = false;
            switch (request->op) {
            case kSaveContentOpList: ok = job.List(); break;
            case kSaveContentOpSave: ok = job.Save(); break;
            case kSaveContentOpLoad: ok = job.Load(); break;
            default: request->result = kSaveContentBadCommand; break;
            }
            request->inProgress = 0;
            // A failed handler has reported the failure already; the second
            // report carries the same result.
            if (ok)
                client->OnSucceeded(request);
            else
                client->OnFailed(request);
        }
        // Deleted before m_current is cleared, so IsBusy stays true and the destructor keeps
        // waiting until the request is gone.
        delete request;
        m_current.store(nullptr, std::memory_order_release);
    }
}
