// The save store's interface as the game's save manager uses it: the
// records a request carries, the client interface the store calls on its
// worker thread, and the free operations on the single service.
//
// The store itself is a backend behind fSaveContentService, chosen when the
// service is created (fSaveContent::SetBackendFactory); without one the
// disk store of fSaveContentStore.h runs. The null backend
// (fSaveContent::MakeNullBackend) is never busy, lists nothing and takes no
// load or save. Every backend keeps one rule: a request counts as in flight from
// its acceptance until every client callback of it has returned (IsBusy
// reads that state with acquire ordering and the backend clears it with
// release ordering), so what the callbacks wrote is visible to a thread that
// has seen IsBusy answer false.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

struct fFileInfo;

// Op codes of a request.
enum : uint32_t {
    kSaveContentOpList = 0,
    kSaveContentOpSave = 1,
    kSaveContentOpLoad = 2,
};

// Result codes of a request; the client's answers use the same numbers.
enum : uint32_t {
    kSaveContentGoOn = 0,
    kSaveContentDone = 1,
    kSaveContentNoSpace = 4,
    kSaveContentMissing = 9,
    kSaveContentIOFailure = 10,
    kSaveContentSlotExists = 11,
    kSaveContentBadCommand = 12,
    kSaveContentNoParent = 13,
};

// Kinds of a file command.
enum : uint32_t {
    kSaveCommandNone = 0,
    kSaveCommandRead = 1,
    kSaveCommandWrite = 2,
    kSaveCommandCreateOrReplace = 3,
    kSaveCommandDelete = 4,
};

// One save slot.
struct fSaveContentFileRecord {
    static constexpr uint32_t kClientDataSize = 8232;

    fString  path;  // the slot folder relative to the save root
    fString  name;  // the slot folder's own name
    uint64_t creationTime = 0;
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint8_t  clientData[kClientDataSize] = {};
    uint8_t  isNew = 1;  // no folder on disk yet
};

struct fSaveContentRequest {
    uint32_t               sortKey = 0;
    uint32_t               sortDirection = 0;
    uint32_t               op = kSaveContentOpList;
    uint32_t               result = kSaveContentGoOn;
    fSaveContentFileRecord record;  // a list request's path holds its pattern
    uint32_t               neededBytes = 0;
    uint32_t               userValue = 0;
    uint32_t               tag = 0;
    uint32_t               maxFilesPerSlot = 0;
    uint32_t               maxListedSlots = 0;
    uint8_t                inProgress = 0;
    int32_t                systemError = 0;  // result 10: errno of the step that failed, 0 when unknown
};

struct fSaveContentCommand {
    fString  fileName;  // relative to the slot folder
    uint32_t kind = kSaveCommandNone;
    int64_t  transferred = 0;  // bytes read (-1 on a read error) or written
    uint64_t size = 0;
    uint64_t offset = 0;
    void*    buffer = nullptr;  // the client's bytes
};

struct fSaveContentSlotInfo {
    fString          path;
    uint64_t         totalSize = 0;
    uint32_t         count = 0;
    const fString*   names = nullptr;
    const fFileInfo* entries = nullptr;
    uint8_t          isNew = 0;
};

// What the store calls, on its worker thread, in this slot order.
class fSaveContentClient {
public:
    fSaveContentClient() = default;
    fSaveContentClient(const fSaveContentClient&) = delete;
    fSaveContentClient& operator=(const fSaveContentClient&) = delete;

    // Slot 0: a list request's records in sort order (the array lives until
    // the call returns). The answer is ignored.
    virtual uint32_t OnListed(fSaveContentRequest* request, uint32_t count, const fSaveContentFileRecord* records) = 0;
    // Slot 1: never called by the store.
    virtual uint32_t Reserved(void* a, void* b, void* c);
    // Slot 2: 0 to go on, else the result that ends the request.
    virtual uint32_t OnBegin(fSaveContentRequest* request, uint32_t unused) = 0;
    // Slot 3: writes the bytes the transfer needs; 0 to go on, else a result.
    virtual uint32_t OnPrepare(fSaveContentRequest* request, uint32_t* neededBytes,
                               const fSaveContentSlotInfo* slot) = 0;
    // Slot 4: 0 to carry out `next` (filled in by the client), 1 when all is
    // done, any other value stops with that result. `last` is the command
    // carried out last (kind 0 on the first call).
    virtual uint32_t NextFileCommand(fSaveContentRequest* request, const fSaveContentCommand* last,
                                     fSaveContentCommand* next, uint32_t* progress) = 0;
    // Slot 5: the request's result is set; the answer matters only for 11
    // during a save (0 goes on over the existing folder).
    virtual uint32_t OnFailed(fSaveContentRequest* request) = 0;
    // Slot 6.
    virtual void OnSucceeded(fSaveContentRequest* request) = 0;
    // Slot 7.
    virtual ~fSaveContentClient() = default;
};

// A backend of the store.
class fSaveContentService {
public:
    fSaveContentService() = default;
    fSaveContentService(const fSaveContentService&) = delete;
    fSaveContentService& operator=(const fSaveContentService&) = delete;
    // Waits for a request in flight before it returns.
    virtual ~fSaveContentService() = default;

    // Stores the client only when none is stored yet.
    virtual bool SetClient(fSaveContentClient* client) = 0;
    // Forgets the client when it is the one stored.
    virtual void RemoveClient(fSaveContentClient* client) = 0;
    virtual bool IsBusy() const = 0;
    // False, without taking the request, when there is no client or a
    // request is in flight.
    virtual bool SubmitEnumerate(const char* pattern, uint32_t sortKey, uint32_t sortDirection, uint32_t userValue,
                                 uint32_t tag) = 0;
    virtual bool SubmitSave(const fSaveContentFileRecord& record, uint32_t userValue, uint32_t tag) = 0;
    virtual bool SubmitLoad(const fSaveContentFileRecord& record, uint32_t userValue, uint32_t tag) = 0;

    // The service's settings: the tag handed to requests (0 unless changed),
    // the most slot folders a listing reports, the most files a slot
    // listing keeps, and whether those two limits apply.
    uint32_t tag = 0;
    uint32_t maxListedSlots = 10;
    uint32_t maxFilesPerSlot = 255;
    uint8_t  limitsEnabled = 1;
};

namespace fSaveContent {

using BackendFactory = fSaveContentService* (*)();

// The factory Create uses; null selects the disk store.
void SetBackendFactory(BackendFactory factory);
// A factory of the backend that never touches the disk.
fSaveContentService* MakeNullBackend();

// Makes the service (a second call while it exists does nothing). False
// when out of memory.
bool Create();
// Destroys the service (after its request in flight); nothing without one.
void Shutdown();
bool Exists();

// The operations on the service; without one they answer false.
bool SetClient(fSaveContentClient* client);
void RemoveClient(fSaveContentClient* client);
bool IsBusy();
bool SubmitEnumerate(const char* pattern, uint32_t sortKey, uint32_t sortDirection, uint32_t userValue, uint32_t tag);
bool SubmitSave(const fSaveContentFileRecord& record, uint32_t userValue, uint32_t tag);
bool SubmitLoad(const fSaveContentFileRecord& record, uint32_t userValue, uint32_t tag);

// The service's tag while the user's documents folder lies on a device of
// the file system; otherwise the tag is reset to 0. 0 without a service.
uint32_t GetRequestTag();
// 0 without a service.
uint32_t GetMaxListedSlots();
// 1 without a service.
uint8_t AreLimitsEnabled();

}  // namespace fSaveContent
