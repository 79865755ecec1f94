// The save snapshot, the game data record and the save manager's protocol
// with the save store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "core/debug/fReport.h"
#include "core/file/fFileInfo.h"
#include "core/file/fFileSystem.h"
#include "core/file/fPosixFileDevice.h"
#include "core/support/MutateBytes.h"
#include "core/support/SmallMemoryFs.h"
#include "core/support/TempDir.h"
#include "game/save/GameSaveManager.h"
#include "game/save/SaveSnapshot.h"
#include "platform/fs/ReplaceFile.h"
#include "services/save/fSaveContent.h"
#include "services/save/fSaveContentStore.h"
#include "support/MemorySaveStore.h"

using namespace gametest;

namespace {

float F32(const uint8_t* p) {
    float v;
    memcpy(&v, p, 4);
    return v;
}

std::vector<uint8_t> SaveFile(uint32_t version, size_t size, uint8_t fill) {
    std::vector<uint8_t> bytes(size, fill);
    if (size >= 4) memcpy(bytes.data(), &version, 4);
    return bytes;
}

TEST(SaveSnapshot, RecordResetWritesTheFreshValues) {
    uint8_t r[kSnapshotRecordSize];
    memset(r, 0xAB, sizeof(r));
    ResetSnapshotState(r, true);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], 4);
    EXPECT_EQ(r[2], 4);
    EXPECT_EQ(r[13], 3);
    EXPECT_EQ(memcmp(r + 24, "YRA\0", 4), 0);
    EXPECT_EQ(F32(r + 56), -49.39f);
    EXPECT_EQ(F32(r + 60), 5.62f);
    for (uint32_t at : {3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 14u, 17u, 18u, 20u, 23u, 64u, 96u, 99u, 100u, 227u,
                        228u, 292u})
        EXPECT_EQ(r[at], 0) << at;
    for (uint32_t at : {28u, 55u, 65u, 95u, 229u, 291u, 293u, 1023u}) EXPECT_EQ(r[at], 0xAB) << at;  // left as they were
    ResetSnapshotState(r, false);
    EXPECT_EQ(r[0], 0);
}

TEST(SaveSnapshot, FreshSnapshotAndTakeOverRows) {
    std::vector<uint8_t> s(kSnapshotSize, 0xCD);
    ResetSnapshot(s.data());
    EXPECT_EQ(GetSnapshotVersion(s.data()), 1u);
    for (uint32_t i = 0; i < kSnapshotGlobalClearSize; ++i) ASSERT_EQ(s[4 + i], 0) << i;
    EXPECT_EQ(s[4 + kSnapshotGlobalClearSize], 0xCD);
    for (uint32_t i = 0; i < kSnapshotRecordCount; ++i) {
        const uint8_t* r = GetSnapshotRecord(s.data(), i);
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[13], 3);
    }
    EXPECT_EQ(GetSnapshotRecord(s.data(), 7), nullptr);

    struct Row {
        uint32_t version;
        size_t size;
        bool taken;
    } rows[] = {{4096, 8196, true}, {1, 8196, true}, {4096, 9000, true}, {0, 8196, false},
                {4097, 8196, false}, {4096, 8195, false}, {4096, 0, false}};
    for (const Row& row : rows) {
        std::vector<uint8_t> snap(kSnapshotSize, 0x11);
        const std::vector<uint8_t> file = SaveFile(row.version, row.size, 0x5A);
        EXPECT_EQ(TakeOverSnapshot(snap.data(), file.data(), file.size()), row.taken) << row.version << " " << row.size;
        if (row.taken) {
            EXPECT_EQ(memcmp(snap.data(), file.data(), kSnapshotSize), 0);
        } else {
            EXPECT_EQ(GetSnapshotVersion(snap.data()), 1u);
            EXPECT_EQ(snap[4], 0);
            EXPECT_EQ(GetSnapshotRecord(snap.data(), 6)[1], 4);
        }
    }
}

TEST(GameDataRecord, StartsFreshWithClearedWorkingRecords) {
    GameDataRecord* d = GameDataRecord::Create();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(GameDataRecord::Get(), d);
    EXPECT_EQ(GetSnapshotVersion(d->Snapshot()), 1u);
    for (uint32_t i = 0; i < GameDataRecord::kWorkingRecordCount; ++i) {
        EXPECT_EQ(d->WorkingRecord(i)[0], 0);
        EXPECT_EQ(d->WorkingRecord(i)[2], 4);
    }
    EXPECT_EQ(d->WorkingRecord(3), nullptr);
    GameDataRecord::Destroy(d);
    EXPECT_EQ(GameDataRecord::Get(), nullptr);
}

// ---- the protocol -----------------------------------------------------------

MemoryFiles* g_files = nullptr;
MemorySaveStore* g_store = nullptr;
bool g_threaded = false;

fSaveContentService* MakeStore() {
    g_store = new MemorySaveStore(g_files, g_threaded);
    return g_store;
}

class SaveProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        g_files = &files;
        g_threaded = false;
        fSaveContent::SetBackendFactory(&MakeStore);
        data = GameDataRecord::Create();
    }
    void TearDown() override {
        GameSaveManager::Destroy();
        GameDataRecord::Destroy(data);
        fSaveContent::SetBackendFactory(nullptr);
        g_store = nullptr;
    }
    void Start() {
        ASSERT_TRUE(GameSaveManager::Create());
        GameSaveManager::SetNames("Brisvell", "Progress", "SaveData");
    }
    void PutFile(const std::vector<uint8_t>& bytes) { files.slots["Brisvell\\Progress"]["SaveData"] = bytes; }
    static void WaitIdle() {
        while (GameSaveManager::IsBusy()) std::this_thread::yield();
    }
    MemoryFiles files;
    GameDataRecord* data = nullptr;
};

TEST_F(SaveProtocol, WithoutASaveFileNoLoadIsIssuedAndTheFreshSnapshotStays) {
    Start();
    files.slots["Brisvell\\Other"]["SaveData"] = SaveFile(7, 8196, 1);
    GameSaveManager::EnumerateSlots();
    EXPECT_EQ(files.lists, 1u);
    EXPECT_FALSE(GameSaveManager::Get()->IsRecordValid());
    EXPECT_TRUE(GameSaveManager::StartLoad());
    EXPECT_FALSE(GameSaveManager::StartLoad());
    EXPECT_EQ(files.loads, 0u);
    EXPECT_EQ(GetSnapshotVersion(data->Snapshot()), 1u);
}

