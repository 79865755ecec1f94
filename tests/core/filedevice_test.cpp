// The POSIX file device: open modes, transfers, sizes, information, path
// operations, enumeration and the case fallback.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <set>
#include <string>

#include "core/file/fFileSystem.h"
#include "core/file/fPath.h"
#include "core/file/fPosixFileDevice.h"
#include "core/support/TempDir.h"

namespace {

using testsupport::TempDir;

void WriteText(const std::string& path, const std::string& text) { testsupport::WriteFileText(path, text); }
std::string ReadText(const std::string& path) { return testsupport::ReadFileText(path); }

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(t.name.empty());
        // These devices have no I/O queue, whether or not the asynchronous
        // file layer (which installs one for every device) is linked in.
        m_factory = fFileDevice::GetIOQueueFactory();
        fFileDevice::SetIOQueueFactory(nullptr);
        dev = new fPosixFileDevice(fString(t.Kit().c_str()));
        ASSERT_TRUE(dev->Initialise());
    }
    void TearDown() override {
        dev->Shutdown();
        delete dev;
        fFileDevice::SetIOQueueFactory(m_factory);
    }
    fFileHandle Open(const std::string& rel, uint32_t flags) {
        fFileDevice* owner = nullptr;
        fFileHandle h = dev->Open(t.Kit(rel).c_str(), &flags, nullptr, nullptr, nullptr, &owner);
        EXPECT_EQ(owner, dev);
        return h;
    }
    std::set<std::string> List(const std::string& dirKit) {
        std::set<std::string> names;
        fFindRecord* r = dev->FindFirst(dirKit.c_str());
        if (!r) return names;
        do names.insert(std::string(r->name.CStr()) + (r->type == kFileTypeDirectory ? "/" : ""));
        while (dev->FindNext(r) == kFindEntry);
        EXPECT_EQ(dev->FindClose(r), kFindEntry);
        return names;
    }
    TempDir t;
    fPosixFileDevice* dev = nullptr;
    fFileDevice::IOQueueFactory m_factory = nullptr;
};

}  // namespace

TEST_F(DeviceTest, OpenModes) {
    EXPECT_EQ(Open("missing", 1), 0u);  // read: must exist
    fFileHandle h = Open("new", 2);      // write: created
    ASSERT_NE(h, 0u);
    EXPECT_EQ(dev->Write(h, 2, 0, 5, "hello"), 5);
    EXPECT_TRUE(dev->Close(h));
    EXPECT_FALSE(dev->Close(0));
    EXPECT_FALSE(dev->Close(~0ull));

    h = Open("new", 2);  // write in place keeps the old bytes
    ASSERT_NE(h, 0u);
    EXPECT_EQ(dev->Write(h, 2, 0, 1, "J"), 1);
    EXPECT_EQ(dev->GetSize(h, fString()), 5);
    dev->Close(h);
    EXPECT_EQ(ReadText(t.Posix("new")), "Jello");

    h = Open("new", 6);  // write a new file: emptied
    ASSERT_NE(h, 0u);
    EXPECT_EQ(dev->GetSize(h, fString()), 0);
    dev->Close(h);

    // Read-only handles refuse writes; a directory is not a file.
    h = Open("new", 1);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(dev->Write(h, 1, 0, 1, "x"), -1);
    dev->Close(h);
    std::filesystem::create_directory(t.Posix("dir"));
    EXPECT_EQ(Open("dir", 1), 0u);
    EXPECT_EQ(Open("dir", 2), 0u);
}

TEST_F(DeviceTest, ReadsSeeksAndSizes) {
    WriteText(t.Posix("f"), "0123456789");
    fFileHandle h = Open("f", 3);
    ASSERT_NE(h, 0u);
    char buf[16] = {};
    EXPECT_EQ(dev->Read(h, 3, 4, 3, buf), 3);
    EXPECT_EQ(std::string(buf, 3), "456");
    EXPECT_EQ(dev->Read(h, 3, 8, 10, buf), 2);  // short at the end
    EXPECT_EQ(dev->Read(h, 3, 20, 4, buf), 0);  // after the end
    EXPECT_EQ(dev->Seek(h, 3, 0), 3);
    EXPECT_EQ(dev->Seek(h, 2, 1), 5);
    EXPECT_EQ(dev->Seek(h, (uint64_t)-1, 2), 9);
    EXPECT_EQ(dev->Seek(h, (uint64_t)-100, 0), -1);
    EXPECT_TRUE(dev->SetSize(h, 4));
    EXPECT_EQ(dev->GetSize(h, fString()), 4);
    EXPECT_TRUE(dev->Flush(h));
    EXPECT_EQ(dev->Query15(h), -1);
    dev->Close(h);
    EXPECT_EQ(ReadText(t.Posix("f")), "0123");
    EXPECT_EQ(dev->Read(0, 1, 0, 1, buf), -1);
    EXPECT_EQ(dev->GetSize(0, fString()), -1);
}

