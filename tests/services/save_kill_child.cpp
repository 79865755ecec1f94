// The kill test's child: saves numbered snapshots through the save store
// without pause and writes each number to the report descriptor once the
// store has reported the save a success. It runs until it is killed.
#include <unistd.h>

#include <atomic>
#include <thread>

#include "services/save/fSaveContent.h"
#include "services/support/SaveKillFormat.h"

namespace {

// A client that gives the store one create-or-replace of the whole snapshot per request, then ends
// the request.
struct Saver : fSaveContentClient {
    uint8_t snapshot[savekill::kSnapshotSize];
    uint32_t number = 0;

    uint32_t OnListed(fSaveContentRequest*, uint32_t, const fSaveContentFileRecord*) override { return 0; }
    uint32_t OnBegin(fSaveContentRequest*, uint32_t) override { return 0; }
    uint32_t OnPrepare(fSaveContentRequest*, uint32_t* needed, const fSaveContentSlotInfo*) override {
        *needed = 1024;
        return 0;
    }
    uint32_t NextFileCommand(fSaveContentRequest*, const fSaveContentCommand* last, fSaveContentCommand* next,
                             uint32_t* progress) override {
        // The second call sees the replace given by the first, so each request ends after exactly
        // one write of the data file.
        if (last->kind == kSaveCommandCreateOrReplace) {
            *progress = 100;
            return 1;
        }
        next->fileName = savekill::kDataFile;
        next->kind = kSaveCommandCreateOrReplace;
        next->offset = 0;
        next->size = savekill::kSnapshotSize;
        next->buffer = snapshot;
        return 0;
    }
    // Result 11 is answered 0 and any other failure 15.
    uint32_t OnFailed(fSaveContentRequest* request) override { return request->result == 11 ? 0 : 15; }
    void OnSucceeded(fSaveContentRequest*) override {
        // Reports only after the store calls success, so the number sent was fully saved; a short
        // write exits with status 2.
        if (write(savekill::kReportFd, &number, 4) != 4) _exit(2);
    }
};

}  // namespace

int main() {
    static Saver saver;
    if (!fSaveContent::Create() || !fSaveContent::SetClient(&saver)) return 1;
    fSaveContentFileRecord record;
    record.path = fString::ConcatCString(fString(savekill::kGameFolder), "\\");
    record.path += savekill::kSlotFolder;
    record.name = savekill::kSlotFolder;
    for (;;) {
        // The number rises before the snapshot is made, so the report names this save.
        ++saver.number;
        savekill::MakeSnapshot(saver.number, saver.snapshot);
        if (!fSaveContent::SubmitSave(record, 0, 0)) return 1;
        while (fSaveContent::IsBusy()) std::this_thread::yield();
        // Once the first save has made the slot, later records are no longer new.
        record.isNew = 0;
    }
}
