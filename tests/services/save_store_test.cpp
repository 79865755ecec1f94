// The save store on disk: listing, prepare, save and load through a probe
// client, the replacement of data files through a synchronised temporary
// (failing steps, and a writer killed at random moments), and many
// submit-and-poll cycles with the callbacks on the store's thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/file/fDirectoryIterator.h"
#include "core/file/fFileSystem.h"
#include "core/support/TempDir.h"
#include "platform/fs/ReplaceFile.h"
#include "services/save/fSaveContent.h"
#include "services/save/fSaveContentStore.h"
#include "services/support/SaveKillFormat.h"

extern char** environ;

namespace {

using testsupport::ReadFileText;
using testsupport::WriteFileBytes;
namespace fs = std::filesystem;

// A client that issues a scripted list of file commands and records what
// the store reports. Configured before a submit, read once the store is idle.
struct Probe : fSaveContentClient {
    std::vector<fSaveContentCommand> script;
    uint32_t needed = 0;
    bool likeGame = false;  // prepare answers 9 unless the slot holds one file
    uint32_t failedAnswer = 15;
    uint32_t gateAfter = 0;  // the gate holds the calls made once this many commands were given
    uint32_t endAnswer = kSaveContentDone;  // the answer once the script is done; another stops the request
    std::atomic<bool> gateOpen{true};
    std::atomic<bool> entered{false};

    std::vector<std::string> listed, listedPaths;
    std::vector<uint32_t> failed;
    std::vector<int64_t> transferred;
    uint32_t succeeded = 0, nextCalls = 0, prepared = 0;
    uint32_t slotCount = 0, slotIsNew = 0;
    uint64_t slotTotal = 0;
    fSaveContentFileRecord record;

    void Reset() {
        script.clear();
        needed = 0;
        likeGame = false;
        failedAnswer = 15;
        gateAfter = 0;
        endAnswer = kSaveContentDone;
        listed.clear();
        listedPaths.clear();
        failed.clear();
        transferred.clear();
        succeeded = nextCalls = prepared = slotCount = slotIsNew = 0;
        slotTotal = 0;
        entered = false;
    }

