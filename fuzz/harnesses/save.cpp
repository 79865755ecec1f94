// Saves: the input is the save data file in its slot folder under the save
// root, which the game's save manager finds, loads through the disk save
// store and takes over into the snapshot (src/services/save). A snapshot
// taken over is one of the accepted versions and otherwise fresh; its
// records read as the scripts read them; saving it and loading it again
// gives the same bytes.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FuzzHarness.h"
#include "game/save/GameSaveManager.h"
#include "game/save/SaveSnapshot.h"
#include "services/save/SaveSnapshotLayout.h"

namespace {

void WaitIdle() {
    while (GameSaveManager::IsBusy()) std::this_thread::yield();
}

// Reads every field of a record the way the script functions do.
void ReadRecord(const uint8_t* r) {
    namespace F = SnapshotField;
    volatile uint32_t sum = 0;
    for (uint32_t at : {F::kUsed, F::kHealth, F::kHealthMax, F::kWind, F::kEquippedItem, F::kSaveSlot}) sum = sum + r[at];
    sum = sum + SnapshotGetU16(r + F::kCollectables) + SnapshotGetU32(r + F::kPlayTime);
    sum = sum + uint32_t(SnapshotGetF32(r + F::kNoloX) != 0.0f);
    for (int32_t n = 1; n <= int32_t(kSnapshotFlagCount); n += 37) sum = sum + SnapshotTestFlag(r + F::kFlags, n);
    for (auto [at, width] : {std::pair{F::kCurLevel, F::kLevelTextSize}, {F::kKingLevel, F::kLevelTextSize},
                             {F::kCreatorId, F::kCreatorTextSize}, {F::kCreatorName, F::kCreatorTextSize}})
        sum = sum + uint32_t(strnlen(reinterpret_cast<const char*>(r + at), width));
}

}  // namespace

FE_FUZZ_HARNESS(save) {
    fuzz::QuietReports();
    static const std::string root = [] {
        const std::string home = fuzz::ScratchDir() + "/savehome";
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        for (const char* sub : {"", "/Corvane Developments", "/Corvane Developments/Brisvell",
                                "/Corvane Developments/Brisvell/Progress"})
            mkdir((home + sub).c_str(), 0755);
        return home + "/Corvane Developments/Brisvell/Progress";
    }();
    if (!fuzz::WriteFile(root + "/SaveData", data, size)) fuzz::Fail("cannot write the input");

    GameDataRecord* record = GameDataRecord::Create();
    if (!record || !GameSaveManager::Create()) fuzz::Fail("no save manager");
    GameSaveManager::SetNames("Brisvell", "Progress", "SaveData");
    GameSaveManager::EnumerateSlots();
    WaitIdle();
    GameSaveManager::StartLoad();
    WaitIdle();
    uint8_t* snapshot = record->Snapshot();
    const uint32_t version = GetSnapshotVersion(snapshot);
    if (version < 1 || version > kSnapshotVersionMax) fuzz::Fail("a snapshot of a version not accepted");
    for (uint32_t i = 0; i < kSnapshotRecordCount; ++i) ReadRecord(GetSnapshotRecord(snapshot, i));
    const std::vector<uint8_t> loaded(snapshot, snapshot + kSnapshotSize);

    GameSaveManager::Autosave();
    WaitIdle();
    GameSaveManager::EnumerateSlots();
    WaitIdle();
    std::memset(snapshot, 0xEE, kSnapshotSize);
    GameSaveManager::StartLoad();
    WaitIdle();
    if (std::memcmp(snapshot, loaded.data(), kSnapshotSize) != 0) fuzz::Fail("a saved snapshot loads back differently");
    GameSaveManager::Destroy();
    GameDataRecord::Destroy(record);
    return 0;
}
