// The gaming platform and its achievements service over a scripted client,
// the local client that keeps achievements on this machine, and the local
// user.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/support/TempDir.h"
#include "platform/fs/ReplaceFile.h"
#include "platform/gaming/LocalUser.h"
#include "platform/gaming/local/LocalGamingClient.h"
#include "services/platform/GamingPlatform.h"
#include "services/support/FakeGamingClient.h"

using testsupport::FakeGamingClient;

namespace {

// Records every OnPlatformEvent flag in arrival order so a test can check how many events the
// platform sent and with which value; overlay closes are ignored.
class RecordingListener : public PlatformListener {
public:
    void OnPlatformEvent(bool flag) override { events.push_back(flag); }
    void OnOverlayClosed() override {}
    std::vector<bool> events;
};

// Builds a GamingPlatform over a FakeGamingClient and keeps a raw pointer to the client so tests
// can script it. The pointer is taken before the std::move, because the unique_ptr is empty
// afterwards.
struct FakePlatform {
    FakePlatform() {
        auto owned = std::make_unique<FakeGamingClient>();
        client = owned.get();
        platform = std::make_unique<GamingPlatform>(std::move(owned));
        // The achievements interface is cast down to GPAchievements to reach GetEntries,
        // GetPending, IsBusy and the other calls the tests inspect.
        service = static_cast<GPAchievements*>(platform->GetAchievements());
    }
    // Uses at(), so asking for a name that was never added throws std::out_of_range and fails the
    // test rather than inserting a zero entry.
    float Progress(const char* name) const { return service->GetEntries().at(name).progress; }

    FakeGamingClient* client;
    std::unique_ptr<GamingPlatform> platform;
    GPAchievements* service;
};

}  // namespace

// Get returns the platform only while it is alive. Construction inits the client once, leaves
// three registrations on it, and gives the achievements service game id 77. After the scope ends,
// Get is null again.
TEST(GamingPlatform, PlatformStartsTheClientRegistersAndStopsIt) {
    FakeGamingClient* client = nullptr;
    {
        auto owned = std::make_unique<FakeGamingClient>();
        client = owned.get();
        GamingPlatform platform(std::move(owned));
        EXPECT_EQ(platform.GetName(), fString("Windows Gaming Platform (tm)"));
        EXPECT_EQ(GamingPlatform::Get(), &platform);
        EXPECT_EQ(client->inits, 1);
        EXPECT_EQ(client->GetRegisteredCount(), 3u);
        EXPECT_EQ(static_cast<GPAchievements*>(platform.GetAchievements())->GetGameId(), 77u);
    }
    EXPECT_EQ(GamingPlatform::Get(), nullptr);
}

// Traces the queue: progress only rises, so 50 then 40 keeps 50. A repeated 50 queues nothing and
// calls nothing. A 100 is held until statistics for game 77 arrive with an OK result.
TEST(GamingPlatform, ProgressIsQueuedOnlyWhenGreaterAndUnlocksAfterTheStatistics) {
    FakePlatform f;
    GPAchievements& s = *f.service;
    f.client->achievements = {{"won", true}, {"lost", false}};

    s.UpdateProgress("a", 50.0f);
    s.UpdateProgress("a", 40.0f);
    EXPECT_EQ(f.Progress("a"), 50.0f);
    EXPECT_FALSE(s.GetEntries().at("a").complete);
    s.UpdateProgress("a", 50.0f);
    EXPECT_TRUE(s.GetPending().empty());  // the 50 was done at once
    EXPECT_EQ(f.client->Calls(), 0);

    // 100 before the statistics: held at the head, nothing unlocked.
    s.UpdateProgress("b", 100.0f);
    // The entry is marked complete locally at once, even though the client has not been told yet.
    EXPECT_TRUE(s.GetEntries().at("b").complete);
    EXPECT_TRUE(f.client->setCalls.empty());
    EXPECT_TRUE(s.IsBusy());
    ASSERT_EQ(s.GetPending().size(), 1u);

    // Statistics for another game, or failed: nothing changes.
    f.client->Send(plat::kGamingStatsReceived, 78, plat::kGamingResultOK);
    // A wrong game id (78) and a failed result are both ignored. The service stays disabled and
    // the client's achievements are not merged in.
    f.client->Send(plat::kGamingStatsReceived, 77, plat::kGamingResultFail);
    EXPECT_FALSE(s.IsEnabled());
    EXPECT_EQ(s.GetEntries().count("won"), 0u);
    EXPECT_TRUE(f.client->setCalls.empty());

    // Once the statistics arrive, the client's list is merged in: won at 100 and complete, lost at
    // 0. The held unlock then goes out as one set and one store. The service stays busy until that
    // store is confirmed.
    f.client->Send(plat::kGamingStatsReceived, 77, plat::kGamingResultOK);
    EXPECT_TRUE(s.IsEnabled());
    EXPECT_EQ(f.Progress("won"), 100.0f);
    EXPECT_TRUE(s.GetEntries().at("won").complete);
    EXPECT_EQ(f.Progress("lost"), 0.0f);
    EXPECT_EQ(f.client->setCalls, std::vector<std::string>{"b"});
    EXPECT_EQ(f.client->stores, 1);
    EXPECT_TRUE(s.IsBusy());

    // Stored for another game: nothing; for ours: the queue's first goes.
    f.client->Send(plat::kGamingStatsStored, 78, plat::kGamingResultOK);
    EXPECT_EQ(s.GetPending().size(), 1u);
    // Only a stored callback for game 77 pops the queue's head. Nothing else was queued, so no
    // second store follows.
    f.client->Send(plat::kGamingStatsStored, 77, plat::kGamingResultOK);
    EXPECT_TRUE(s.GetPending().empty());
    EXPECT_FALSE(s.IsBusy());
    EXPECT_EQ(f.client->stores, 1);
}

