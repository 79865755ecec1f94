// The save store on disk: one worker thread ("fSaveContent") carries out one
// request at a time against slot folders below the save root (the user's
// saved-games folder joined with the maker folder). The client decides what
// is read and written; the store lists slot folders, sums their files,
// checks free space, runs the client's file commands and stamps the slot
// folder's times.
//
// Writes never touch the data file in place: a write or create-or-replace
// goes to a temporary beside it whose name no other writer uses
// ("<name>.<process>-<count>.partial.fSaveContent"), which replaces the
// file (file synced, renamed over it, folder synced) only once every
// command of the request has succeeded; of two stores writing one slot the
// last complete save wins. A data file that is a symbolic link keeps being
// one: the file it ends at is replaced. Files ending in ".fSaveContent" are
// never listed, counted or summed, so a temporary left behind by a crash is
// invisible to the client; the next write of that file deletes those that
// no writer holds and that have not changed for a while
// (plat::RemoveStrayTempFiles).
#pragma once
#include <atomic>
#include <cstdint>

#include "services/save/fSaveContent.h"

class fThread;

class fSaveContentStore : public fSaveContentService {
public:
    // The store, its thread started; null when out of memory.
    static fSaveContentService* Make();
    ~fSaveContentStore() override;

    bool SetClient(fSaveContentClient* client) override;
    void RemoveClient(fSaveContentClient* client) override;
    bool IsBusy() const override;
    bool SubmitEnumerate(const char* pattern, uint32_t sortKey, uint32_t sortDirection, uint32_t userValue,
                         uint32_t tag) override;
    bool SubmitSave(const fSaveContentFileRecord& record, uint32_t userValue, uint32_t tag) override;
    bool SubmitLoad(const fSaveContentFileRecord& record, uint32_t userValue, uint32_t tag) override;

    // Test switches. The free space the check sees: kSystemFreeSpace asks
    // the system, -1 makes the query fail, other values are the free bytes.
    static constexpr int64_t kSystemFreeSpace = INT64_MIN;
    static void SetTestFreeSpace(int64_t bytes);
    // The replacement of a data file fails at the given step (a
    // plat::ReplaceStep; 0xFF for none).
    static void SetTestReplaceFailure(uint8_t step);
    // Requests allocated so far (refused submits allocate none).
    static uint32_t GetTestRequestsMade();

    // The extension of the store's own files and the ending of a temporary.
    static constexpr const char* kOwnExtension = ".fSaveContent";
    static constexpr const char* kPartialEnding = ".partial.fSaveContent";

private:
    fSaveContentStore();
    bool Submit(fSaveContentRequest* request);
    static void ThreadMain(fThread* thread);
    void Loop();

    fThread*                          m_thread = nullptr;
    std::atomic<fSaveContentClient*>  m_client{nullptr};
    std::atomic<fSaveContentRequest*> m_current{nullptr};
    std::atomic<uint8_t>              m_running{0};
};