    uint32_t OnListed(fSaveContentRequest*, uint32_t count, const fSaveContentFileRecord* records) override {
        for (uint32_t i = 0; i < count; ++i) {
            listed.push_back(records[i].name.CStr());
            listedPaths.push_back(records[i].path.CStr());
        }
        return 0;
    }
    uint32_t OnBegin(fSaveContentRequest*, uint32_t) override { return 0; }
    uint32_t OnPrepare(fSaveContentRequest*, uint32_t* neededBytes, const fSaveContentSlotInfo* slot) override {
        ++prepared;
        slotCount = slot->count;
        slotTotal = slot->totalSize;
        slotIsNew = slot->isNew;
        *neededBytes = needed;
        return likeGame && slot->count != 1 ? 9 : 0;
    }
    uint32_t NextFileCommand(fSaveContentRequest*, const fSaveContentCommand* last, fSaveContentCommand* next,
                             uint32_t* progress) override {
        if (nextCalls >= gateAfter) {
            entered = true;
            while (!gateOpen) std::this_thread::yield();
        }
        if (last->kind != kSaveCommandNone) transferred.push_back(last->transferred);
        if (nextCalls >= script.size()) {
            *progress = 100;
            return endAnswer;
        }
        *next = script[nextCalls++];
        return 0;
    }
    uint32_t OnFailed(fSaveContentRequest* request) override {
        failed.push_back(request->result);
        return failedAnswer;
    }
    void OnSucceeded(fSaveContentRequest* request) override {
        ++succeeded;
        record = request->record;
    }
};

fSaveContentCommand Command(uint32_t kind, const char* name, uint64_t size, void* buffer, uint64_t offset = 0) {
    fSaveContentCommand c;
    c.kind = kind;
    c.fileName = name;
    c.size = size;
    c.buffer = buffer;
    c.offset = offset;
    return c;
}

fSaveContentFileRecord Record(const char* path, uint8_t isNew) {
    fSaveContentFileRecord r;
    r.path = path;
    r.isNew = isNew;
    return r;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    const std::string text = ReadFileText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void SetTimes(const std::string& path, int64_t seconds) {
    timespec t[2] = {{(time_t)seconds, 0}, {(time_t)seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

// Regular files of a folder that are not the store's own.
std::vector<std::string> DataFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::string ext = e.path().extension().string();
        for (char& c : ext) c = (char)tolower((unsigned char)c);
        if (e.is_regular_file() && ext != ".fsavecontent") names.push_back(e.path().filename().string());
    }
    return names;
}

// Files of a folder that are the store's own (temporaries).
std::vector<std::string> OwnFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::string ext = e.path().extension().string();
        for (char& c : ext) c = (char)tolower((unsigned char)c);
        if (ext == ".fsavecontent") names.push_back(e.path().filename().string());
    }
    return names;
}

class SaveStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        ASSERT_FALSE(dir.name.empty());
        setenv("XDG_DATA_HOME", dir.Abs().c_str(), 1);
        fSaveContent::SetBackendFactory(nullptr);
        ASSERT_TRUE(fSaveContent::Create());
        ASSERT_TRUE(fSaveContent::SetClient(&probe));
    }
    void TearDown() override {
        fSaveContent::Shutdown();
        fSaveContentStore::SetTestFreeSpace(fSaveContentStore::kSystemFreeSpace);
        fSaveContentStore::SetTestReplaceFailure(plat::kReplaceNoStep);
    }
    std::string Root() const { return dir.Abs() + "/Corvane Developments"; }
    std::string Kit(const std::string& rel) const { return testsupport::KitPath(Root() + "/" + rel); }
    void MakeFolder(const std::string& rel) { fs::create_directories(Root() + "/" + rel); }
    static void WaitIdle() {
        while (fSaveContent::IsBusy()) std::this_thread::yield();
    }
    // Submits, waits until the request has been reported and says whether
    // it was accepted.
    static bool Save(const fSaveContentFileRecord& r) {
        const bool ok = fSaveContent::SubmitSave(r, 0, 0);
        WaitIdle();
        return ok;
    }
    static bool Load(const fSaveContentFileRecord& r) {
        const bool ok = fSaveContent::SubmitLoad(r, 0, 0);
        WaitIdle();
        return ok;
    }
    static bool List(const char* pattern) {
        const bool ok = fSaveContent::SubmitEnumerate(pattern, 0, 0, 0, 0);
        WaitIdle();
        return ok;
    }
    fFileInfo Info(const std::string& rel) {
        fFileInfo info = {};
        EXPECT_TRUE(fFileSystem::Get()->GetFileInfo(fString(Kit(rel).c_str()), &info)) << rel;
        return info;
    }

    testsupport::TempDir dir;
    Probe probe;
};

