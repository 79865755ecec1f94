#include "game/save/GameSaveManager.h"

#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "core/debug/fReport.h"
#include "core/file/fFileInfo.h"
#include "core/file/fFileSystem.h"
#include "core/file/fPath.h"
#include "core/mem/fMemory.h"
#include "core/str/fTextUtil.h"
#include "game/save/SaveSnapshot.h"
#include "platform/fs/FileIdentity.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/PosixFs.h"
#include "platform/fs/ReplaceFile.h"
#include "services/save/fSaveContentStore.h"

namespace {

GameSaveManager* g_saveManager = nullptr;
uint32_t g_users = 0;

constexpr uint32_t kSaveNeededBytes = 1024;
constexpr uint32_t kNotHandled = 15;
constexpr uint32_t kProgressDone = 100;

bool IsSave(uint32_t kind) { return kind == 1 || kind == 3; }
bool IsLoad(uint32_t kind) { return kind == 2 || kind == 4; }

// Why a save failed, by the store's result and the system's cause of a
// failed file operation (0 when unknown). A data file that nobody may write
// is said to be read-only.
std::string SaveFailureReason(uint32_t result, int cause, const char* path) {
    switch (result) {
    case kSaveContentNoSpace: return "not enough free space";
    case kSaveContentMissing: return "the save folder is missing";
    case kSaveContentNoParent: return "the save folder cannot be found or made";
    case kSaveContentIOFailure:
        if (cause == EACCES && plat::IsReadOnlyFile(path)) return "the file is read-only";
        return cause != 0 ? std::string("a file operation failed: ") + strerror(cause) : "a file operation failed";
    default: return "the save store refused it";
    }
}

// path as a report shows it: its folder without links or "..".
std::string ShownPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return path;
    char* folder = realpath(path.substr(0, slash).c_str(), nullptr);
    if (!folder) return path;
    std::string shown = std::string(folder) + path.substr(slash);
    free(folder);
    return shown;
}

// The entry of the slot listing that is the data file: the slot folder's
// own entry named like the title (entries of subfolders do not count).
// 1 a file, 2 an entry of that name that is no file, 0 none.
int FindDataFile(const fSaveContentSlotInfo* slot, const fString& title) {
    if (!slot || !slot->entries || !slot->names) return 0;
    for (uint32_t i = 0; i < slot->count; ++i) {
        fString parent, leaf;
        if (!fPath::SplitDirectory(slot->names[i], parent, leaf)) continue;
        if (leaf.CompareNoCase(title) != 0 || !fPath::Equal(parent, slot->path)) continue;
        return slot->entries[i].type == kFileTypeFile ? 1 : 2;
    }
    return 0;
}

// The data file looked up in the slot folder itself, for a listing cut at
// the store's limit: 1 a file, 2 an entry of that name that is no file,
// 0 none, 3 unknown (the look-up failed otherwise).
int LookUpDataFile(const fString& slotFolder, const fString& title) {
    fFileSystem* fs = fFileSystem::Get();
    if (!fs) return 3;
    fFileInfo info = {};
    errno = 0;
    if (fs->GetFileInfo(fPath::Combine(slotFolder, title, fPath::kCombinePlain), &info))
        return info.type == kFileTypeFile ? 1 : 2;
    return plat::LastErrorIsMissing() ? 0 : 3;
}

}  // namespace

bool GameSaveManager::Create() {
    if (g_saveManager) {
        ++g_users;
        return true;
    }
    GameSaveManager* manager = new (std::nothrow) GameSaveManager();
    if (!manager) {
        ReportMessage(kReportError, nullptr, "Out of memory for the save manager", "GameSaveManager", 0, __FILE__,
                      __LINE__, "GameSaveManager::Create");
        return false;
    }
    if (!fSaveContent::Create()) {
        delete manager;
        return false;
    }
    fSaveContent::SetClient(manager);
    g_saveManager = manager;
    g_users = 1;
    return true;
}

void GameSaveManager::Destroy() {
    if (!g_saveManager || --g_users > 0) return;
    GameSaveManager* manager = g_saveManager;
    fSaveContent::RemoveClient(manager);
    fSaveContent::Shutdown();
    g_saveManager = nullptr;
    delete manager;
}