// With statistics already received, updates below 100 go through without holding the queue. Ten
// small updates to y leave it empty and idle, and the call count stays at the two made for x.
TEST(GamingPlatform, UpdatesBelowAHundredNeverHoldTheQueue) {
    FakePlatform f;
    GPAchievements& s = *f.service;
    f.client->Send(plat::kGamingStatsReceived, 77, plat::kGamingResultOK);
    s.UpdateProgress("x", 50.0f);
    s.UpdateProgress("x", 100.0f);
    EXPECT_EQ(f.client->setCalls, std::vector<std::string>{"x"});
    EXPECT_EQ(f.client->stores, 1);
    f.client->Send(plat::kGamingStatsStored, 77, plat::kGamingResultOK);

    for (int i = 1; i <= 10; ++i) s.UpdateProgress("y", static_cast<float>(i));
    EXPECT_FALSE(s.IsBusy());
    EXPECT_TRUE(s.GetPending().empty());
    EXPECT_EQ(f.client->Calls(), 2);
}

// Updates made while the head is held pile up behind it: "other" at 30 is queued too. ClearAll
// empties the entries but keeps both queued updates.
TEST(GamingPlatform, ClearAllEmptiesTheListButKeepsTheQueueAndTheClient) {
    FakePlatform f;
    GPAchievements& s = *f.service;
    s.UpdateProgress("held", 100.0f);  // before the statistics: stays queued
    s.UpdateProgress("other", 30.0f);
    s.ClearAll();
    EXPECT_TRUE(s.GetEntries().empty());
    EXPECT_EQ(s.GetPending().size(), 2u);
    EXPECT_EQ(f.client->Calls(), 0);
    // Busy with the held update: the clear waits, then runs when busy clears.
    EXPECT_TRUE(s.IsClearPending());
    // The deferred clear needs a known local player and a frame. The first Update runs with no
    // player and changes nothing. After RefreshLocalPlayer the next frame completes the clear,
    // still without touching the client or the queue.
    s.OnLocalPlayerChanged(true);
    f.platform->Update(0.016f);  // no local player yet: nothing processed
    EXPECT_TRUE(s.IsClearPending());
    f.platform->RefreshLocalPlayer();
    f.platform->Update(0.016f);
    EXPECT_FALSE(s.IsClearPending());
    EXPECT_EQ(s.GetPending().size(), 2u);
    EXPECT_EQ(f.client->Calls(), 0);
}

// A client that is not logged on gets no calls at all, from a stats request, a player refresh, an
// unlock or three frames, and the service never enables.
TEST(GamingPlatform, NotLoggedOnNothingIsAskedOrUnlocked) {
    FakePlatform f;
    f.client->loggedOn = false;
    f.service->RequestStats();
    f.platform->RefreshLocalPlayer();
    f.service->UpdateProgress("a", 100.0f);
    for (int i = 0; i < 3; ++i) f.platform->Update(0.016f);
    EXPECT_EQ(f.client->Calls(), 0);
    EXPECT_FALSE(f.service->IsEnabled());
}