TEST_F(SaveStoreTest, SaveThenLoadKeepsTheBytesAndStampsTheSlotFolder) {
    std::vector<uint8_t> bytes(8196);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)(i * 7 + 3);
    probe.needed = 1024;
    probe.script = {Command(kSaveCommandCreateOrReplace, "data", bytes.size(), bytes.data())};
    ASSERT_TRUE(Save(Record("g\\s", 1)));
    ASSERT_EQ(probe.succeeded, 1u);
    EXPECT_TRUE(probe.failed.empty());
    EXPECT_EQ(probe.slotIsNew, 0u);  // the folder was made before prepare
    const fFileInfo saved = Info("g/s");
    EXPECT_EQ(saved.lastWriteTime, probe.record.lastWriteTime);
    EXPECT_EQ(saved.lastAccessTime, probe.record.lastAccessTime);
    EXPECT_EQ(ReadBytes(Root() + "/g/s/data"), bytes);
    EXPECT_EQ(DataFiles(Root() + "/g/s"), std::vector<std::string>{"data"});  // no temporary left
    EXPECT_EQ(probe.record.creationTime, probe.record.lastWriteTime);  // a new record

    std::vector<uint8_t> back(8196, 0);
    const fSaveContentFileRecord savedRecord = probe.record;
    probe.Reset();
    probe.likeGame = true;
    probe.script = {Command(kSaveCommandRead, "data", back.size(), back.data())};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(Load(Record("g\\s", 0)));
    ASSERT_EQ(probe.succeeded, 1u);
    EXPECT_EQ(probe.transferred, std::vector<int64_t>{8196});
    EXPECT_EQ(back, bytes);
    const fFileInfo loaded = Info("g/s");
    EXPECT_EQ(loaded.lastWriteTime, saved.lastWriteTime);
    EXPECT_EQ(loaded.lastAccessTime, probe.record.lastAccessTime);
    EXPECT_GT(loaded.lastAccessTime, savedRecord.lastAccessTime);
    EXPECT_EQ(probe.record.lastWriteTime, 0u);  // only the access time is stamped on a load
}

TEST_F(SaveStoreTest, ListingKeepsTheFirstTenFoundNewestFirstAndStable) {
    for (int i = 0; i < 12; ++i) MakeFolder("g/slot" + std::to_string(i));
    WriteFileBytes(Root() + "/g/loose.dat", "x", 1);
    WriteFileBytes(Root() + "/g/other", "y", 1);
    std::vector<std::string> walk;
    for (fDirectoryIterator it(fString(Kit("g").c_str()), fString("*"), false); it.HasEntry(); it.Next())
        if (it.IsDirectory() && it.GetName().CStr()[0] != '.') walk.push_back(it.GetName().CStr());
    ASSERT_EQ(walk.size(), 12u);
    // The two found last are the newest of all; the third and sixth share a time.
    std::vector<int64_t> times(12);
    for (int i = 0; i < 12; ++i) times[i] = 1000000000 + (i < 10 ? (i * 37 % 10) * 60 : 100000 + i);
    times[5] = times[2];
    for (int i = 0; i < 12; ++i) SetTimes(Root() + "/g/" + walk[i], times[i]);
    std::vector<int> order = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return times[a] > times[b]; });
    std::vector<std::string> expected, expectedPaths;
    for (int i : order) {
        expected.push_back(walk[i]);
        expectedPaths.push_back("g\\" + walk[i]);
    }

    ASSERT_TRUE(List("g\\*"));
    EXPECT_EQ(probe.listed, expected);
    EXPECT_EQ(probe.listedPaths, expectedPaths);
    EXPECT_EQ(probe.succeeded, 1u);
    EXPECT_EQ(fSaveContent::GetMaxListedSlots(), 10u);

    probe.Reset();
    ASSERT_TRUE(List("g*"));
    EXPECT_TRUE(probe.listed.empty());
    EXPECT_EQ(probe.failed, (std::vector<uint32_t>{12, 12}));
    EXPECT_EQ(probe.succeeded, 0u);
}

