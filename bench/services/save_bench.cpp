// One 8196-byte save through the save store (submit, then poll until idle)
// against the plain sequence a program would write itself in the same
// folder: open, write, fsync, close, rename over the file, fsync the folder.
// Run from a folder on a disk-backed file system, where the syncs dominate.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/file/fFileSystem.h"
#include "services/save/fSaveContent.h"

namespace {

constexpr uint32_t kSaveBytes = 8196;

struct OneFileSaver : fSaveContentClient {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kSaveBytes, 0x5A);
    uint32_t OnListed(fSaveContentRequest*, uint32_t, const fSaveContentFileRecord*) override { return 0; }
    uint32_t OnBegin(fSaveContentRequest*, uint32_t) override { return 0; }
    uint32_t OnPrepare(fSaveContentRequest*, uint32_t* needed, const fSaveContentSlotInfo*) override {
        *needed = 1024;
        return 0;
    }
    uint32_t NextFileCommand(fSaveContentRequest*, const fSaveContentCommand* last, fSaveContentCommand* next,
                             uint32_t* progress) override {
        if (last->kind == kSaveCommandCreateOrReplace) {
            *progress = 100;
            return 1;
        }
        next->fileName = "data";
        next->kind = kSaveCommandCreateOrReplace;
        next->size = kSaveBytes;
        next->buffer = bytes.data();
        return 0;
    }
    uint32_t OnFailed(fSaveContentRequest* request) override { return request->result == 11 ? 0 : 15; }
    void OnSucceeded(fSaveContentRequest*) override {}
};

// A scratch data folder below the working directory for the whole run.
struct Scratch {
    std::string path;
    Scratch() {
        char name[] = "bench_save_XXXXXX";
        if (mkdtemp(name)) path = std::filesystem::absolute(name).string();
        setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~Scratch() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string Slot() const { return path + "/Corvane Developments/bench/slot"; }
};

Scratch& GetScratch() {
    static Scratch scratch;
    return scratch;
}

void BM_SaveStore_Save8196(benchmark::State& state) {
    GetScratch();
    fFileSystem::Init();
    fSaveContent::SetBackendFactory(nullptr);
    OneFileSaver saver;
    fSaveContent::Create();
    fSaveContent::SetClient(&saver);
    fSaveContentFileRecord record;
    record.path = "bench\\slot";
    record.name = "slot";
    for (auto _ : state) {
        if (!fSaveContent::SubmitSave(record, 0, 0)) {
            state.SkipWithError("the store refused the save");
            break;
        }
        // Polled with short sleeps: a spinning poller would take processor
        // time from the store's thread on a busy machine.
        while (fSaveContent::IsBusy()) std::this_thread::sleep_for(std::chrono::microseconds(20));
        record.isNew = 0;
    }
    fSaveContent::Shutdown();
    fFileSystem::Release();
    state.SetBytesProcessed(state.iterations() * kSaveBytes);
}
BENCHMARK(BM_SaveStore_Save8196)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PlainSyncedReplace_8196(benchmark::State& state) {
    const std::string slot = GetScratch().Slot();
    std::filesystem::create_directories(slot);
    const std::string target = slot + "/data", temp = slot + "/data.tmp";
    std::vector<uint8_t> bytes(kSaveBytes, 0x5A);
    for (auto _ : state) {
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size() && fsync(fd) == 0;
        if (fd >= 0) close(fd);
        const int dir = open(slot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!ok || rename(temp.c_str(), target.c_str()) != 0 || dir < 0 || fsync(dir) != 0) {
            if (dir >= 0) close(dir);
            state.SkipWithError("the plain replacement failed");
            break;
        }
        close(dir);
    }
    state.SetBytesProcessed(state.iterations() * kSaveBytes);
}
BENCHMARK(BM_PlainSyncedReplace_8196)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