// Before any refresh, GetLocalPlayer fails and leaves the record's id empty. The refresh frees the
// busy queue and sends the listener exactly one event, carrying true.
TEST(GamingPlatform, LocalPlayerIsTheLoginNameAndTellsServiceAndListener) {
    FakePlatform f;
    RecordingListener listener;
    f.platform->SetListener(&listener);
    LocalPlayerRecord record;
    EXPECT_FALSE(f.platform->GetLocalPlayer(&record));
    EXPECT_TRUE(record.uniqueId.IsEmpty());

    f.service->UpdateProgress("a", 100.0f);  // busy, held
    f.platform->RefreshLocalPlayer();
    EXPECT_FALSE(f.service->IsBusy());
    EXPECT_EQ(listener.events, std::vector<bool>{true});
    ASSERT_TRUE(f.platform->GetLocalPlayer(&record));

    // The expected name is the password-database login name for the current uid. It falls back to
    // the numeric uid when the lookup fails or gives an empty name, mirroring what LocalUserName
    // must return.
    std::string expected = std::to_string(getuid());
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name[0])
        expected = found->pw_name;
    EXPECT_EQ(plat::LocalUserName(), expected);
    EXPECT_STREQ(record.uniqueId.CStr(), expected.c_str());
    EXPECT_STREQ(record.displayName.CStr(), expected.c_str());
    EXPECT_EQ(record.flag, 0);

    // The gui walks the list and changes nothing.
    const auto before = f.service->GetEntries().size();
    // OpenGui reports false.
    EXPECT_FALSE(f.service->OpenGui());  // no overlay opens
    EXPECT_EQ(f.service->GetEntries().size(), before);
    EXPECT_EQ(f.client->Calls(), 0);
}

// The local client under a scratch data folder.
class LocalGamingTest : public ::testing::Test {
protected:
    // Points XDG_DATA_HOME at the scratch folder so the local client reads and writes only there.
    // The old value is saved so TearDown can restore it, or unset the variable if it had none.
    void SetUp() override {
        ASSERT_FALSE(dir.name.empty());
        const char* old = getenv("XDG_DATA_HOME");
        hadOld = old != nullptr;
        if (old) oldValue = old;
        setenv("XDG_DATA_HOME", dir.Abs().c_str(), 1);
        file = dir.Abs() + "/Corvane Developments/achievements.txt";
    }
    void TearDown() override {
        if (hadOld)
            setenv("XDG_DATA_HOME", oldValue.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        // Clears any injected replace failure so one test's failing step cannot leak into the
        // next.
        plat::SetReplaceFailStep(plat::kReplaceNoStep);
    }

    // Logs each callback as "id:result". It reads the data as GamingStatsResult, so it must only
    // be registered for ids that carry that struct.
    class Recorder : public plat::GamingCallbackSink {
    public:
        void OnGamingCallback(int32_t id, const void* data) override {
            const auto* r = static_cast<const plat::GamingStatsResult*>(data);
            log.push_back(std::to_string(id) + ":" + std::to_string(r->result));
        }
        std::vector<std::string> log;
    };

    testsupport::TempDir dir;
    std::string file;
    bool hadOld = false;
    std::string oldValue;
};

// Names with a newline or a tab, and empty names, are refused. Names that differ only in case are
// both kept. Setting "a:b" a second time succeeds but writes it once, giving the file
// "a:b\nA:B\n".
TEST_F(LocalGamingTest, UnlocksSurviveARestartAndCompareByteWise) {
    {
        plat::LocalGamingClient client;
        EXPECT_TRUE(client.IsLoggedOn());
        EXPECT_FALSE(client.SetAchievement("bad\nname"));
        EXPECT_FALSE(client.SetAchievement("tab\tname"));
        EXPECT_FALSE(client.SetAchievement(""));
        EXPECT_TRUE(client.SetAchievement("a:b"));
        EXPECT_TRUE(client.SetAchievement("A:B"));
        EXPECT_TRUE(client.SetAchievement("a:b"));
        EXPECT_TRUE(client.StoreStats());
    }
    EXPECT_EQ(testsupport::ReadFileText(file), "a:b\nA:B\n");

    // A new client (a restart) through the whole service.
    auto owned = std::make_unique<plat::LocalGamingClient>();
    // Simulates a restart through the whole service: a refresh, a stats request and one frame load
    // both stored names at 100.
    GamingPlatform platform(std::move(owned));
    platform.RefreshLocalPlayer();
    platform.GetAchievements()->RequestStats();
    platform.Update(0.016f);
    const auto& entries = platform.GetAchievements()->GetEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at("a:b").progress, 100.0f);
    EXPECT_EQ(entries.at("A:B").progress, 100.0f);