GameSaveManager* GameSaveManager::Get() { return g_saveManager; }

GameSaveManager::~GameSaveManager() { FreeCommandBuffer(); }

void GameSaveManager::SetNames(const char* folder, const char* file, const char* title) {
    GameSaveManager* self = g_saveManager;
    if (!self) return;
    self->m_folder = folder;
    self->m_file = file;
    self->m_title = title;
}

void GameSaveManager::EnumerateSlots() {
    GameSaveManager* self = g_saveManager;
    if (!self) return;
    self->m_started = 0;
    // A new run: its load decides again whether the data file is kept
    // (the callbacks write these only while a request is in flight).
    if (!fSaveContent::IsBusy()) {
        self->m_fileKept = 0;
        self->m_keptToReport = 0;
        self->m_keptReason = nullptr;
        self->m_damaged = 0;
        self->m_judged = plat::FileIdentity();
    }
    // The slot's own name as the pattern: a listing stops at the store's
    // limit of folders, and other folders beside the slot must not push it
    // out of that listing.
    fString pattern = self->m_folder;
    pattern += "\\";
    pattern += self->m_file;
    fSaveContent::SubmitEnumerate(pattern.CStr(), 0, 0, 0, 0);
}

bool GameSaveManager::StartLoad() {
    GameSaveManager* self = g_saveManager;
    if (!self || self->m_started) return false;
    self->m_started = 1;
    if (self->m_recordValid) fSaveContent::SubmitLoad(self->m_record, 0, 0);
    return true;
}

bool GameSaveManager::IsBusy() {
    if (fSaveContent::IsBusy()) return true;
    if (g_saveManager) g_saveManager->ReportNoted();
    return false;
}

fString GameSaveManager::DataFilePath() const {
    std::string rel = m_record.path.IsEmpty() ? std::string(m_folder.CStr()) + "\\" + m_file.CStr()
                                              : std::string(m_record.path.CStr());
    rel += "\\";
    rel += m_title.CStr();
    for (char& c : rel)
        if (c == '\\') c = '/';
    const std::string root = plat::SaveRootFolder();
    return fString((root.empty() ? rel : root + "/" + rel).c_str());
}

bool GameSaveManager::KeepDamagedFile(std::string* keptIn) {
    const std::string path = DataFilePath().CStr();
    // A link stays one: the file it ends at is set aside beside itself, and
    // the save then writes through the link.
    errno = 0;
    const std::string damaged = plat::ReplacementTarget(path.c_str());
    const std::string kept = (damaged.empty() ? path : damaged) + kDamagedSuffix;
    int cause = errno;
    if (!damaged.empty()) {
        // Only the file the load judged: one put in its place since (the
        // save of another run, a copy of a backup) is no damaged file, and
        // nothing can be said of one that changed while it was read.
        const plat::FileIdentity now = plat::IdentifyFile(damaged.c_str());
        if (!(now == m_judged) || now.size == 0) {  // another file, none, or empty: nothing to keep
            m_damaged = 0;
            return true;
        }
        // The save refuses a file nobody may write and says so; it is set
        // aside once it may be written.
        if (plat::IsReadOnlyFile(damaged.c_str())) return true;
        errno = 0;
        switch (plat::SetAsideFile(damaged.c_str(), m_judged, kept.c_str(), fSaveContentStore::kPartialEnding)) {
        case plat::SetAsideResult::kSetAside:
            m_damaged = 0;
            *keptIn = kept;
            return true;
        case plat::SetAsideResult::kNotThatFile:
            m_damaged = 0;
            return true;
        case plat::SetAsideResult::kFailed: cause = errno; break;
        }
    }
    // Its bytes could not be set aside: no save of this run replaces it.
    m_damaged = 0;
    m_fileKept = 1;
    ReportMessage(kReportError, nullptr,
                  TempFormat("The saved progress %s is damaged and could not be moved to %s (%s); it is kept as "
                             "it is and the progress of this run is not saved",
                             path.c_str(), ShownPath(kept).c_str(), strerror(cause)),
                  "GameSaveManager", 0, __FILE__, __LINE__, "GameSaveManager::Autosave");
    return false;
}