TEST_F(SaveStoreTest, PrepareCountsDataFilesAndChecksFreeSpace) {
    MakeFolder("g/p");
    WriteFileBytes(Root() + "/g/p/data", std::string(100, 'd').data(), 100);
    WriteFileBytes(Root() + "/g/p/a.fSaveContent", std::string(50, 'a').data(), 50);
    WriteFileBytes(Root() + "/g/p/b.FSAVECONTENT", std::string(70, 'b').data(), 70);
    uint8_t byte = 0x42;
    struct Row {
        int64_t freeBytes;
        bool saved;
    } rows[] = {{1023, false}, {-1, true}, {1024, true}};
    for (const Row& row : rows) {
        probe.Reset();
        probe.needed = 1024;
        probe.script = {Command(kSaveCommandWrite, "data", 1, &byte)};
        fSaveContentStore::SetTestFreeSpace(row.freeBytes);
        ASSERT_TRUE(Save(Record("g\\p", 0)));
        EXPECT_EQ(probe.slotCount, 1u) << row.freeBytes;
        EXPECT_EQ(probe.slotTotal, 100u) << row.freeBytes;
        EXPECT_EQ(probe.succeeded, row.saved ? 1u : 0u) << row.freeBytes;
        if (!row.saved) {
            EXPECT_EQ(probe.failed, (std::vector<uint32_t>{4, 4}));
            EXPECT_EQ(probe.nextCalls, 0u);
            EXPECT_EQ(ReadFileText(Root() + "/g/p/data"), std::string(100, 'd'));
        } else {
            EXPECT_EQ(ReadFileText(Root() + "/g/p/data"), "B" + std::string(99, 'd'));  // a write keeps the rest
        }
    }

    // A record that is not new needs its slot; a load makes it and lets the
    // client decide.
    probe.Reset();
    ASSERT_TRUE(Save(Record("g\\missing", 0)));
    EXPECT_EQ(probe.failed, (std::vector<uint32_t>{9, 9}));
    EXPECT_EQ(probe.prepared, 0u);
    EXPECT_FALSE(fs::exists(Root() + "/g/missing"));
    probe.Reset();
    probe.likeGame = true;
    ASSERT_TRUE(Load(Record("g\\gone", 0)));
    EXPECT_TRUE(fs::is_directory(Root() + "/g/gone"));
    EXPECT_EQ(probe.failed, (std::vector<uint32_t>{9, 9}));
}