TEST_F(DeviceTest, SetSizeFailureIsReported) {
    WriteText(t.Posix("ro"), "abcdef");
    fFileHandle h = Open("ro", 1);  // not writable: truncation fails
    ASSERT_NE(h, 0u);
    EXPECT_FALSE(dev->SetSize(h, 2));
    EXPECT_EQ(dev->GetSize(h, fString()), 6);
    dev->Close(h);
    EXPECT_FALSE(dev->SetSize(0, 2));
}

TEST_F(DeviceTest, FileInfoAndAttributes) {
    WriteText(t.Posix("info"), std::string(1234, 'x'));
    fFileInfo info{};
    ASSERT_TRUE(dev->GetFileInfo(t.Kit("info").c_str(), &info));
    EXPECT_EQ(info.valid, 1u);
    EXPECT_EQ(info.size, 1234u);
    EXPECT_EQ(info.type, kFileTypeFile);
    EXPECT_EQ(info.attributes, (uint32_t)kFileAttrNormal);
    // File times: 100 ns units since 1601; a file written now is after 2020.
    EXPECT_GT(info.lastWriteTime, 132223104000000000ull);
    EXPECT_GE(info.lastWriteDate.year, 2020);
    EXPECT_GE(info.lastWriteDate.month, 1);
    EXPECT_LE(info.lastWriteDate.month, 12);
    EXPECT_NE(info.creationTime, 0u);

    fFileInfo ro = info;
    ro.attributes = kFileAttrReadOnly | kFileAttrHidden;
    ASSERT_TRUE(dev->SetFileInfo(t.Kit("info").c_str(), &ro));
    fFileInfo again{};
    ASSERT_TRUE(dev->GetFileInfo(t.Kit("info").c_str(), &again));
    EXPECT_EQ(again.attributes, (uint32_t)kFileAttrReadOnly);
    ro.attributes = kFileAttrNormal | kFileAttrReadOnly;  // normal wins
    ASSERT_TRUE(dev->SetFileInfo(t.Kit("info").c_str(), &ro));
    ASSERT_TRUE(dev->GetFileInfo(t.Kit("info").c_str(), &again));
    EXPECT_EQ(again.attributes, (uint32_t)kFileAttrNormal);

    std::filesystem::create_directory(t.Posix("d"));
    ASSERT_TRUE(dev->GetFileInfo(t.Kit("d").c_str(), &info));
    EXPECT_EQ(info.type, kFileTypeDirectory);
    EXPECT_FALSE(dev->GetFileInfo(t.Kit("nothing").c_str(), &info));
    EXPECT_TRUE(dev->Exists(t.Kit("d").c_str()));
    EXPECT_FALSE(dev->Exists(t.Kit("nothing").c_str()));
}

TEST_F(DeviceTest, DeleteMoveCopy) {
    EXPECT_TRUE(dev->Delete(t.Kit("missing").c_str()));
    EXPECT_TRUE(dev->Delete(t.Kit("missing\\deeper").c_str()));
    ASSERT_TRUE(dev->CreateDirectory(t.Kit("d").c_str()));
    EXPECT_FALSE(dev->CreateDirectory(t.Kit("d").c_str()));
    WriteText(t.Posix("d/inner"), "x");
    EXPECT_FALSE(dev->Delete(t.Kit("d").c_str()));  // not empty
    EXPECT_TRUE(dev->Delete(t.Kit("d\\inner").c_str()));
    EXPECT_TRUE(dev->Delete(t.Kit("d").c_str()));
    EXPECT_FALSE(std::filesystem::exists(t.Posix("d")));

    WriteText(t.Posix("a"), "alpha");
    WriteText(t.Posix("b"), "beta");
    EXPECT_FALSE(dev->Copy(t.Kit("a").c_str(), t.Kit("b").c_str()));  // onto an existing file
    EXPECT_EQ(ReadText(t.Posix("b")), "beta");
    EXPECT_TRUE(dev->Copy(t.Kit("a").c_str(), t.Kit("c").c_str()));
    EXPECT_EQ(ReadText(t.Posix("c")), "alpha");
    EXPECT_FALSE(dev->Copy(t.Kit("missing").c_str(), t.Kit("e").c_str()));
    EXPECT_FALSE(std::filesystem::exists(t.Posix("e")));

    EXPECT_FALSE(dev->Move(t.Kit("a").c_str(), t.Kit("b").c_str()));  // onto an existing file
    EXPECT_EQ(ReadText(t.Posix("b")), "beta");
    EXPECT_TRUE(dev->Move(t.Kit("a").c_str(), t.Kit("moved").c_str()));
    EXPECT_FALSE(std::filesystem::exists(t.Posix("a")));
    EXPECT_EQ(ReadText(t.Posix("moved")), "alpha");
}