TEST_F(SaveProtocol, EnumerationFindsTheFileAndStartLoadIssuesOneLoadPerRun) {
    Start();
    const std::vector<uint8_t> file = SaveFile(4096, 8196, 0x3C);
    PutFile(file);
    GameSaveManager::EnumerateSlots();
    ASSERT_TRUE(GameSaveManager::Get()->IsRecordValid());
    EXPECT_STREQ(GameSaveManager::Get()->GetRecord().path.CStr(), "Brisvell\\Progress");
    EXPECT_TRUE(GameSaveManager::StartLoad());
    EXPECT_FALSE(GameSaveManager::StartLoad());
    EXPECT_FALSE(GameSaveManager::StartLoad());
    EXPECT_EQ(files.loads, 1u);
    EXPECT_EQ(memcmp(data->Snapshot(), file.data(), kSnapshotSize), 0);
    // A new enumeration starts a new run.
    GameSaveManager::EnumerateSlots();
    EXPECT_TRUE(GameSaveManager::StartLoad());
    EXPECT_EQ(files.loads, 2u);
}

TEST_F(SaveProtocol, BadFilesResetTheSnapshot) {
    for (const std::vector<uint8_t>& file : {SaveFile(0, 8196, 9), SaveFile(4097, 8196, 9), SaveFile(4096, 8195, 9)}) {
        Start();
        PutFile(file);
        memset(data->Snapshot(), 0xEE, kSnapshotSize);
        GameSaveManager::EnumerateSlots();
        ASSERT_TRUE(GameSaveManager::StartLoad());
        EXPECT_EQ(GetSnapshotVersion(data->Snapshot()), 1u);
        EXPECT_EQ(data->Snapshot()[4], 0);
        EXPECT_EQ(data->Snapshot()[4 + 136], 0xEE);
        EXPECT_EQ(GetSnapshotRecord(data->Snapshot(), 3)[24], 'Y');
        GameSaveManager::Destroy();
    }
}

TEST_F(SaveProtocol, AutosaveWritesTheSnapshotUnderTheBuiltPath) {
    Start();
    GameSaveManager::EnumerateSlots();  // nothing found
    memset(data->Snapshot() + 4, 0x42, 100);
    EXPECT_FALSE(GameSaveManager::Autosave());
    EXPECT_EQ(files.writes, 1u);
    ASSERT_EQ(files.slots.count("Brisvell\\Progress"), 1u);
    const std::vector<uint8_t>& written = files.slots["Brisvell\\Progress"]["SaveData"];
    ASSERT_EQ(written.size(), kSnapshotSize);
    EXPECT_EQ(memcmp(written.data(), data->Snapshot(), kSnapshotSize), 0);
    // The second autosave finds the slot folder in place (store result 11)
    // and writes over it.
    data->Snapshot()[8] = 0x77;
    EXPECT_FALSE(GameSaveManager::Autosave());
    EXPECT_EQ(files.writes, 2u);
    EXPECT_EQ(files.slots["Brisvell\\Progress"]["SaveData"][8], 0x77);
}

TEST_F(SaveProtocol, ClientAnswers) {
    Start();
    GameSaveManager* m = GameSaveManager::Get();
    fSaveContentRequest r;
    uint32_t needed = 99;
    fSaveContentSlotInfo present, absent;
    fFileInfo oneFile = {};
    oneFile.type = kFileTypeFile;
    const fString oneName = "Brisvell\\Progress\\SaveData";
    present.path = "Brisvell\\Progress";
    present.count = 1;
    present.names = &oneName;
    present.entries = &oneFile;
    absent.isNew = 1;
    struct Row {
        uint32_t op;
        uint32_t begin;
        uint32_t prepare;
        uint32_t needed;
    } rows[] = {{1, 0, 0, 1024}, {3, 0, 0, 1024}, {2, 0, 0, 0}, {4, 0, 0, 0}, {0, 15, 15, 99}, {5, 15, 15, 99}};
    for (const Row& row : rows) {
        r.op = row.op;
        needed = 99;
        EXPECT_EQ(m->OnBegin(&r, 0), row.begin) << row.op;
        EXPECT_EQ(m->OnPrepare(&r, &needed, &present), row.prepare) << row.op;
        EXPECT_EQ(needed, row.needed) << row.op;
    }
    r.op = 2;
    EXPECT_EQ(m->OnPrepare(&r, &needed, &absent), 9u);
    EXPECT_EQ(m->Reserved(nullptr, nullptr, nullptr), 0u);
    r.result = 11;
    EXPECT_EQ(m->OnFailed(&r), 0u);
    r.result = 10;
    EXPECT_EQ(m->OnFailed(&r), 15u);
    fSaveContentCommand last, next;
    r.op = 7;
    EXPECT_EQ(m->NextFileCommand(&r, &last, &next, &needed), 15u);
}

TEST_F(SaveProtocol, SecondAutosaveWhileTheFirstIsInFlightReturnsAtOnce) {
    g_threaded = true;
    Start();
    g_store->CloseGate();
    std::atomic<int> first{-1};
    std::thread saver([&] { first = GameSaveManager::Autosave() ? 1 : 0; });
    while (!GameSaveManager::IsBusy()) std::this_thread::yield();
    EXPECT_TRUE(GameSaveManager::Autosave());  // busy: at once, nothing submitted
    EXPECT_EQ(files.saves, 0u);
    g_store->OpenGate();
    saver.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(files.saves, 1u);
    EXPECT_EQ(files.writes, 1u);
}

TEST_F(SaveProtocol, ThreadedLoadPolledUntilIdleShowsTheLoadedSnapshot) {
    g_threaded = true;
    for (uint32_t run = 0; run < 1000; ++run) {
        const uint32_t version = 1 + run % 4096;
        std::vector<uint8_t> file = SaveFile(version, kSnapshotSize, (uint8_t)run);
        PutFile(file);
        ResetSnapshot(data->Snapshot());
        Start();
        GameSaveManager::EnumerateSlots();
        WaitIdle();
        ASSERT_TRUE(GameSaveManager::StartLoad());
        WaitIdle();
        ASSERT_EQ(GetSnapshotVersion(data->Snapshot()), version) << run;
        ASSERT_EQ(memcmp(data->Snapshot(), file.data(), kSnapshotSize), 0) << run;
        GameSaveManager::Destroy();
    }
    EXPECT_EQ(files.loads, 1000u);
}