TEST_F(SaveStoreTest, RequestRows) {
    // Refused submits allocate nothing and never reach the client.
    const uint32_t made = fSaveContentStore::GetTestRequestsMade();
    fSaveContent::RemoveClient(&probe);
    EXPECT_FALSE(fSaveContent::SubmitEnumerate("g\\*", 0, 0, 0, 0));
    EXPECT_FALSE(fSaveContent::SubmitSave(Record("g\\s", 1), 0, 0));
    ASSERT_TRUE(fSaveContent::SetClient(&probe));
    probe.gateOpen = false;
    ASSERT_TRUE(fSaveContent::SubmitSave(Record("g\\busy", 1), 0, 0));
    while (!probe.entered) std::this_thread::yield();
    EXPECT_TRUE(fSaveContent::IsBusy());
    EXPECT_FALSE(fSaveContent::SubmitEnumerate("g\\*", 0, 0, 0, 0));
    EXPECT_FALSE(fSaveContent::SubmitLoad(Record("g\\busy", 0), 0, 0));
    EXPECT_FALSE(fSaveContent::SubmitSave(Record("g\\busy", 0), 0, 0));
    EXPECT_EQ(fSaveContentStore::GetTestRequestsMade(), made + 1);
    probe.gateOpen = true;
    WaitIdle();
    EXPECT_EQ(probe.succeeded, 1u);

    // A new record over an existing slot: 0 goes on as an existing slot, any
    // other answer ends the request.
    uint8_t bytes[4] = {1, 2, 3, 4};
    for (uint32_t answer : {0u, 15u}) {
        const std::string slot = "g\\exists" + std::to_string(answer);
        MakeFolder("g/exists" + std::to_string(answer));
        probe.Reset();
        probe.failedAnswer = answer;
        probe.script = {Command(kSaveCommandCreateOrReplace, "d", 4, bytes)};
        ASSERT_TRUE(Save(Record(slot.c_str(), 1)));
        const std::string file = Root() + "/g/exists" + std::to_string(answer) + "/d";
        if (answer == 0) {
            EXPECT_EQ(probe.failed, std::vector<uint32_t>{11});
            ASSERT_EQ(probe.succeeded, 1u);
            EXPECT_EQ(probe.record.isNew, 0);
            EXPECT_EQ(ReadBytes(file), std::vector<uint8_t>(bytes, bytes + 4));
        } else {
            EXPECT_EQ(probe.failed, (std::vector<uint32_t>{11, 11}));
            EXPECT_FALSE(fs::exists(file));
        }
    }

    // A read past the end gives the short count; an unknown kind gives 12.
    MakeFolder("g/r");
    WriteFileBytes(Root() + "/g/r/d", "0123456789", 10);
    std::vector<uint8_t> back(100, 0);
    probe.Reset();
    probe.script = {Command(kSaveCommandRead, "d", 100, back.data())};
    ASSERT_TRUE(Load(Record("g\\r", 0)));
    EXPECT_EQ(probe.succeeded, 1u);
    EXPECT_EQ(probe.transferred, std::vector<int64_t>{10});
    EXPECT_EQ(memcmp(back.data(), "0123456789", 10), 0);
    probe.Reset();
    probe.script = {Command(7, "d", 1, back.data())};
    ASSERT_TRUE(Load(Record("g\\r", 0)));
    EXPECT_EQ(probe.failed, (std::vector<uint32_t>{12, 12}));

    // Shutdown waits for the request in flight, which completes.
    probe.Reset();
    probe.gateOpen = false;
    probe.script = {Command(kSaveCommandCreateOrReplace, "late", 4, bytes)};
    ASSERT_TRUE(fSaveContent::SubmitSave(Record("g\\late", 1), 0, 0));
    while (!probe.entered) std::this_thread::yield();
    std::atomic<bool> down{false};
    std::thread stopper([&] {
        fSaveContent::Shutdown();
        down = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(down);
    probe.gateOpen = true;
    stopper.join();
    EXPECT_EQ(probe.succeeded, 1u);
    EXPECT_EQ(ReadBytes(Root() + "/g/late/late"), std::vector<uint8_t>(bytes, bytes + 4));
    EXPECT_FALSE(fSaveContent::SubmitEnumerate("g\\*", 0, 0, 0, 0));
    EXPECT_FALSE(fSaveContent::IsBusy());
    EXPECT_EQ(fSaveContent::GetMaxListedSlots(), 0u);
    EXPECT_EQ(fSaveContent::GetRequestTag(), 0u);
}

TEST_F(SaveStoreTest, AFailingReplacementStepKeepsTheOldFile) {
    MakeFolder("g/f");
    const std::string file = Root() + "/g/f/d";
    const std::vector<uint8_t> old(8196, 0x11);
    std::vector<uint8_t> fresh(8196, 0x22);
    WriteFileBytes(file, old.data(), old.size());
    for (uint32_t kind : {kSaveCommandWrite, kSaveCommandCreateOrReplace}) {
        for (plat::ReplaceStep step : {plat::kReplaceCreate, plat::kReplaceWrite, plat::kReplaceSync, plat::kReplaceRename}) {
            probe.Reset();
            probe.script = {Command(kind, "d", fresh.size(), fresh.data())};
            fSaveContentStore::SetTestReplaceFailure(step);
            ASSERT_TRUE(Save(Record("g\\f", 0)));
            EXPECT_EQ(probe.failed, (std::vector<uint32_t>{10, 10})) << kind << " " << (int)step;
            EXPECT_EQ(ReadBytes(file), old) << kind << " " << (int)step;
            EXPECT_EQ(DataFiles(Root() + "/g/f"), std::vector<std::string>{"d"});
            EXPECT_TRUE(OwnFiles(Root() + "/g/f").empty()) << kind << " " << (int)step;
        }
    }
    fSaveContentStore::SetTestReplaceFailure(plat::kReplaceNoStep);
    plat::ClearReplaceSteps();
    probe.Reset();
    probe.script = {Command(kSaveCommandCreateOrReplace, "d", fresh.size(), fresh.data())};
    ASSERT_TRUE(Save(Record("g\\f", 0)));
    EXPECT_EQ(probe.succeeded, 1u);
    EXPECT_EQ(ReadBytes(file), fresh);
    uint8_t steps[8];
    uint32_t n = plat::ReadReplaceSteps(steps, 8);
    EXPECT_EQ(std::vector<uint8_t>(steps, steps + n),
              (std::vector<uint8_t>{plat::kReplaceWrite, plat::kReplaceSync, plat::kReplaceRename,
                                    plat::kReplaceSyncFolder}));

    // Writes of one kind to one file (its name in any case) share one
    // temporary, which replaces the file once.
    plat::ClearReplaceSteps();
    probe.Reset();
    probe.script = {Command(kSaveCommandWrite, "d", 2, (void*)"AB"), Command(kSaveCommandWrite, "D", 2, (void*)"CD", 2)};
    ASSERT_TRUE(Save(Record("g\\f", 0)));
    EXPECT_EQ(probe.succeeded, 1u);
    std::vector<uint8_t> expected = fresh;
    memcpy(expected.data(), "ABCD", 4);
    EXPECT_EQ(ReadBytes(file), expected);
    n = plat::ReadReplaceSteps(steps, 8);
    EXPECT_EQ(std::vector<uint8_t>(steps, steps + n),
              (std::vector<uint8_t>{plat::kReplaceWrite, plat::kReplaceWrite, plat::kReplaceSync,
                                    plat::kReplaceRename, plat::kReplaceSyncFolder}));
}

// Two stores (two engines) save one slot at once, again and again: each
// save writes a temporary of its own, so every one succeeds, the file is
// always one of the two snapshots whole, and no temporary stays. One that
// a killed writer left (nobody holds it, unchanged for a while) goes with
// the next save; one a writer holds stays, though its process id runs
// nowhere here (a writer in another process id namespace, or on another
// machine sharing the folder), and so does one just made.
TEST_F(SaveStoreTest, TwoStoresSavingOneSlotAtOnceBothSucceed) {
    MakeFolder("g/two");
    const std::string slot = Root() + "/g/two";
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string deadTemp = slot + "/d.1-3.partial.fSaveContent";  // the first process runs
    const std::string heldTemp = slot + "/d." + std::to_string(gone) + "-3.partial.fSaveContent";
    const std::string newTemp = slot + "/d." + std::to_string(gone) + "-4.partial.fSaveContent";
    for (const std::string& temp : {deadTemp, heldTemp, newTemp}) WriteFileBytes(temp, "x", 1);
    const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    for (const std::string& temp : {deadTemp, heldTemp}) ASSERT_EQ(utimensat(AT_FDCWD, temp.c_str(), old, 0), 0);
    const int held = open(heldTemp.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    constexpr int kSaves = 150;
    Probe probes[2];
    std::vector<uint8_t> bytes[2] = {std::vector<uint8_t>(8196, 'A'), std::vector<uint8_t>(8196, 'B')};
    fSaveContentService* stores[2] = {fSaveContentStore::Make(), fSaveContentStore::Make()};
    std::atomic<int> torn{0};
    std::vector<std::thread> engines;
    for (int e = 0; e < 2; ++e) {
        ASSERT_NE(stores[e], nullptr);
        ASSERT_TRUE(stores[e]->SetClient(&probes[e]));
        probes[e].script = {Command(kSaveCommandCreateOrReplace, "d", bytes[e].size(), bytes[e].data())};
        engines.emplace_back([&, e] {
            for (int i = 0; i < kSaves; ++i) {
                probes[e].nextCalls = 0;
                if (!stores[e]->SubmitSave(Record("g\\two", 0), 0, 0)) return;
                while (stores[e]->IsBusy()) std::this_thread::yield();
                const std::vector<uint8_t> now = ReadBytes(slot + "/d");
                if (now != bytes[0] && now != bytes[1]) ++torn;
            }
        });
    }
    for (std::thread& t : engines) t.join();
    for (int e = 0; e < 2; ++e) {
        EXPECT_EQ(probes[e].succeeded, (uint32_t)kSaves) << e;
        EXPECT_TRUE(probes[e].failed.empty()) << e << ": " << probes[e].failed.size() << " failed";
        delete stores[e];
    }
    EXPECT_EQ(torn, 0);
    std::vector<std::string> left = OwnFiles(slot);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{fs::path(heldTemp).filename(), fs::path(newTemp).filename()}));
    close(held);
}

// A write in progress (its temporary made and written, the request paused
// between commands) holds its temporary: another engine's clean-up leaves
// it, though it looks an hour old, as it would on a stalled disk. A request
// that ends without replacing the file then takes it away.
TEST_F(SaveStoreTest, AWriteInProgressKeepsItsTemporaryFromAnotherEnginesCleanUp) {
    MakeFolder("g/live");
    const std::string slot = Root() + "/g/live";
    uint8_t bytes[4] = {1, 2, 3, 4};
    probe.script = {Command(kSaveCommandCreateOrReplace, "d", 4, bytes)};
    probe.endAnswer = 15;  // the client stops the request: nothing is replaced
    probe.gateAfter = 1;
    probe.gateOpen = false;
    struct OpenGate {
        Probe& probe;
        ~OpenGate() { probe.gateOpen = true; }
    } openAtEnd{probe};
    ASSERT_TRUE(fSaveContent::SubmitSave(Record("g\\live", 0), 0, 0));
    while (!probe.entered) std::this_thread::yield();
    const std::vector<std::string> temps = OwnFiles(slot);
    ASSERT_EQ(temps.size(), 1u);
    const std::string temp = slot + "/" + temps[0];
    SetTimes(temp, time(nullptr) - 3600);
    EXPECT_EQ(plat::RemoveStrayTempFiles((slot + "/d").c_str(), fSaveContentStore::kPartialEnding), 0u);
    EXPECT_TRUE(fs::exists(temp));

    probe.gateOpen = true;
    WaitIdle();
    EXPECT_EQ(probe.failed, (std::vector<uint32_t>{15, 15}));
    EXPECT_TRUE(OwnFiles(slot).empty());
    EXPECT_FALSE(fs::exists(slot + "/d"));
}

// A data file that is a symbolic link into another folder: a write replaces
// the link's target and clears the stray temporaries beside it, where this
// file's writers make theirs. One beside the link, in the slot, is no
// temporary of this file and stays.
TEST_F(SaveStoreTest, AWriteThroughALinkClearsStrayTemporariesBesideItsTarget) {
    MakeFolder("g/ln");
    fs::create_directories(dir.Abs() + "/elsewhere");
    const std::string slot = Root() + "/g/ln", target = dir.Abs() + "/elsewhere/real";
    WriteFileBytes(target, "old", 3);
    fs::create_symlink(target, slot + "/d");
    const std::string besideTarget = target + ".4194399-7.partial.fSaveContent";
    const std::string besideLink = slot + "/d.4194399-7.partial.fSaveContent";
    for (const std::string& stray : {besideTarget, besideLink}) {
        WriteFileBytes(stray, "x", 1);
        SetTimes(stray, time(nullptr) - 3600);
    }
    uint8_t bytes[4] = {1, 2, 3, 4};
    probe.script = {Command(kSaveCommandCreateOrReplace, "d", 4, bytes)};
    ASSERT_TRUE(Save(Record("g\\ln", 0)));
    EXPECT_EQ(probe.succeeded, 1u);
    EXPECT_TRUE(fs::is_symlink(slot + "/d"));
    EXPECT_EQ(ReadBytes(target), std::vector<uint8_t>(bytes, bytes + 4));
    EXPECT_FALSE(fs::exists(besideTarget));
    EXPECT_TRUE(fs::exists(besideLink));
}

TEST_F(SaveStoreTest, ManySubmitAndPollCyclesWithCallbacksOnTheWorker) {
    MakeFolder("g/t");
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)i;
    WriteFileBytes(Root() + "/g/t/d", bytes.data(), bytes.size());
    std::vector<uint8_t> back(256);
    for (uint32_t cycle = 0; cycle < 1000; ++cycle) {
        probe.Reset();
        std::fill(back.begin(), back.end(), 0);
        const bool list = cycle % 4 == 3;
        if (!list) probe.script = {Command(kSaveCommandRead, "d", back.size(), back.data())};
        ASSERT_TRUE(list ? List("g\\*") : Load(Record("g\\t", 0))) << cycle;
        ASSERT_EQ(probe.succeeded, 1u) << cycle;
        if (list)
            ASSERT_EQ(probe.listed, std::vector<std::string>{"t"});
        else
            ASSERT_EQ(back, bytes) << cycle;
    }
}

