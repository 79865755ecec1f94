/*
 * Holds the single save-content service behind free functions that answer false, 0 or 1 when none
 * exists, and supplies the null backend. Create builds the service once, from the factory set
 * beforehand or else the disk store, and Shutdown destroys it. The null backend keeps one client
 * and answers a list request at once, on the caller's thread, with an empty listing and success.
 * It refuses saves and loads.
 */
#include "services/save/fSaveContent.h"

#include <new>

#include "core/debug/fReport.h"
#include "core/file/fFileSystem.h"
#include "core/sysinfo/fSystemInfo.h"
#include "services/save/fSaveContentStore.h"

// Default for slot 1, which the store never calls; it returns 0.
uint32_t fSaveContentClient::Reserved(void*, void*, void*) { return 0; }

namespace {

// The store until a real one is attached: never busy, lists nothing, takes
// no load and no save.
class NullSaveContent : public fSaveContentService {
public:
    bool SetClient(fSaveContentClient* client) override {
        // A second client is refused while one is stored; a null client is stored as none and
        // reports false.
        if (m_client) return false;
        m_client = client;
        return client != nullptr;
    }
    void RemoveClient(fSaveContentClient* client) override {
        if (m_client == client) m_client = nullptr;
    }
    bool IsBusy() const override { return false; }
    bool SubmitEnumerate(const char* pattern, uint32_t sortKey, uint32_t sortDirection, uint32_t userValue,
                         uint32_t tag) override {
        if (!m_client) return false;
        // The request lives on the heap, since its record carries 8232 bytes of client data. It is
        // freed once both callbacks have returned, so the client must not keep the pointer.
        fSaveContentRequest* request = new (std::nothrow) fSaveContentRequest();
        if (!request) return false;
        request->op = kSaveContentOpList;
        request->record.path = pattern;
        request->sortKey = sortKey;
        request->sortDirection = sortDirection;
        request->userValue = userValue;
        request->tag = tag;
        // Both callbacks run before SubmitEnumerate returns, so the service is never busy in
        // between; the listing has zero records and a null array.
        m_client->OnListed(request, 0, nullptr);
        request->result = kSaveContentDone;
        m_client->OnSucceeded(request);
        delete request;
        return true;
    }
    bool SubmitSave(const fSaveContentFileRecord&, uint32_t, uint32_t) override { return false; }
    bool SubmitLoad(const fSaveContentFileRecord&, uint32_t, uint32_t) override { return false; }

private:
    fSaveContentClient* m_client = nullptr;
};

fSaveContent::BackendFactory g_factory = nullptr;
fSaveContentService* g_service = nullptr;

}  // namespace

namespace fSaveContent {

void SetBackendFactory(BackendFactory factory) { g_factory = factory; }

fSaveContentService* MakeNullBackend() { return new (std::nothrow) NullSaveContent(); }

bool Create() {
    if (g_service) return true;
    // The factory is read only here, so SetBackendFactory must come before the first Create.
    g_service = g_factory ? g_factory() : fSaveContentStore::Make();
    if (!g_service)
        ReportMessage(kReportError, nullptr, "The save store could not be made", "fSaveContent", 0, __FILE__,
                      __LINE__, "fSaveContent::Create");
    return g_service != nullptr;
}

void Shutdown() {
    fSaveContentService* service = g_service;
    // The global is cleared before the delete, so calls made while the destructor waits for a
    // request in flight find no service.
    g_service = nullptr;
    delete service;
}

bool Exists() { return g_service != nullptr; }

bool SetClient(fSaveContentClient* client) { return g_service && g_service->SetClient(client); }

void RemoveClient(fSaveContentClient* client) {
    if (g_service) g_service->RemoveClient(client);
}

bool IsBusy() { return g_service && g_service->IsBusy(); }

bool SubmitEnumerate(const char* pattern, uint32_t sortKey, uint32_t sortDirection, uint32_t userValue, uint32_t tag) {
    return g_service && g_service->SubmitEnumerate(pattern, sortKey, sortDirection, userValue, tag);
}

bool SubmitSave(const fSaveContentFileRecord& record, uint32_t userValue, uint32_t tag) {
    return g_service && g_service->SubmitSave(record, userValue, tag);
}

bool SubmitLoad(const fSaveContentFileRecord& record, uint32_t userValue, uint32_t tag) {
    return g_service && g_service->SubmitLoad(record, userValue, tag);
}

uint32_t GetRequestTag() {
    if (!g_service) return 0;
    fSystemInfo* info = fSystemInfo::Get();
    fFileSystem* fs = fFileSystem::Get();
    // The documents path must be non-empty and lie on a device the file system finds.
    if (info && fs && !info->GetDocumentsPath().IsEmpty() && fs->FindDeviceFor(info->GetDocumentsPath()))
        return g_service->tag;
    // A failed check zeroes the service's tag, so it stays 0 even after the folder returns, until
    // something sets it again.
    g_service->tag = 0;
    return 0;
}

uint32_t GetMaxListedSlots() { return g_service ? g_service->maxListedSlots : 0; }

// Without a service the limits count as on, matching the service's default of 1.
uint8_t AreLimitsEnabled() { return g_service ? g_service->limitsEnabled : 1; }

}  // namespace fSaveContent