TEST(SaveStore, NullBackendIsNeverBusyAndListsNothing) {
    struct Probe : fSaveContentClient {
        uint32_t listed = 99;
        uint32_t OnListed(fSaveContentRequest*, uint32_t count, const fSaveContentFileRecord*) override {
            listed = count;
            return 0;
        }
        uint32_t OnBegin(fSaveContentRequest*, uint32_t) override { return 0; }
        uint32_t OnPrepare(fSaveContentRequest*, uint32_t*, const fSaveContentSlotInfo*) override { return 0; }
        uint32_t NextFileCommand(fSaveContentRequest*, const fSaveContentCommand*, fSaveContentCommand*,
                                 uint32_t*) override {
            return 1;
        }
        uint32_t OnFailed(fSaveContentRequest*) override { return 15; }
        void OnSucceeded(fSaveContentRequest*) override {}
    } probe, other;
    fSaveContent::SetBackendFactory(&fSaveContent::MakeNullBackend);
    EXPECT_FALSE(fSaveContent::SetClient(&probe));  // no service yet
    EXPECT_FALSE(fSaveContent::IsBusy());
    ASSERT_TRUE(fSaveContent::Create());
    EXPECT_FALSE(fSaveContent::SubmitEnumerate("x\\*", 0, 0, 0, 0));  // no client
    EXPECT_TRUE(fSaveContent::SetClient(&probe));
    EXPECT_FALSE(fSaveContent::SetClient(&other));
    EXPECT_TRUE(fSaveContent::SubmitEnumerate("x\\*", 0, 0, 0, 0));
    EXPECT_EQ(probe.listed, 0u);
    EXPECT_FALSE(fSaveContent::IsBusy());
    fSaveContentFileRecord record;
    EXPECT_FALSE(fSaveContent::SubmitLoad(record, 0, 0));
    EXPECT_FALSE(fSaveContent::SubmitSave(record, 0, 0));
    fSaveContent::Shutdown();
    EXPECT_FALSE(fSaveContent::Exists());

    // The manager over the null store: nothing found, autosave returns.
    GameDataRecord* data = GameDataRecord::Create();
    ASSERT_TRUE(GameSaveManager::Create());
    ASSERT_TRUE(GameSaveManager::Create());  // a second user
    GameSaveManager::SetNames("F", "S", "T");
    GameSaveManager::EnumerateSlots();
    EXPECT_TRUE(GameSaveManager::StartLoad());
    EXPECT_FALSE(GameSaveManager::Autosave());
    GameSaveManager::Destroy();
    EXPECT_TRUE(fSaveContent::Exists());  // the first user is still there
    GameSaveManager::Destroy();
    EXPECT_FALSE(fSaveContent::Exists());
    EXPECT_EQ(GameSaveManager::Get(), nullptr);
    GameDataRecord::Destroy(data);
    fSaveContent::SetBackendFactory(nullptr);
}

// ---- the manager over the store on disk -------------------------------------

// The store's own files (temporaries) in a folder.
size_t OwnFiles(const std::string& folder) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".fSaveContent") ++n;
    return n;
}

class SaveOnDisk : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        ASSERT_FALSE(dir.name.empty());
        setenv("XDG_DATA_HOME", dir.Abs().c_str(), 1);
        fSaveContent::SetBackendFactory(nullptr);
        data = GameDataRecord::Create();
    }
    void TearDown() override {
        GameSaveManager::Destroy();
        GameDataRecord::Destroy(data);
    }
    void Start() {
        ASSERT_TRUE(GameSaveManager::Create());
        GameSaveManager::SetNames("g", "s", "f");
    }
    static void WaitIdle() {
        while (GameSaveManager::IsBusy()) std::this_thread::yield();
    }
    // A run's start: the slot found and its data file loaded.
    static void LoadSlot() {
        GameSaveManager::EnumerateSlots();
        WaitIdle();
        ASSERT_TRUE(GameSaveManager::StartLoad());
        WaitIdle();
    }
    std::string Root() const { return dir.Abs() + "/Corvane Developments"; }
    void Put(const std::string& rel, const std::vector<uint8_t>& bytes) {
        std::filesystem::create_directories(std::filesystem::path(Root() + "/" + rel).parent_path());
        testsupport::WriteFileBytes(Root() + "/" + rel, bytes.data(), bytes.size());
    }
    std::vector<uint8_t> Get(const std::string& rel) {
        const std::string text = testsupport::ReadFileText(Root() + "/" + rel);
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    testsupport::TempDir dir;
    GameDataRecord* data = nullptr;
};

TEST_F(SaveOnDisk, TheSlotFolderIsFoundWithoutCaseAndLoaded) {
    const std::vector<uint8_t> file = SaveFile(7, kSnapshotSize, 0x3C);
    Put("g/S/f", file);
    Start();
    GameSaveManager::EnumerateSlots();
    WaitIdle();
    ASSERT_TRUE(GameSaveManager::Get()->IsRecordValid());
    EXPECT_STREQ(GameSaveManager::Get()->GetRecord().path.CStr(), "g\\S");
    ASSERT_TRUE(GameSaveManager::StartLoad());
    WaitIdle();
    EXPECT_EQ(memcmp(data->Snapshot(), file.data(), kSnapshotSize), 0);
}

TEST_F(SaveOnDisk, AutosaveWithoutASlotWritesTheSnapshotUnderTheThreeNames) {
    Start();
    GameSaveManager::EnumerateSlots();
    WaitIdle();
    EXPECT_FALSE(GameSaveManager::Get()->IsRecordValid());
    GetSnapshotRecord(data->Snapshot(), 2)[0] = 1;
    EXPECT_FALSE(GameSaveManager::Autosave());
    EXPECT_EQ(Get("g/s/f"), std::vector<uint8_t>(data->Snapshot(), data->Snapshot() + kSnapshotSize));
    EXPECT_EQ(OwnFiles(Root() + "/g/s"), 0u);
}

// The slot's data file is found by its name, whatever lies beside it: files
// a file manager or an editor leaves in the slot folder, a subfolder, and
// more sibling slot folders than the store lists. The progress loads, and
// the next autosave writes it back with the new change.
TEST_F(SaveOnDisk, StrayEntriesBesideTheSaveAreIgnored) {
    const struct {
        const char* name;
        std::vector<std::string> strays;  // relative to the game folder; a trailing '/' makes a folder
        int siblings;                     // folders beside the slot folder
    } rows[] = {
        {"a file manager's .directory", {"s/.directory"}, 0},
        {"an editor's backup", {"s/f~"}, 0},
        {"a copy", {"s/f.bak"}, 0},
        {"a subfolder with a file of the data file's name", {"s/old/", "s/old/f"}, 0},
        {"many sibling slot folders", {}, 60},
    };
    for (const auto& row : rows) {
        std::filesystem::remove_all(Root());
        std::vector<uint8_t> file = SaveFile(3, kSnapshotSize, 0);
        GetSnapshotRecord(file.data(), 0)[0] = 1;
        GetSnapshotRecord(file.data(), 0)[100] = 2;  // "two stars"
        Put("g/s/f", file);
        for (const std::string& stray : row.strays) {
            if (stray.back() == '/')
                std::filesystem::create_directories(Root() + "/g/" + stray);
            else
                Put("g/" + stray, SaveFile(9, 20, 7));
        }
        for (int i = 0; i < row.siblings; ++i) std::filesystem::create_directories(Root() + "/g/x" + std::to_string(i));
        ResetSnapshot(data->Snapshot());
        Start();
        testing::internal::CaptureStderr();
        GameSaveManager::EnumerateSlots();
        WaitIdle();
        ASSERT_TRUE(GameSaveManager::Get()->IsRecordValid()) << row.name;
        ASSERT_TRUE(GameSaveManager::StartLoad());
        WaitIdle();
        EXPECT_EQ(memcmp(data->Snapshot(), file.data(), kSnapshotSize), 0) << row.name;
        GetSnapshotRecord(data->Snapshot(), 0)[100] = 3;  // a star taken
        EXPECT_FALSE(GameSaveManager::Autosave());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << row.name;
        GetSnapshotRecord(file.data(), 0)[100] = 3;
        EXPECT_EQ(Get("g/s/f"), file) << row.name;
        for (const std::string& stray : row.strays) {
            if (stray.back() != '/') {
                EXPECT_EQ(Get("g/" + stray), SaveFile(9, 20, 7)) << row.name;
            }
        }
        GameSaveManager::Destroy();
    }

    // The client's answer for a load by the slot listing: the entry named
    // like the title in the slot folder itself.
    Start();
    fSaveContentRequest request;
    request.op = kSaveContentOpLoad;
    request.maxFilesPerSlot = 255;
    fFileInfo entries[3] = {};
    const fString names[3] = {"/r/g/s/sub", "/r/g/s/sub/F", "/r/g/s/F"};
    entries[0].type = kFileTypeDirectory;
    entries[1].type = kFileTypeFile;
    entries[2].type = kFileTypeFile;
    fSaveContentSlotInfo slot;
    slot.path = "/r/g/s";
    slot.names = names;
    slot.entries = entries;
    const uint32_t expected[] = {9, 9, 0};
    for (uint32_t count = 1; count <= 3; ++count) {
        slot.count = count;
        uint32_t needed = 99;
        EXPECT_EQ(GameSaveManager::Get()->OnPrepare(&request, &needed, &slot), expected[count - 1]) << count;
        EXPECT_EQ(needed, 0u);
    }
    // After a listing cut at the store's limit the file is looked up: this
    // slot folder does not exist, so neither does the file.
    slot.count = 2;
    request.maxFilesPerSlot = 2;
    uint32_t needed = 0;
    EXPECT_EQ(GameSaveManager::Get()->OnPrepare(&request, &needed, &slot), 9u);
}