TEST_F(DeviceTest, Enumeration) {
    WriteText(t.Posix("one.txt"), "1");
    std::filesystem::create_directory(t.Posix("sub"));
    // UTF-8 names come back byte for byte.
    const std::string utf8 = "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.ovl";
    WriteText(t.Posix(utf8), "u");
    std::set<std::string> expected = {"./", "../", "one.txt", "sub/", utf8};
    EXPECT_EQ(List(t.Kit()), expected);
    EXPECT_EQ(List(t.Kit() + "\\"), expected);  // with a trailing separator: the same
    EXPECT_EQ(dev->FindFirst(t.Kit("none").c_str()), nullptr);
    EXPECT_EQ(dev->FindNext(nullptr), kFindError);
    fFindRecord* empty = new fFindRecord;
    EXPECT_EQ(dev->FindNext(empty), kFindError);
    EXPECT_EQ(dev->FindClose(empty), kFindError);  // freed all the same

    // A UTF-8 name opens as it was listed.
    fFileHandle h = Open(utf8, 1);
    EXPECT_NE(h, 0u);
    dev->Close(h);
}

TEST_F(DeviceTest, CaseFallback) {
    std::filesystem::create_directories(t.Posix("Data/Levels"));
    WriteText(t.Posix("Data/Levels/Intro.OVL"), "intro");
    // Lower-cased keys find the mixed-case folders and file.
    fFileHandle h = Open("data/levels/intro.ovl", 1);
    ASSERT_NE(h, 0u);
    char buf[8] = {};
    EXPECT_EQ(dev->Read(h, 1, 0, 5, buf), 5);
    EXPECT_EQ(std::string(buf, 5), "intro");
    dev->Close(h);
    EXPECT_TRUE(dev->Exists(t.Kit("DATA\\levels\\INTRO.ovl").c_str()));
    // A new file goes into the existing folder, keeping its own name.
    h = Open("data\\levels\\new.bin", 2);
    ASSERT_NE(h, 0u);
    dev->Close(h);
    EXPECT_TRUE(std::filesystem::exists(t.Posix("Data/Levels/new.bin")));
    // Writing to a case variant of an existing file opens that file.
    h = Open("DATA/LEVELS/INTRO.OVL", 2);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(dev->Write(h, 2, 0, 1, "I"), 1);
    dev->Close(h);
    EXPECT_EQ(ReadText(t.Posix("Data/Levels/Intro.OVL")), "Intro");
    EXPECT_FALSE(std::filesystem::exists(t.Posix("DATA")));
    EXPECT_EQ(List(t.Kit("data\\levels")), (std::set<std::string>{"./", "../", "Intro.OVL", "new.bin"}));
    // An exact match wins over case variants.
    WriteText(t.Posix("Data/Levels/intro.ovl"), "lower");
    h = Open("Data/Levels/intro.ovl", 1);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(dev->Read(h, 1, 0, 5, buf), 5);
    EXPECT_EQ(std::string(buf, 5), "lower");
    dev->Close(h);
}

TEST_F(DeviceTest, RootPathsAndSpace) {
    EXPECT_EQ(std::string(dev->GetRoot().CStr()), t.Kit());
    fString out;
    dev->GetFullPath(out, fString("rel\\x"));
    EXPECT_EQ(std::string(out.CStr()), t.Kit() + "\\rel\\x");
    dev->GetFullPath(out, fString("\\abs"));
    EXPECT_EQ(std::string(out.CStr()), "\\abs");
    EXPECT_GT(dev->GetFreeSpace(), 0);
    EXPECT_GT(dev->GetUsedSpace(), 0);
    EXPECT_TRUE(dev->Query23());
    EXPECT_TRUE(dev->Query24());
    EXPECT_FALSE(dev->Query30());
    EXPECT_EQ(dev->Query33(), nullptr);
    // Without an I/O queue, submissions are refused.
    EXPECT_FALSE(dev->Submit(nullptr));
    EXPECT_EQ(dev->GetQueueEvent(), nullptr);

    // Roots keep the separator of a drive or POSIX root only.
    fPosixFileDevice drive(fString("C:\\"));
    EXPECT_EQ(std::string(drive.GetRoot().CStr()), "C:\\");
    fPosixFileDevice posixRoot(fString("/"));
    EXPECT_EQ(std::string(posixRoot.GetRoot().CStr()), "\\");
    // A drive root in data stands for the POSIX root at the system call.
    EXPECT_TRUE(posixRoot.Exists("C:\\"));
    EXPECT_TRUE(posixRoot.Exists(("Z:" + t.Kit()).c_str()));
}