// Child programs save numbered snapshots in a loop and report each success
// through a pipe; each is killed at a seeded moment after its first report.
// The data file must always be whole: the last reported snapshot or the one
// after it, and the only data file of its slot. Eight children run at once,
// each in a data folder of its own: most of a round is their start-up and
// their first synchronised writes, which overlap well.
TEST_F(SaveStoreTest, AWriterKilledAtAnyMomentLeavesAWholeSnapshot) {
#if defined(FE_TSAN)
    GTEST_SKIP() << "crash safety, not threading: the normal and address sanitizer builds run it";
#endif
    fSaveContent::Shutdown();
#if defined(FE_SANITIZE)
    const int rounds = 3;  // 24 moments: the instrumented child starts several times more slowly
#else
    const int rounds = 25;  // 200 moments
#endif
    constexpr int kChildren = 8;
    std::mt19937 rng(20261213);
    std::vector<std::string> homes, envText[kChildren];
    std::vector<char*> envs[kChildren];
    for (int c = 0; c < kChildren; ++c) {
        homes.push_back(dir.Abs() + "/k" + std::to_string(c));
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "XDG_DATA_HOME=", 14) != 0) envText[c].push_back(*e);
        envText[c].push_back("XDG_DATA_HOME=" + homes[c]);
        for (std::string& t : envText[c]) envs[c].push_back(t.data());
        envs[c].push_back(nullptr);
    }
    for (int round = 0; round < rounds; ++round) {
        pid_t pids[kChildren];
        int reads[kChildren];
        uint32_t last[kChildren] = {};
        for (int c = 0; c < kChildren; ++c) {
            int fds[2];
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, fds[1], savekill::kReportFd);
            char* argv[] = {const_cast<char*>(FE_SAVE_KILL_CHILD), nullptr};
            ASSERT_EQ(posix_spawn(&pids[c], FE_SAVE_KILL_CHILD, &actions, nullptr, argv, envs[c].data()), 0);
            posix_spawn_file_actions_destroy(&actions);
            close(fds[1]);
            reads[c] = fds[0];
        }
        for (int c = 0; c < kChildren; ++c) ASSERT_EQ(read(reads[c], &last[c], 4), 4) << round << " " << c;
        for (int c = 0; c < kChildren; ++c) {
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
            kill(pids[c], SIGKILL);
        }
        for (int c = 0; c < kChildren; ++c) {
            int status = 0;
            waitpid(pids[c], &status, 0);
            uint32_t n = 0;
            while (read(reads[c], &n, 4) == 4) last[c] = n;
            close(reads[c]);
            const std::string slot = homes[c] + "/Corvane Developments/" + savekill::kGameFolder + "/" +
                                     savekill::kSlotFolder;
            const std::vector<uint8_t> bytes = ReadBytes(slot + "/" + savekill::kDataFile);
            ASSERT_EQ(bytes.size(), savekill::kSnapshotSize) << round << " " << c;
            ASSERT_TRUE(savekill::CheckSnapshot(bytes.data())) << round << " " << c;
            const uint32_t number = savekill::SnapshotNumber(bytes.data());
            ASSERT_TRUE(number == last[c] || number == last[c] + 1)
                << round << " " << c << ": " << number << " after " << last[c];
            ASSERT_EQ(DataFiles(slot).size(), 1u) << round << " " << c;
        }
    }
}

}  // namespace