// A slot folder with more entries than the store lists (stray files a sync
// tool or a user put there): the data file is found by its name when it is
// there, and when it is not the run starts fresh and its progress is saved,
// so the next start reads it.
TEST_F(SaveOnDisk, ASlotFolderFullOfStrayFilesIsStillLoadedAndSaved) {
    for (const bool present : {true, false}) {
        std::filesystem::remove_all(Root());
        std::vector<uint8_t> file = SaveFile(3, kSnapshotSize, 0);
        GetSnapshotRecord(file.data(), 0)[100] = 2;
        if (present) Put("g/s/f", file);
        for (int i = 0; i < 300; ++i) Put("g/s/stray" + std::to_string(i), SaveFile(9, 20, 7));
        ResetSnapshot(data->Snapshot());
        Start();
        testing::internal::CaptureStderr();
        GameSaveManager::EnumerateSlots();
        WaitIdle();
        ASSERT_TRUE(GameSaveManager::StartLoad());
        WaitIdle();
        EXPECT_FALSE(GameSaveManager::Get()->IsFileKept()) << present;
        if (present) {
            EXPECT_EQ(memcmp(data->Snapshot(), file.data(), kSnapshotSize), 0);
        } else {
            EXPECT_EQ(GetSnapshotVersion(data->Snapshot()), 1u);
        }
        GetSnapshotRecord(data->Snapshot(), 0)[100] = 3;  // a star taken
        EXPECT_FALSE(GameSaveManager::Autosave());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << present;
        const std::vector<uint8_t> saved(data->Snapshot(), data->Snapshot() + kSnapshotSize);
        EXPECT_EQ(Get("g/s/f"), saved) << present;
        GameSaveManager::Destroy();
        // The next start reads what was saved.
        ResetSnapshot(data->Snapshot());
        Start();
        GameSaveManager::EnumerateSlots();
        WaitIdle();
        ASSERT_TRUE(GameSaveManager::StartLoad());
        WaitIdle();
        EXPECT_EQ(GetSnapshotRecord(data->Snapshot(), 0)[100], 3) << present;
        GameSaveManager::Destroy();
    }
}

// The inode of the file at path, 0 when there is none.
ino_t Inode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A save whose content is damaged gives a fresh start; before the first
// autosave replaces it, the file is set aside beside it (an older one
// replaced, whatever its mode): the same file, not a byte copied, however
// large, and one line names both. For a link it is the file the link ends
// at, set aside beside itself. An empty file has nothing to keep (nor has a
// FIFO put in its place, which is never opened), and a read-only one stays
// until it may be written. Nothing else is left in the folder.
TEST_F(SaveOnDisk, ADamagedSaveIsSetAsideBeforeItIsReplaced) {
    const std::string kept = std::string("g/s/f") + GameSaveManager::kDamagedSuffix;
    const std::vector<uint8_t> earlier = SaveFile(9, 16, 0x39);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t size;       // grown to this (a hole) when larger
        bool fifoAfterLoad;  // a FIFO takes the file's place once it is read
        bool link;           // the data file is a link into another folder
    } rows[] = {
        {"bad version", SaveFile(0, kSnapshotSize, 0x31), 0, false, false},
        {"short", SaveFile(5, 100, 0x32), 0, false, false},
        {"1 GiB of zeros", {}, 1ull << 30, false, false},
        {"a link", SaveFile(0, kSnapshotSize, 0x34), 0, false, true},
        {"a FIFO by the autosave", SaveFile(0, kSnapshotSize, 0x33), 0, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(Root());
        const std::string file = row.link ? "elsewhere/real" : "g/s/f";
        const std::string aside = file + GameSaveManager::kDamagedSuffix;
        Put(file, row.bytes);
        if (row.size > row.bytes.size()) std::filesystem::resize_file(Root() + "/" + file, row.size);
        if (row.link) {
            std::filesystem::create_directories(Root() + "/g/s");
            std::filesystem::create_symlink("../../elsewhere/real", Root() + "/g/s/f");
        }
        // An earlier one nobody may write is replaced.
        Put(aside, earlier);
        chmod((Root() + "/" + aside).c_str(), 0444);
        ResetSnapshot(data->Snapshot());
        Start();
        FlushRepeatedReportLines();
        testing::internal::CaptureStderr();
        LoadSlot();
        EXPECT_EQ(GetSnapshotVersion(data->Snapshot()), 1u);
        if (row.fifoAfterLoad) {
            std::filesystem::remove(Root() + "/" + file);
            ASSERT_EQ(mkfifo((Root() + "/" + file).c_str(), 0600), 0);
        }
        const ino_t damaged = Inode(Root() + "/" + file);
        GetSnapshotRecord(data->Snapshot(), 0)[100] = 1;
        EXPECT_FALSE(GameSaveManager::Autosave());
        GetSnapshotRecord(data->Snapshot(), 0)[100] = 2;
        EXPECT_FALSE(GameSaveManager::Autosave());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::filesystem::is_symlink(Root() + "/g/s/f"), row.link);
        EXPECT_EQ(Get(file), std::vector<uint8_t>(data->Snapshot(), data->Snapshot() + kSnapshotSize));
        if (row.fifoAfterLoad) {
            EXPECT_EQ(Get(aside), earlier);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(Inode(Root() + "/" + aside), damaged);
            if (row.size == 0) {
                EXPECT_EQ(Get(aside), row.bytes);
            }
            const std::string says = "The saved progress " + Root() +
                                     "/g/s/f was damaged and the game started afresh; its bytes are kept in " +
                                     Root() + "/" + aside;
            EXPECT_NE(err.find(says), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
        GameSaveManager::Destroy();
        const std::string folder = Root() + "/" + std::filesystem::path(file).parent_path().string();
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
    }

    // An empty file has nothing to keep: the earlier one stays. A read-only
    // one is refused as any read-only save is, until it may be written.
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "empty");
        std::filesystem::remove_all(Root());
        const std::vector<uint8_t> junk = readOnly ? SaveFile(0, kSnapshotSize, 0x35) : std::vector<uint8_t>{};
        Put("g/s/f", junk);
        Put(kept, earlier);
        if (readOnly) chmod((Root() + "/g/s/f").c_str(), 0444);
        Start();
        FlushRepeatedReportLines();
        testing::internal::CaptureStderr();
        LoadSlot();
        GetSnapshotRecord(data->Snapshot(), 0)[100] = 1;
        EXPECT_FALSE(GameSaveManager::Autosave());
        std::string err = testing::internal::GetCapturedStderr();
        if (readOnly) {
            EXPECT_NE(err.find("could not be saved to " + Root() + "/g/s/f (the file is read-only)"),
                      std::string::npos) << err;
            EXPECT_EQ(Get("g/s/f"), junk);
            EXPECT_EQ(Get(kept), earlier);
            chmod((Root() + "/g/s/f").c_str(), 0644);
            testing::internal::CaptureStderr();
            GetSnapshotRecord(data->Snapshot(), 0)[100] = 2;
            EXPECT_FALSE(GameSaveManager::Autosave());
            err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("its bytes are kept in " + Root() + "/" + kept), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(Get(kept), readOnly ? junk : earlier);
        EXPECT_EQ(Get("g/s/f"), std::vector<uint8_t>(data->Snapshot(), data->Snapshot() + kSnapshotSize));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Root() + "/g/s"), {}), 2);
        GameSaveManager::Destroy();
    }

    // The name is taken by a folder: the damaged file stays as it is.
    std::filesystem::remove_all(Root());
    Put(kept + "/inside", SaveFile(1, 4, 0));
    Put("g/s/f", rows[0].bytes);
    Start();
    testing::internal::CaptureStderr();
    LoadSlot();
    EXPECT_FALSE(GameSaveManager::Autosave());
    EXPECT_FALSE(GameSaveManager::Autosave());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("g/s/f is damaged and could not be moved to " + Root() + "/" + kept), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(GameSaveManager::Get()->IsFileKept());
    EXPECT_EQ(Get("g/s/f"), rows[0].bytes);
}