    // A new unlock through the service reaches the file on the next frame.
    platform.GetAchievements()->UpdateProgress("c", 100.0f);
    // One frame is enough for the set, the store and the stored callback, so the service is idle
    // and "c" is appended.
    platform.Update(0.016f);
    EXPECT_FALSE(platform.GetAchievements()->IsBusy());
    EXPECT_EQ(testsupport::ReadFileText(file), "a:b\nA:B\nc\n");
}

// The request and the store only queue their results. The first RunCallbacks delivers 1101 then
// 1102, both with result 1, in call order. A second run delivers nothing, and an unregistered id
// is never delivered.
TEST_F(LocalGamingTest, CallbacksArriveOnlyInsideRunCallbacksInOrder) {
    plat::LocalGamingClient client;
    Recorder recorder;
    client.RegisterCallback(plat::kGamingStatsReceived, &recorder);
    client.RegisterCallback(plat::kGamingStatsStored, &recorder);
    client.RequestCurrentStats();
    client.SetAchievement("one");
    client.StoreStats();
    EXPECT_TRUE(recorder.log.empty());
    client.RunCallbacks();
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"1101:1", "1102:1"}));
    client.RunCallbacks();
    EXPECT_EQ(recorder.log.size(), 2u);
    client.UnregisterCallback(plat::kGamingStatsStored, &recorder);
    client.StoreStats();
    client.RunCallbacks();
    EXPECT_EQ(recorder.log.size(), 2u);
}

// A successful store records its steps in order: write, sync, rename, folder sync. The buffer
// holds 8 steps and n is the number actually recorded.
TEST_F(LocalGamingTest, TheFileIsReplacedWholeOrKeptAsItWas) {
    plat::LocalGamingClient client;
    client.SetAchievement("first");
    plat::ClearReplaceSteps();
    ASSERT_TRUE(client.StoreStats());
    uint8_t steps[8];
    const uint32_t n = plat::ReadReplaceSteps(steps, 8);
    EXPECT_EQ(std::vector<uint8_t>(steps, steps + n),
              (std::vector<uint8_t>{plat::kReplaceWrite, plat::kReplaceSync, plat::kReplaceRename,
                                    plat::kReplaceSyncFolder}));

    Recorder recorder;
    client.RegisterCallback(plat::kGamingStatsStored, &recorder);
    client.RunCallbacks();
    client.SetAchievement("second");
    // Failing each step in turn makes the stored callback report result 2 and leaves the file as
    // "first\n".
    for (plat::ReplaceStep step :
         {plat::kReplaceCreate, plat::kReplaceWrite, plat::kReplaceSync, plat::kReplaceRename}) {
        plat::SetReplaceFailStep(step);
        client.StoreStats();
        client.RunCallbacks();
        EXPECT_EQ(recorder.log.back(), "1102:2") << int(step);
        EXPECT_EQ(testsupport::ReadFileText(file), "first\n") << int(step);
    }
    plat::SetReplaceFailStep(plat::kReplaceNoStep);
    // Counting the folder's entries after the failures shows that only the achievements file
    // remains.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Abs() + "/Corvane Developments")) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);  // no temporary left behind
}