void GameSaveManager::ReportSetAside(const std::string& keptIn, bool replaced) {
    const fString path = DataFilePath();
    // A save that failed left the damaged bytes under both names; its own
    // report follows.
    ReportMessage(kReportError, nullptr,
                  TempFormat("The saved progress %s was damaged and the game started afresh; its bytes are kept in "
                             "%s%s",
                             path.CStr(), ShownPath(keptIn).c_str(),
                             replaced ? " and the progress of this run replaces it" : ""),
                  "GameSaveManager", 0, __FILE__, __LINE__, "GameSaveManager::Autosave");
}

void GameSaveManager::ReportNoted() {
    if (m_keptToReport) {
        m_keptToReport = 0;
        ReportMessage(kReportError, nullptr,
                      TempFormat("The saved progress %s could not be read (%s); it is kept as it is and the "
                                 "progress of this run is not saved",
                                 DataFilePath().CStr(), m_keptReason ? m_keptReason : "a read failed"),
                      "GameSaveManager", 0, __FILE__, __LINE__, "GameSaveManager::StartLoad");
    }
    if (m_saveFailure != 0) {
        const uint32_t result = m_saveFailure;
        m_saveFailure = 0;
        m_failureReported = 1;
        const fString path = DataFilePath();
        ReportMessage(kReportError, nullptr,
                      TempFormat("The progress could not be saved to %s (%s); the file is left as it was", path.CStr(),
                                 SaveFailureReason(result, m_saveError, path.CStr()).c_str()),
                      "GameSaveManager", 0, __FILE__, __LINE__, "GameSaveManager::Autosave");
    } else if (m_saveSucceeded && m_failureReported) {
        // The failures have stopped: their run of reports ends here, and a
        // later failure gets a line of its own.
        m_failureReported = 0;
        FlushRepeatedReportLines();
    }
    // Written only when set: a caller asking whether the store is busy
    // while another starts a save then reads a flag nobody writes.
    if (m_saveSucceeded) m_saveSucceeded = 0;
}

bool GameSaveManager::Autosave() {
    GameSaveManager* self = g_saveManager;
    if (!self) return false;
    if (fSaveContent::IsBusy()) return true;
    self->ReportNoted();
    // A data file the load could not read keeps its bytes; a damaged one
    // is set aside before this run's progress replaces it.
    if (self->m_fileKept) return false;
    std::string keptIn;
    if (self->m_damaged && !self->KeepDamagedFile(&keptIn)) return false;
    if (!self->m_recordValid) {
        fString path = self->m_folder;
        path += "\\";
        path += self->m_file;
        self->m_record.path = path;
        self->m_record.name = self->m_file;
        self->m_recordValid = 1;
        self->m_pathBuilt = 1;
    }
    const bool submitted = fSaveContent::SubmitSave(self->m_record, 0, 0);
    while (fSaveContent::IsBusy()) std::this_thread::yield();
    if (!keptIn.empty()) self->ReportSetAside(keptIn, submitted && self->m_saveSucceeded);
    self->ReportNoted();
    return false;
}

// ---- client callbacks ---------------------------------------------------------

uint32_t GameSaveManager::OnListed(fSaveContentRequest*, uint32_t count, const fSaveContentFileRecord* records) {
    if (!records) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (records[i].name.CompareNoCase(m_file) != 0) continue;
        m_record = records[i];
        m_recordValid = 1;
        break;
    }
    return 0;
}

uint32_t GameSaveManager::OnBegin(fSaveContentRequest* request, uint32_t) {
    return request && request->op >= 1 && request->op <= 4 ? 0 : kNotHandled;
}