// Only the file the load judged damaged is set aside. When the name holds
// another file by the first autosave (another run's save, a backup copied
// or moved into place), nothing is set aside and nothing is said: the
// autosave replaces it as it replaces any save. A file beside the data file
// whose name differs only in letter case is the user's, and stays.
TEST_F(SaveOnDisk, OnlyTheFileTheLoadJudgedIsSetAside) {
    const std::string kept = std::string("g/s/f") + GameSaveManager::kDamagedSuffix;
    const std::vector<uint8_t> junk = SaveFile(0, 100, 0x41);
    const std::vector<uint8_t> good = SaveFile(6, kSnapshotSize, 0x42);
    const std::vector<uint8_t> earlier = SaveFile(9, 16, 0x43);
    enum Change { kNone, kSetAsideAndSaved, kCopiedOver, kMovedIn };
    const struct {
        const char* name;
        Change change;  // between the load and the first autosave
        bool sibling;   // a "g/s/F" lies beside the data file
    } rows[] = {
        {"another run set it aside and saved", kSetAsideAndSaved, false},
        {"a backup copied over it", kCopiedOver, false},
        {"a backup moved into its place", kMovedIn, false},
        {"the same file, a sibling differing in case", kNone, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(Root());
        Put("g/s/f", junk);
        Put(kept, earlier);
        if (row.sibling) Put("g/s/F", good);
        ResetSnapshot(data->Snapshot());
        Start();
        FlushRepeatedReportLines();
        testing::internal::CaptureStderr();
        LoadSlot();
        const std::string path = Root() + "/g/s/f";
        switch (row.change) {
        case kNone: break;
        case kSetAsideAndSaved:
            std::filesystem::rename(path, Root() + "/" + kept);
            Put("g/s/f.new", good);
            std::filesystem::rename(path + ".new", path);
            break;
        case kCopiedOver: Put("g/s/f", good); break;
        case kMovedIn:
            Put("g/s/backup", good);
            std::filesystem::rename(Root() + "/g/s/backup", path);
            break;
        }
        GetSnapshotRecord(data->Snapshot(), 0)[100] = 7;
        EXPECT_FALSE(GameSaveManager::Autosave());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Get("g/s/f"), std::vector<uint8_t>(data->Snapshot(), data->Snapshot() + kSnapshotSize));
        if (row.change == kNone) {
            EXPECT_EQ(Get(kept), junk);
            EXPECT_NE(err.find("was damaged"), std::string::npos) << err;
        } else {
            EXPECT_EQ(Get(kept), row.change == kSetAsideAndSaved ? junk : earlier);
            EXPECT_EQ(err, "");
        }
        if (row.sibling) {
            EXPECT_EQ(Get("g/s/F"), good);
        }
        GameSaveManager::Destroy();
    }
}

// Waits up to a minute for one byte on fd; false on anything else.
bool AwaitByte(int fd, char expected) {
    pollfd p = {fd, POLLIN, 0};
    char c = 0;
    return poll(&p, 1, 60000) == 1 && read(fd, &c, 1) == 1 && c == expected;
}

// One run of RunsStartedOnOneDamagedSaveSetItAsideOnce, in a process of its
// own that the test starts from this program (skipped otherwise):
// FE_SAVE_RUN holds "<go fd> <said fd> <mark>", FE_SAVE_RUN_DATA the data
// folder. It loads and says 'l', autosaves with its mark once it reads 'g',
// and says 's'.
TEST_F(SaveOnDisk, OneOfTheRunsOnOneSave) {
    const char* run = getenv("FE_SAVE_RUN");
    const char* folder = getenv("FE_SAVE_RUN_DATA");
    if (!run || !folder) GTEST_SKIP() << "a run that RunsStartedOnOneDamagedSaveSetItAsideOnce starts";
    int go = -1, said = -1, mark = 0;
    ASSERT_EQ(sscanf(run, "%d %d %d", &go, &said, &mark), 3);
    setenv("XDG_DATA_HOME", folder, 1);
    Start();
    LoadSlot();
    ASSERT_EQ(GetSnapshotVersion(data->Snapshot()), 1u);
    ASSERT_EQ(write(said, "l", 1), 1);
    ASSERT_TRUE(AwaitByte(go, 'g'));
    GetSnapshotRecord(data->Snapshot(), 0)[100] = (uint8_t)mark;
    EXPECT_FALSE(GameSaveManager::Autosave());
    GameSaveManager::Destroy();
    ASSERT_EQ(write(said, "s", 1), 1);
}