// A reproducible fuzz run: seed 1234 and 10000 rounds of one to four random byte replacements,
// insertions or deletions on the base text. Each result is checked against an independently
// computed list of names.
TEST_F(LocalGamingTest, MutatedFilesReadAsTheirKeepableLines) {
    const std::string base = "alpha\nbeta:1\nGamma Ray\n\xC3\xA9t\xC3\xA9\nlast";
    std::mt19937 rng(1234);
    ASSERT_TRUE(std::filesystem::create_directories(dir.Abs() + "/Corvane Developments"));
    for (int round = 0; round < 10000; ++round) {
        std::string bytes = base;
        // rng() % 4 is 0 to 3, so each round makes 1 to 4 edits.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // An empty buffer can only take an insertion, at position 0.
            const size_t at = bytes.empty() ? 0 : rng() % bytes.size();
            const char byte = static_cast<char>(rng() % 256);
            switch (rng() % 3) {
                case 0: if (!bytes.empty()) bytes[at] = byte; break;
                case 1: bytes.insert(bytes.begin() + static_cast<long>(at), byte); break;
                default: if (!bytes.empty()) bytes.erase(at, 1); break;
            }
        }
        // Removed first: rewriting a truncated file makes some file systems
        // flush it at close, which is slow.
        std::filesystem::remove(file);
        testsupport::WriteFileText(file, bytes);

        // Expected: the LF-separated lines (less a CR before the LF) that are non-empty and hold no
        // byte below 0x20, first occurrence only.
        std::vector<std::string> expected;
        std::string line;
        // Strips one trailing CR and keeps the line only if it is non-empty, has no byte below
        // 0x20 and was not seen before. For example, "beta:1\r" becomes "beta:1". UTF-8 bytes such
        // as 0xC3 pass because the check uses unsigned char.
        auto take = [&] {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            bool keep = !line.empty();
            for (unsigned char c : line) keep = keep && c >= 0x20;
            for (const auto& seen : expected) keep = keep && seen != line;
            if (keep) expected.push_back(line);
            line.clear();
        };
        for (char c : bytes) {
            if (c == '\n')
                take();
            else
                line += c;
        }
        // The base's last line has no LF, so the line still held when the loop ends is taken here.
        take();

        // A fresh client reads each mutated file, and its names must match the expected list in
        // order.
        plat::LocalGamingClient client;
        client.RequestCurrentStats();
        std::vector<std::string> got;
        for (uint32_t i = 0; i < client.GetNumAchievements(); ++i) got.push_back(client.GetAchievementName(i));
        ASSERT_EQ(got, expected) << round;
    }
}

// Windows line ends are read; only a regular file up to the size limit is
// read (a link to a device, a named pipe, a huge file fail at once), and a
// file not read whole is never replaced by the next store.
TEST_F(LocalGamingTest, OnlyRegularFilesAreReadAndAFileNotReadWholeIsKept) {
    // CRLF lines read as "one" and "two". The following store rewrites the whole file with LF
    // endings and adds "three".
    const std::string folder = dir.Abs() + "/Corvane Developments";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    testsupport::WriteFileText(file, "one\r\ntwo\r\n");
    {
        plat::LocalGamingClient client;
        client.RequestCurrentStats();
        ASSERT_EQ(client.GetNumAchievements(), 2u);
        EXPECT_STREQ(client.GetAchievementName(0), "one");
        EXPECT_STREQ(client.GetAchievementName(1), "two");
        client.SetAchievement("three");
        client.StoreStats();
        EXPECT_EQ(testsupport::ReadFileText(file), "one\ntwo\nthree\n");
    }
    // One byte over kMaxFileSize, so the size check alone rejects it.
    const std::string huge(plat::LocalGamingClient::kMaxFileSize + 1, 'x');
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string kept;  // the file's content afterwards ("" for no regular file)
    } cases[] = {
        {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }, ""},
        {"named pipe", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); }, ""},
        {"too large", [&] { testsupport::WriteFileText(file, huge); }, huge},
        {"a line that is no name", [&] { testsupport::WriteFileText(file, "one\nbad\x01line\n"); },
         "one\nbad\x01line\n"},
    };
    // For each case, the one-second bound checks that the device link, the pipe and the oversize
    // file are refused at once rather than read through.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        c.make();
        plat::LocalGamingClient client;
        Recorder recorder;
        client.RegisterCallback(plat::kGamingStatsReceived, &recorder);
        client.RegisterCallback(plat::kGamingStatsStored, &recorder);
        const auto start = std::chrono::steady_clock::now();
        client.RequestCurrentStats();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        client.SetAchievement("new");
        client.StoreStats();
        client.RunCallbacks();
        // Only the bad-line case starts with "one". It reads partly, so the request reports 1, but
        // the store still fails with 2 because the file was not read whole.
        const bool partlyRead = c.kept.rfind("one", 0) == 0;
        EXPECT_EQ(recorder.log, (std::vector<std::string>{partlyRead ? "1101:1" : "1101:2", "1102:2"}));
        // A regular file keeps its exact content. A link to /dev/zero or a pipe is still not a
        // regular file afterwards, since is_regular_file follows the link.
        if (!c.kept.empty()) EXPECT_EQ(testsupport::ReadFileText(file), c.kept);
        else EXPECT_FALSE(std::filesystem::is_regular_file(file));
    }
}
