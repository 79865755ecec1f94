#include "game/save/GameSaveManager.h"

#include <cstring>
#include <new>
#include <thread>

#include "core/debug/fReport.h"
#include "core/file/fFileInfo.h"
#include "core/mem/fMemory.h"
#include "game/save/SaveSnapshot.h"

namespace {

GameSaveManager* g_saveManager = nullptr;
uint32_t g_users = 0;

constexpr uint32_t kSaveNeededBytes = 1024;
constexpr uint32_t kNotHandled = 15;
constexpr uint32_t kProgressDone = 100;

bool IsSave(uint32_t kind) { return kind == 1 || kind == 3; }
bool IsLoad(uint32_t kind) { return kind == 2 || kind == 4; }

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
    fString pattern = self->m_folder;
    pattern += "\\*";
    fSaveContent::SubmitEnumerate(pattern.CStr(), 0, 0, 0, 0);
}

bool GameSaveManager::StartLoad() {
    GameSaveManager* self = g_saveManager;
    if (!self || self->m_started) return false;
    self->m_started = 1;
    if (self->m_recordValid) fSaveContent::SubmitLoad(self->m_record, 0, 0);
    return true;
}

bool GameSaveManager::IsBusy() { return fSaveContent::IsBusy(); }

bool GameSaveManager::Autosave() {
    GameSaveManager* self = g_saveManager;
    if (!self) return false;
    if (fSaveContent::IsBusy()) return true;
    if (!self->m_recordValid) {
        fString path = self->m_folder;
        path += "\\";
        path += self->m_file;
        self->m_record.path = path;
        self->m_record.name = self->m_file;
        self->m_recordValid = 1;
        self->m_pathBuilt = 1;
    }
    fSaveContent::SubmitSave(self->m_record, 0, 0);
    while (fSaveContent::IsBusy()) std::this_thread::yield();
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
        // A load needs the slot to hold exactly one data file.
        uint32_t files = 0;
        if (slot && slot->entries)
            for (uint32_t i = 0; i < slot->count; ++i) files += slot->entries[i].type == kFileTypeFile ? 1 : 0;
        return files == 1 ? 0u : (uint32_t)kSaveContentMissing;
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
                TakeOverSnapshot(data->Snapshot(), static_cast<const uint8_t*>(last->buffer),
                                 read < kSnapshotSize ? read : kSnapshotSize);
            }
            FreeCommandBuffer();
            if (progress) *progress = kProgressDone;
            return kSaveContentDone;
        }
        return IssueSnapshotCommand(next, kSaveCommandRead, nullptr);
    }
    return kNotHandled;
}

uint32_t GameSaveManager::OnFailed(fSaveContentRequest* request) {
    // A request that stops after its command was issued leaves the buffer here.
    FreeCommandBuffer();
    return request && request->result == kSaveContentSlotExists ? 0 : kNotHandled;
}

void GameSaveManager::OnSucceeded(fSaveContentRequest*) {}