// Runs started on one damaged save, each in a process of its own, all
// loading before any saves: the first autosave sets the damaged file aside
// and writes its progress; the later ones find their name holding a save
// and replace it without a word. The damaged bytes stay aside.
TEST_F(SaveOnDisk, RunsStartedOnOneDamagedSaveSetItAsideOnce) {
    const std::string kept = std::string("g/s/f") + GameSaveManager::kDamagedSuffix;
    const std::vector<uint8_t> junk = SaveFile(0, kSnapshotSize, 0x51);
    // A run that died leaves its pipe without a reader: the write fails
    // rather than ending this program.
    struct IgnoreSigpipe {
        struct sigaction before = {};
        IgnoreSigpipe() {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGPIPE, &ignore, &before);
        }
        ~IgnoreSigpipe() { sigaction(SIGPIPE, &before, nullptr); }
    } ignoreSigpipe;
    for (const int runs : {2, 3}) {
        SCOPED_TRACE(runs);
        std::filesystem::remove_all(Root());
        Put("g/s/f", junk);
        struct Run {
            pid_t pid = -1;
            int go = -1;    // the test's end: one byte lets the run autosave
            int said = -1;  // the run's end: 'l' loaded, 's' saved
            std::string log;
        };
        std::vector<Run> started(runs);
        for (int i = 0; i < runs; ++i) {
            Run& run = started[i];
            // Only the run's own ends reach it.
            int go[2], said[2];
            ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
            fcntl(go[0], F_SETFD, 0);
            fcntl(said[1], F_SETFD, 0);
            run.log = dir.Abs() + "/run" + std::to_string(i) + ".log";
            const std::string value =
                std::to_string(go[0]) + " " + std::to_string(said[1]) + " " + std::to_string(10 + i);
            setenv("FE_SAVE_RUN", value.c_str(), 1);
            setenv("FE_SAVE_RUN_DATA", dir.Abs().c_str(), 1);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, run.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            std::string self = "/proc/self/exe", filter = "--gtest_filter=SaveOnDisk.OneOfTheRunsOnOneSave";
            char* argv[] = {self.data(), filter.data(), nullptr};
            const int spawned = posix_spawn(&run.pid, "/proc/self/exe", &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            unsetenv("FE_SAVE_RUN");
            unsetenv("FE_SAVE_RUN_DATA");
            close(go[0]);
            close(said[1]);
            run.go = go[1];
            run.said = said[0];
            ASSERT_EQ(spawned, 0);
        }
        for (Run& run : started) EXPECT_TRUE(AwaitByte(run.said, 'l'));
        for (Run& run : started) {
            EXPECT_EQ(write(run.go, "g", 1), 1);
            EXPECT_TRUE(AwaitByte(run.said, 's'));
        }
        for (int i = 0; i < runs; ++i) {
            Run& run = started[i];
            int status = 0;
            EXPECT_EQ(waitpid(run.pid, &status, 0), run.pid);
            const std::string err = testsupport::ReadFileText(run.log);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << i << " " << status << ": " << err;
            close(run.go);
            close(run.said);
            EXPECT_EQ(err.find("damaged") != std::string::npos, i == 0) << i << ": " << err;
        }
        EXPECT_EQ(Get(kept), junk);
        std::vector<uint8_t> last = Get("g/s/f");
        ASSERT_EQ(last.size(), kSnapshotSize);
        EXPECT_EQ(GetSnapshotVersion(last.data()), 1u);
        EXPECT_EQ(GetSnapshotRecord(last.data(), 0)[100], 10 + runs - 1);
    }
}

// A data file that is a symbolic link (a save kept on another disk or in a
// synced folder) stays a link, and the file it points to gets the progress
// through a temporary beside it, also on another file system. A link to a
// file not yet made, in a folder that is there, is a save not yet made: the
// game starts fresh without a word and the autosave makes the file. One
// into a folder that is missing is a file that cannot be read, and is kept.
TEST_F(SaveOnDisk, ASaveThatIsALinkStaysOneAndItsTargetIsWritten) {
    const std::string other = testsupport::OtherFileSystemFolder(dir.Abs());
    testsupport::TempDir elsewhere(other);
    const struct {
        const char* name;
        std::string folder;  // the target's
        bool there;          // the target is there before the load
    } rows[] = {
        {"a file in another folder", Root() + "/elsewhere", true},
        {"a file not yet made", Root() + "/elsewhere", false},
        {"another file system", elsewhere.Abs(), true},
        {"a file not yet made on another file system", elsewhere.Abs(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.folder == elsewhere.Abs() && other.empty()) continue;
        std::filesystem::remove_all(Root());
        std::filesystem::create_directories(row.folder);
        const std::string target = row.folder + "/real";
        std::filesystem::remove(target);
        std::vector<uint8_t> file = SaveFile(3, kSnapshotSize, 0);
        GetSnapshotRecord(file.data(), 0)[100] = 2;
        if (row.there) testsupport::WriteFileBytes(target, file.data(), file.size());
        std::filesystem::create_directories(Root() + "/g/s");
        std::filesystem::create_symlink(target, Root() + "/g/s/f");
        ResetSnapshot(data->Snapshot());
        Start();
        FlushRepeatedReportLines();
        testing::internal::CaptureStderr();
        LoadSlot();
        EXPECT_EQ(GetSnapshotVersion(data->Snapshot()), row.there ? 3u : 1u);
        EXPECT_FALSE(GameSaveManager::Get()->IsFileKept());
        GetSnapshotRecord(data->Snapshot(), 0)[100] = 3;
        EXPECT_FALSE(GameSaveManager::Autosave());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(std::filesystem::is_symlink(Root() + "/g/s/f"));
        const std::string written = testsupport::ReadFileText(target);
        EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()),
                  std::vector<uint8_t>(data->Snapshot(), data->Snapshot() + kSnapshotSize));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(row.folder), {}), 1);
        GameSaveManager::Destroy();
    }

    // The link's target folder is missing.
    std::filesystem::remove_all(Root());
    std::filesystem::create_directories(Root() + "/g/s");
    std::filesystem::create_symlink("../gone/real", Root() + "/g/s/f");
    Start();
    FlushRepeatedReportLines();
    testing::internal::CaptureStderr();
    LoadSlot();
    EXPECT_TRUE(GameSaveManager::Get()->IsFileKept());
    EXPECT_FALSE(GameSaveManager::Autosave());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("g/s/f could not be read (a read failed)"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(Root() + "/g/gone"));
    if (other.empty()) GTEST_SKIP() << "no other file system to put a link's target on (/dev/shm)";
}