uint32_t GameSaveManager::OnPrepare(fSaveContentRequest* request, uint32_t* neededBytes,
                                    const fSaveContentSlotInfo* slot) {
    if (!request) return kNotHandled;
    if (IsSave(request->op)) {
        if (neededBytes) *neededBytes = kSaveNeededBytes;
        return 0;
    }
    if (IsLoad(request->op)) {
        if (neededBytes) *neededBytes = 0;
        // The slot's data file, whatever else lies beside it. A listing cut
        // at the store's limit may not show it: it is looked up by name.
        int found = FindDataFile(slot, m_title);
        if (found == 0 && slot && request->maxFilesPerSlot != 0 && slot->count >= request->maxFilesPerSlot)
            found = LookUpDataFile(slot->path, m_title);
        switch (found) {
        case 1: return 0;
        case 2:
            m_keptReason = "it is not a file";
            return kSaveContentIOFailure;
        case 3: return 0;  // the read tells
        default: return kSaveContentMissing;
        }
    }
    return kNotHandled;
}

void GameSaveManager::FreeCommandBuffer() {
    MemFree(m_commandBuffer);
    m_commandBuffer = nullptr;
}

uint32_t GameSaveManager::IssueSnapshotCommand(fSaveContentCommand* next, uint32_t kind, const void* source) {
    FreeCommandBuffer();
    m_commandBuffer = MemAlloc(kSnapshotSize);
    if (!m_commandBuffer) return kSaveContentIOFailure;
    if (source)
        memcpy(m_commandBuffer, source, kSnapshotSize);
    else
        memset(m_commandBuffer, 0, kSnapshotSize);
    next->fileName = m_title;
    next->kind = kind;
    next->offset = 0;
    next->size = kSnapshotSize;
    next->buffer = m_commandBuffer;
    return 0;
}

uint32_t GameSaveManager::NextFileCommand(fSaveContentRequest* request, const fSaveContentCommand* last,
                                          fSaveContentCommand* next, uint32_t* progress) {
    if (!request || !last || !next) return kNotHandled;
    GameDataRecord* data = GameDataRecord::Get();
    if (IsSave(request->op)) {
        if (last->kind == kSaveCommandCreateOrReplace) {
            FreeCommandBuffer();
            if (progress) *progress = kProgressDone;
            return kSaveContentDone;
        }
        if (!data) return kSaveContentIOFailure;
        return IssueSnapshotCommand(next, kSaveCommandCreateOrReplace, data->Snapshot());
    }
    if (IsLoad(request->op)) {
        if (last->kind == kSaveCommandRead) {
            if (data) {
                const size_t read = last->transferred > 0 ? (size_t)last->transferred : 0;
                if (!TakeOverSnapshot(data->Snapshot(), static_cast<const uint8_t*>(last->buffer),
                                      read < kSnapshotSize ? read : kSnapshotSize)) {
                    // The file judged is the one the read found, when it is
                    // the one there before and after it.
                    const plat::FileIdentity after = plat::IdentifyFile(DataFilePath().CStr());
                    m_judged = after == m_readFrom ? after : plat::FileIdentity();
                    m_damaged = 1;
                }
            }
            FreeCommandBuffer();
            if (progress) *progress = kProgressDone;
            return kSaveContentDone;
        }
        m_readFrom = plat::IdentifyFile(DataFilePath().CStr());
        return IssueSnapshotCommand(next, kSaveCommandRead, nullptr);
    }
    return kNotHandled;
}

uint32_t GameSaveManager::OnFailed(fSaveContentRequest* request) {
    // A request that stops after its command was issued leaves the buffer here.
    FreeCommandBuffer();
    if (!request) return kNotHandled;
    if (IsLoad(request->op) && request->result == kSaveContentIOFailure && !m_fileKept) {
        // The file is there but could not be read: what it holds is unknown,
        // so no save of this run replaces it.
        m_fileKept = 1;
        m_keptToReport = 1;
    } else if (IsSave(request->op) && request->result != kSaveContentSlotExists) {
        m_saveFailure = request->result;
        m_saveError = request->systemError;
    }
    return request->result == kSaveContentSlotExists ? 0 : kNotHandled;
}

void GameSaveManager::OnSucceeded(fSaveContentRequest* request) {
    if (request && IsSave(request->op)) m_saveSucceeded = 1;
}