namespace {

// A stand-in queue that records what the device hands it.
struct RecordingQueue : fDeviceIOQueue {
    static inline int live = 0;
    static inline std::string lastRoot;
    int initialised = 0, submitted = 0;
    RecordingQueue() { ++live; }
    ~RecordingQueue() override { --live; }
    bool Initialise() override { return ++initialised == 1; }
    bool Submit(fIORequest*) override { return ++submitted > 0; }
    fEvent* GetEvent() override { return reinterpret_cast<fEvent*>(this); }
    fThread* GetThread() override { return nullptr; }
};

fDeviceIOQueue* MakeRecordingQueue(const fString& root, uint32_t mode, uint32_t core) {
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(core, 1u);
    RecordingQueue::lastRoot = root.CStr();
    return new RecordingQueue;
}

int sStartups = 0, sShutdowns = 0;

}  // namespace

TEST(DeviceQueueHook, QueueLivesWithTheDevice) {
    fFileDevice::SetIOQueueFactory(MakeRecordingQueue);
    {
        fPosixFileDevice d(fString("C:/games/"));
        EXPECT_EQ(RecordingQueue::live, 1);
        EXPECT_EQ(RecordingQueue::lastRoot, "C:\\games");
        auto* q = static_cast<RecordingQueue*>(d.GetIOQueue());
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(d.Initialise());
        EXPECT_EQ(q->initialised, 1);
        EXPECT_TRUE(d.Submit(nullptr));
        EXPECT_EQ(q->submitted, 1);
        EXPECT_EQ(d.GetQueueEvent(), reinterpret_cast<fEvent*>(q));
        EXPECT_FALSE(d.Initialise());  // the queue's answer is the device's
    }
    EXPECT_EQ(RecordingQueue::live, 0);
    fFileDevice::SetIOQueueFactory(nullptr);
    fPosixFileDevice plain(fString("/"));
    EXPECT_EQ(plain.GetIOQueue(), nullptr);
}

TEST(FileSystemModule, ReferenceCountedLifeAndHooks) {
    ASSERT_EQ(fFileSystem::Get(), nullptr);
    fFileSystem::SetAsyncHooks([] { ++sStartups; }, [] { ++sShutdowns; });
    ASSERT_TRUE(fFileSystem::Init());
    ASSERT_TRUE(fFileSystem::Init());
    EXPECT_EQ(sStartups, 1);
    fFileSystem::Release();
    EXPECT_NE(fFileSystem::Get(), nullptr);
    EXPECT_EQ(sShutdowns, 0);
    fFileSystem::Release();
    EXPECT_EQ(fFileSystem::Get(), nullptr);
    EXPECT_EQ(sShutdowns, 1);
    fFileSystem::Release();   // nothing left to release
    fFileSystem::Shutdown();  // nor to shut down
    EXPECT_EQ(sShutdowns, 1);

    // A direct Shutdown ends the object whatever references remain; the
    // remaining Releases then do nothing and the next Init starts afresh.
    ASSERT_TRUE(fFileSystem::Init());
    ASSERT_TRUE(fFileSystem::Init());
    EXPECT_EQ(sStartups, 2);
    fFileSystem::Shutdown();
    EXPECT_EQ(fFileSystem::Get(), nullptr);
    EXPECT_EQ(sShutdowns, 2);
    fFileSystem::Release();
    fFileSystem::Release();
    EXPECT_EQ(sShutdowns, 2);
    ASSERT_TRUE(fFileSystem::Init());
    EXPECT_EQ(sStartups, 3);
    fFileSystem::Release();
    EXPECT_EQ(fFileSystem::Get(), nullptr);
    fFileSystem::SetAsyncHooks(nullptr, nullptr);
    // Without a file system nothing resolves and relative paths stay relative.
    EXPECT_EQ(std::string(fPath::MakeAbsolute(fString("x\\y")).CStr()), "x\\y");
}