// A device over the save root whose reads fail.
class FailingSaveReads : public fPosixFileDevice {
public:
    using fPosixFileDevice::fPosixFileDevice;
    int64_t Read(fFileHandle, uint32_t, uint64_t, uint64_t, void*) override { return -1; }
};

// A data file that is there but cannot be read is reported once and kept:
// the run goes on with a fresh snapshot, and its autosaves write nothing.
TEST_F(SaveOnDisk, AnUnreadableSaveIsKeptAndReported) {
    for (const bool folder : {true, false}) {
        const std::vector<uint8_t> file = SaveFile(3, kSnapshotSize, 0x21);
        if (folder)
            Put("g/s/f/inside", file);
        else
            Put("g/s/f", file);
        if (!folder) {
            auto* device = new FailingSaveReads(fString(testsupport::KitPath(Root()).c_str()));
            ASSERT_TRUE(fFileSystem::Get()->AddDevice(device));
        }
        ResetSnapshot(data->Snapshot());
        Start();
        testing::internal::CaptureStderr();
        GameSaveManager::EnumerateSlots();
        WaitIdle();
        ASSERT_TRUE(GameSaveManager::StartLoad());
        WaitIdle();
        EXPECT_EQ(GetSnapshotVersion(data->Snapshot()), 1u);
        EXPECT_TRUE(GameSaveManager::Get()->IsFileKept());
        GetSnapshotRecord(data->Snapshot(), 0)[0] = 1;
        EXPECT_FALSE(GameSaveManager::Autosave());
        EXPECT_FALSE(GameSaveManager::Autosave());
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string says = "g/s/f could not be read (" + std::string(folder ? "it is not a file" : "a read failed") +
                                 "); it is kept as it is and the progress of this run is not saved";
        const size_t at = err.find(says);
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find("could not be read", at + says.size()), std::string::npos) << err;
        EXPECT_EQ(Get(folder ? "g/s/f/inside" : "g/s/f"), file);
        GameSaveManager::Destroy();
        std::filesystem::remove_all(Root());
    }
}

// A save that fails is reported, as a failed write of the options file is;
// the data file keeps its previous bytes and the next autosave writes.
TEST_F(SaveOnDisk, AFailedAutosaveIsReportedAndTheNextOneWrites) {
    const struct {
        int64_t freeSpace;
        uint8_t failingStep;
        const char* reason;
    } rows[] = {
        {100, plat::kReplaceNoStep, "not enough free space"},
        {fSaveContentStore::kSystemFreeSpace, plat::kReplaceWrite, "a file operation failed: Input/output error"},
        {fSaveContentStore::kSystemFreeSpace, plat::kReplaceSync, "a file operation failed: Input/output error"},
        {fSaveContentStore::kSystemFreeSpace, plat::kReplaceRename, "a file operation failed: Input/output error"},
    };
    for (const auto& row : rows) {
        const std::vector<uint8_t> file = SaveFile(3, kSnapshotSize, 0x21);
        Put("g/s/f", file);
        Start();
        GameSaveManager::EnumerateSlots();
        WaitIdle();
        ASSERT_TRUE(GameSaveManager::StartLoad());
        WaitIdle();
        data->Snapshot()[9] = 0x55;
        fSaveContentStore::SetTestFreeSpace(row.freeSpace);
        fSaveContentStore::SetTestReplaceFailure(row.failingStep);
        FlushRepeatedReportLines();  // each row's report gets its line, not a count
        testing::internal::CaptureStderr();
        EXPECT_FALSE(GameSaveManager::Autosave());
        fSaveContentStore::SetTestFreeSpace(fSaveContentStore::kSystemFreeSpace);
        fSaveContentStore::SetTestReplaceFailure(plat::kReplaceNoStep);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("The progress could not be saved to " + Root() + "/g/s/f (" + row.reason +
                           "); the file is left as it was"),
                  std::string::npos)
            << err;
        EXPECT_EQ(Get("g/s/f"), file) << row.reason;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(GameSaveManager::Autosave());
        err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "") << row.reason;
        EXPECT_EQ(Get("g/s/f"), std::vector<uint8_t>(data->Snapshot(), data->Snapshot() + kSnapshotSize));
        // The same failure after a save that succeeded is a new one: it gets
        // its line again, not a count at exit.
        fSaveContentStore::SetTestFreeSpace(row.freeSpace);
        fSaveContentStore::SetTestReplaceFailure(row.failingStep);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(GameSaveManager::Autosave());
        fSaveContentStore::SetTestFreeSpace(fSaveContentStore::kSystemFreeSpace);
        fSaveContentStore::SetTestReplaceFailure(plat::kReplaceNoStep);
        err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("could not be saved to ") + Root() + "/g/s/f (" + row.reason + ")"),
                  std::string::npos)
            << err;
        GameSaveManager::Destroy();
        std::filesystem::remove_all(Root());
    }

    // A data file nobody may write is reported as read-only; a slot folder
    // that takes no new files with the system's cause: one without write
    // bits (a user who may write anywhere sees no such folder), or a file
    // put where the folder was after the load (no user can write into it).
    enum Block { kReadOnlyFile, kReadOnlyFolder, kFileForFolder };
    const std::vector<uint8_t> file = SaveFile(3, kSnapshotSize, 0x21);
    for (const Block block : {kReadOnlyFile, kReadOnlyFolder, kFileForFolder}) {
        SCOPED_TRACE(block);
        if (block == kReadOnlyFolder && geteuid() == 0) continue;
        Put("g/s/f", file);
        if (block != kFileForFolder)
            chmod((Root() + (block == kReadOnlyFolder ? "/g/s" : "/g/s/f")).c_str(),
                  block == kReadOnlyFolder ? 0555 : 0444);
        Start();
        LoadSlot();
        if (block == kFileForFolder) {
            std::filesystem::remove_all(Root() + "/g/s");
            Put("g/s", file);
        }
        data->Snapshot()[9] = 0x55;
        FlushRepeatedReportLines();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(GameSaveManager::Autosave());
        const std::string err = testing::internal::GetCapturedStderr();
        const char* reason = block == kReadOnlyFile     ? "the file is read-only"
                             : block == kReadOnlyFolder ? "a file operation failed: Permission denied"
                                                        : "a file operation failed: Not a directory";
        EXPECT_NE(err.find(Root() + "/g/s/f (" + reason + "); the file is left as it was"), std::string::npos)
            << err;
        EXPECT_EQ(Get(block == kFileForFolder ? "g/s" : "g/s/f"), file);
        GameSaveManager::Destroy();
        if (block != kFileForFolder) chmod((Root() + "/g/s").c_str(), 0755);
        std::filesystem::remove_all(Root());
    }
}

// The same on a file system that is really full (a small memory file
// system; mounting it needs the right to, so elsewhere the test skips):
// with no page free the space check refuses the save, with one page free
// the write of the new file fails. Either way the file stays whole.
TEST_F(SaveOnDisk, AutosaveOnAFullFileSystem) {
    const testsupport::SmallMemoryFs full(dir.Abs() + "/full");
    if (!full.mounted) GTEST_SKIP() << "no right to mount a memory file system";
    const std::string& mountPoint = full.at;
    setenv("XDG_DATA_HOME", mountPoint.c_str(), 1);
    const std::string root = mountPoint + "/Corvane Developments";
    // A damaged save is set aside first: it is then under both names, and
    // the lines say so (the file left as it was is the damaged one).
    for (const bool damaged : {false, true})
    for (const int pagesFree : {0, 1}) {
        SCOPED_TRACE(testing::Message() << (damaged ? "damaged, " : "") << pagesFree << " pages free");
        std::filesystem::remove_all(root);
        std::filesystem::remove(mountPoint + "/filler");
        const std::vector<uint8_t> file = SaveFile(damaged ? 0 : 3, kSnapshotSize, 0x21);
        const std::string bytes(file.begin(), file.end());
        std::filesystem::create_directories(root + "/g/s");
        testsupport::WriteFileBytes(root + "/g/s/f", file.data(), file.size());
        Start();
        FlushRepeatedReportLines();
        GameSaveManager::EnumerateSlots();
        WaitIdle();
        ASSERT_TRUE(GameSaveManager::StartLoad());
        WaitIdle();
        ASSERT_TRUE(full.Fill(pagesFree));
        data->Snapshot()[9] = 0x55;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(GameSaveManager::Autosave());
        std::string err = testing::internal::GetCapturedStderr();
        const std::string failed = std::string("The progress could not be saved to ") + root + "/g/s/f (" +
                                   (pagesFree == 0 ? "not enough free space"
                                                   : "a file operation failed: No space left on device") +
                                   "); the file is left as it was";
        EXPECT_NE(err.find(failed), std::string::npos) << err;
        EXPECT_EQ(testsupport::ReadFileText(root + "/g/s/f"), bytes);
        EXPECT_EQ(OwnFiles(root + "/g/s"), 0u);
        const std::string aside = root + "/g/s/f" + GameSaveManager::kDamagedSuffix;
        if (damaged) {
            EXPECT_EQ(testsupport::ReadFileText(aside), bytes);
            const std::string said = "The saved progress " + root +
                                     "/g/s/f was damaged and the game started afresh; its bytes are kept in " + aside;
            EXPECT_NE(err.find(said + "\n"), std::string::npos) << err;
            EXPECT_LT(err.find(said), err.find(failed)) << err;
        } else {
            EXPECT_FALSE(std::filesystem::exists(aside));
        }
        // Room again: the next autosave writes, and says nothing more of
        // the damaged file.
        std::filesystem::remove(mountPoint + "/filler");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(GameSaveManager::Autosave());
        err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("damaged"), std::string::npos) << err;
        EXPECT_EQ(testsupport::ReadFileText(root + "/g/s/f")[9], 0x55);
        if (damaged) {
            EXPECT_EQ(testsupport::ReadFileText(aside), bytes);
        }
        GameSaveManager::Destroy();
    }
}

TEST_F(SaveOnDisk, ThreadedLoadPolledUntilIdleShowsTheLoadedSnapshot) {
    Put("g/s/f", SaveFile(1, kSnapshotSize, 0));
    const int fd = open((Root() + "/g/s/f").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (uint32_t run = 0; run < 1000; ++run) {
        const uint32_t version = 1 + run % 4096;
        std::vector<uint8_t> file = SaveFile(version, kSnapshotSize, (uint8_t)run);
        ASSERT_EQ(pwrite(fd, file.data(), file.size(), 0), (ssize_t)file.size());
        ResetSnapshot(data->Snapshot());
        Start();
        GameSaveManager::EnumerateSlots();
        WaitIdle();
        ASSERT_TRUE(GameSaveManager::StartLoad());
        WaitIdle();
        ASSERT_EQ(GetSnapshotVersion(data->Snapshot()), version) << run;
        ASSERT_EQ(memcmp(data->Snapshot(), file.data(), kSnapshotSize), 0) << run;
        GameSaveManager::Destroy();
    }
    close(fd);
}

// Damaged save files loaded through the store and the manager: the snapshot
// takes the file's first 8196 bytes when at least that many were read and
// the version is 1 to 4096, and is reset otherwise.
TEST_F(SaveOnDisk, MutatedSaveFilesLoadOrResetTheSnapshot) {
#if defined(FE_TSAN)
    GTEST_SKIP() << "memory safety, not threading: the normal and address sanitizer builds run it";
#endif
    std::mt19937 rng(87);
    std::vector<uint8_t> base(kSnapshotSize);
    for (uint8_t& b : base) b = (uint8_t)rng();
    const uint32_t version = 5;
    memcpy(base.data(), &version, 4);
    Put("g/s/f", base);
    Start();
    GameSaveManager::EnumerateSlots();
    WaitIdle();
    ASSERT_TRUE(GameSaveManager::Get()->IsRecordValid());
    const fSaveContentFileRecord record = GameSaveManager::Get()->GetRecord();
    // The file is rewritten in place through one descriptor: reopening it
    // with truncation ten thousand times costs the file system far more.
    const int fd = open((Root() + "/g/s/f").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> before(kSnapshotSize), expected(kSnapshotSize);
    for (uint32_t i = 0; i < 10000; ++i) {
        std::vector<uint8_t> bytes = base;
        switch (rng() % 4) {
        case 0: bytes.resize(rng() % (kSnapshotSize + 1)); break;
        case 1: bytes.resize(kSnapshotSize + 1 + rng() % 64, (uint8_t)rng()); break;
        case 2: {
            const uint32_t words[] = {0, 1, 4096, 4097, (uint32_t)rng()};
            memcpy(bytes.data(), &words[rng() % 5], 4);
            break;
        }
        default: break;
        }
        testsupport::MutateBytes(bytes, rng, rng() % 4 == 0);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
        ASSERT_EQ(ftruncate(fd, (off_t)bytes.size()), 0);
        memset(data->Snapshot(), (int)(i & 0xFF), kSnapshotSize);
        memcpy(before.data(), data->Snapshot(), kSnapshotSize);
        ASSERT_TRUE(fSaveContent::SubmitLoad(record, 0, 0)) << i;
        WaitIdle();
        uint32_t word = 0;
        if (bytes.size() >= 4) memcpy(&word, bytes.data(), 4);
        if (bytes.size() >= kSnapshotSize && word >= 1 && word <= kSnapshotVersionMax) {
            memcpy(expected.data(), bytes.data(), kSnapshotSize);
        } else {
            expected = before;
            ResetSnapshot(expected.data());
        }
        ASSERT_EQ(memcmp(data->Snapshot(), expected.data(), kSnapshotSize), 0) << i << " size " << bytes.size();
    }
    close(fd);
}

}  // namespace
