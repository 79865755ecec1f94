// fFile: the 64 KiB window, read/write switching, seeking, open flags and
// the sticky ok flag, including failures injected by a device.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/file/fFile.h"
#include "core/file/fFileSystem.h"
#include "core/file/fPosixFileDevice.h"
#include "core/support/TempDir.h"

namespace {

using testsupport::TempDir;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = (uint8_t)rng();
    return v;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    testsupport::WriteFileBytes(path, bytes.data(), bytes.size());
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::string text = testsupport::ReadFileText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A device over a real folder whose transfers and closes can be made to fail.
class FaultyDevice : public fPosixFileDevice {
public:
    using fPosixFileDevice::fPosixFileDevice;
    int readsLeft = -1;     // successful reads before every read fails; -1 never
    int writesLeft = -1;    // the same for writes
    bool shortWrite = false;  // a failing write reports one byte instead of -1
    bool failClose = false;
    int reads = 0;

    int64_t Read(fFileHandle h, uint32_t f, uint64_t o, uint64_t n, void* b) override {
        ++reads;
        if (readsLeft == 0) return -1;
        if (readsLeft > 0) --readsLeft;
        return fPosixFileDevice::Read(h, f, o, n, b);
    }
    int64_t Write(fFileHandle h, uint32_t f, uint64_t o, uint64_t n, const void* b) override {
        if (writesLeft == 0) return shortWrite && n > 1 ? fPosixFileDevice::Write(h, f, o, 1, b) : -1;
        if (writesLeft > 0) --writesLeft;
        return fPosixFileDevice::Write(h, f, o, n, b);
    }
    bool Close(fFileHandle h) override {
        bool ok = fPosixFileDevice::Close(h);
        return ok && !failClose;
    }
};

class FileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override { ASSERT_FALSE(t.name.empty()); }
    // A faulty device owning this test's folder (the file system owns it).
    FaultyDevice* MountFaulty() {
        auto* d = new FaultyDevice(fString(t.Kit().c_str()));
        EXPECT_TRUE(fFileSystem::Get()->AddDevice(d));
        return d;
    }
    TempDir t;
};

}  // namespace

TEST_F(FileTest, RoundTripWithRandomSizes) {
    const size_t kSize = 200000;
    const std::vector<uint8_t> data = Pattern(kSize, 1);
    std::mt19937 rng(7);
    {
        fFile out(t.Rel("round.bin").c_str(), 6);
        ASSERT_TRUE(out.IsOpen());
        size_t done = 0;
        while (done < kSize) {
            // Mostly small pieces, now and then one larger than the window.
            size_t n = rng() % 8 == 0 ? 70000 + rng() % 30000 : 1 + rng() % 9000;
            if (n > kSize - done) n = kSize - done;
            ASSERT_EQ(out.Write(data.data() + done, n), (int64_t)n);
            done += n;
        }
        EXPECT_TRUE(out.Close());
    }
    EXPECT_EQ(ReadBytes(t.Posix("round.bin")), data);

    for (uint32_t flags : {1u, 0x11u, 0x81u}) {
        fFile in(t.Rel("round.bin").c_str(), flags);
        ASSERT_TRUE(in.IsOk());
        ASSERT_EQ(in.GetSize(), kSize);
        std::vector<uint8_t> back(kSize + 16);
        size_t done = 0;
        while (done < kSize) {
            size_t n = 1 + rng() % 100000;  // straddles 64 KiB boundaries, sometimes bypasses the window
            int64_t r = in.Read(back.data() + done, n);
            ASSERT_EQ(r, (int64_t)std::min(n, kSize - done)) << "flags " << flags << " at " << done;
            done += (size_t)r;
        }
        back.resize(kSize);
        EXPECT_EQ(back, data) << "flags " << flags;
        EXPECT_EQ(in.Read(back.data(), 10), 0);  // at the end
        EXPECT_TRUE(in.Close());
    }
}

TEST_F(FileTest, WindowBoundariesAndEnd) {
    const std::vector<uint8_t> data = Pattern(3 * 65536 + 100, 2);
    WriteBytes(t.Posix("w.bin"), data);
    fFile f(t.Rel("w.bin").c_str(), 1);
    uint8_t buf[16];
    ASSERT_EQ(f.Seek(65534, 0), 65534);
    ASSERT_EQ(f.Read(buf, 3), 3);  // two windows
    EXPECT_EQ(0, memcmp(buf, &data[65534], 3));
    EXPECT_EQ(f.GetPosition64(), 65537u);
    ASSERT_EQ(f.Seek((uint64_t)-5, 2), (int64_t)data.size() - 5);
    EXPECT_EQ(f.Read(buf, 16), 5);  // only the bytes that exist
    EXPECT_EQ(0, memcmp(buf, &data[data.size() - 5], 5));
    EXPECT_EQ(f.Read(buf, 16), 0);
    EXPECT_EQ(f.ReadSigned32(buf, 0), 0);
    ASSERT_EQ(f.Seek(0, 0), 0);
    EXPECT_EQ(f.ReadSigned32(buf, -1), -1);  // not "everything that is left"
    EXPECT_EQ(f.GetPosition64(), 0u);
    EXPECT_EQ(f.Read32(buf, 2), 2);
    EXPECT_EQ(f.GetSize32(), (uint32_t)data.size());
    EXPECT_STREQ(f.GetPath().CStr(), t.Rel("w.bin").c_str());
}

TEST_F(FileTest, SeekRows) {
    WriteBytes(t.Posix("s.bin"), Pattern(1000, 3));
    struct Row {
        uint32_t flags;
        int64_t offset;
        uint32_t origin;
        int64_t result;
    };
    const Row rows[] = {
        {1, 1000, 0, -1}, {1, 999, 0, 999},   {1, 0, 2, -1},    {1, -1, 2, 999},  {1, 5000, 0, -1},
        {1, -1, 0, -1},   {2, 1000, 0, 1000}, {2, 5000, 0, 5000}, {2, 0, 2, 1000}, {3, 1000, 0, 1000},
        {2, -1, 0, -1},   {1, 7, 7, -1},
    };
    for (const Row& r : rows) {
        fFile f(t.Rel("s.bin").c_str(), r.flags);
        ASSERT_TRUE(f.IsOpen());
        EXPECT_EQ(f.Seek((uint64_t)r.offset, r.origin), r.result)
            << "flags " << r.flags << " offset " << r.offset << " origin " << r.origin;
    }
    // Relative moves.
    fFile f(t.Rel("s.bin").c_str(), 1);
    EXPECT_EQ(f.Seek(500, 0), 500);
    EXPECT_EQ(f.Seek((uint64_t)-100, 1), 400);
    EXPECT_EQ(f.Seek((uint64_t)-401, 1), -1);
    EXPECT_EQ(f.GetPosition64(), 400u);
}

TEST_F(FileTest, OpenModesAndSizes) {
    WriteBytes(t.Posix("m.bin"), std::vector<uint8_t>(100, 'o'));
    {
        fFile f(t.Rel("m.bin").c_str(), 2);  // in place: old bytes beyond what is written stay
        ASSERT_TRUE(f.IsOk());
        EXPECT_EQ(f.Write("new", 3), 3);
        EXPECT_EQ(f.GetSize(), 100u);
        uint8_t b;
        EXPECT_EQ(f.Read(&b, 1), -1);  // no read access
    }
    std::vector<uint8_t> got = ReadBytes(t.Posix("m.bin"));
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "newo");
    {
        fFile f(t.Rel("m.bin").c_str(), 6);  // a new file
        EXPECT_EQ(f.GetSize(), 0u);
        EXPECT_EQ(f.Write("abc", 3), 3);
        EXPECT_EQ(f.GetSize(), 0u);  // still in the window
        std::vector<uint8_t> big(70000, 'z');
        EXPECT_EQ(f.Write(big.data(), big.size()), 70000);  // flushes, then goes direct
        EXPECT_EQ(f.GetSize(), 70003u);
        EXPECT_EQ(f.Write("end", 3), 3);
        EXPECT_EQ(f.GetSize(), 70003u);
        EXPECT_TRUE(f.Close());
        EXPECT_FALSE(f.IsOpen());
    }
    EXPECT_EQ(std::filesystem::file_size(t.Posix("m.bin")), 70006u);
    {
        fFile f(t.Rel("m.bin").c_str(), 1);
        EXPECT_EQ(f.Write("x", 1), -1);  // no write access
    }
    // Sequential small writes: the size grows by whole windows.
    {
        fFile f(t.Rel("seq.bin").c_str(), 6);
        std::vector<uint8_t> piece(1000, 's');
        for (int i = 0; i < 70; ++i) ASSERT_EQ(f.Write(piece.data(), piece.size()), 1000);
        EXPECT_EQ(f.GetSize(), 65000u);  // 65 pieces went out when the 66th did not fit
    }
    EXPECT_EQ(std::filesystem::file_size(t.Posix("seq.bin")), 70000u);
}

TEST_F(FileTest, FailedOpen) {
    for (const char* path : {"", "\\..\\nowhere"}) {
        fFile f(path, 1);
        EXPECT_FALSE(f.IsOpen());
        EXPECT_FALSE(f.IsOk());
        uint8_t b[4];
        EXPECT_EQ(f.Read(b, 4), -1);
        EXPECT_EQ(f.Write(b, 4), -1);
        EXPECT_EQ(f.Seek(0, 0), -1);
        EXPECT_FALSE(f.Close());
    }
    fFile missing(t.Rel("missing.bin").c_str(), 1);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.IsOk());
    uint8_t b[4];
    EXPECT_EQ(missing.Read(b, 4), -1);
    EXPECT_FALSE(missing.Close());
}

TEST_F(FileTest, ReadWriteSwitching) {
    fFile f(t.Rel("rw.bin").c_str(), 7);
    ASSERT_TRUE(f.IsOk());
    std::vector<uint8_t> a = Pattern(100000, 4);
    ASSERT_EQ(f.Write(a.data(), 100), 100);
    ASSERT_EQ(f.Seek(50, 0), 50);  // held bytes go out before reading
    uint8_t buf[64];
    ASSERT_EQ(f.Read(buf, 10), 10);
    EXPECT_EQ(0, memcmp(buf, &a[50], 10));
    ASSERT_EQ(f.Write("XY", 2), 2);  // at 60
    ASSERT_EQ(f.Seek(58, 0), 58);
    ASSERT_EQ(f.Read(buf, 6), 6);
    EXPECT_EQ(buf[2], 'X');
    EXPECT_EQ(buf[3], 'Y');
    EXPECT_EQ(buf[4], a[62]);
    // A read too large for the window sees bytes still held for writing.
    ASSERT_EQ(f.Seek(0, 2), 100);
    ASSERT_EQ(f.Write(&a[100], 50), 50);
    ASSERT_EQ(f.Seek(0, 0), 0);
    std::vector<uint8_t> back(70000);
    EXPECT_EQ(f.Read(back.data(), back.size()), 150);
    EXPECT_EQ(back[149], a[149]);
    // A large direct write replaces bytes that the read window holds.
    ASSERT_EQ(f.Seek(0, 0), 0);
    ASSERT_EQ(f.Read(buf, 4), 4);
    ASSERT_EQ(f.Seek(0, 0), 0);
    ASSERT_EQ(f.Write(a.data() + 1000, 70000), 70000);
    ASSERT_EQ(f.Seek(0, 0), 0);
    ASSERT_EQ(f.Read(buf, 4), 4);
    EXPECT_EQ(0, memcmp(buf, &a[1000], 4));
    EXPECT_TRUE(f.Close());
}

TEST_F(FileTest, SeekToEndCountsHeldBytes) {
    // Appending after a seek to the end must not land on bytes still held
    // in the write window, with or without read access.
    for (uint32_t flags : {6u, 7u}) {
        {
            fFile f(t.Rel("end.bin").c_str(), flags);
            ASSERT_EQ(f.Write("abc", 3), 3);
            EXPECT_EQ(f.Seek(0, 2), 3) << "flags " << flags;
            ASSERT_EQ(f.Write("XYZ", 3), 3);
            EXPECT_EQ(f.Seek((uint64_t)-1, 2), 5) << "flags " << flags;
            EXPECT_TRUE(f.Close());
        }
        EXPECT_EQ(testsupport::ReadFileText(t.Posix("end.bin")), "abcXYZ") << "flags " << flags;
    }
}

TEST_F(FileTest, MixedCaseFoldersThroughLowerCasePath) {
    std::filesystem::create_directories(t.Posix("Data/Overlays"));
    WriteBytes(t.Posix("Data/Overlays/Level01.OVL"), Pattern(5000, 5));
    // Every component lower-cased, the scratch folder's own name included.
    std::string lower = t.name + "\\data\\overlays\\level01.ovl";
    for (char& c : lower) c = (char)tolower(c);
    fFile f(lower.c_str(), 1);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.GetSize(), 5000u);
    std::vector<uint8_t> buf(5000);
    EXPECT_EQ(f.Read(buf.data(), buf.size()), 5000);
    EXPECT_EQ(buf, Pattern(5000, 5));
    EXPECT_TRUE(fFileSystem::Get()->FileExists((t.name + "/DATA/overlays/LEVEL01.ovl").c_str()));
}

// ---- failures ---------------------------------------------------------------

TEST_F(FileTest, FailedFlushAndCloseAreReported) {
    FaultyDevice* d = MountFaulty();
    {
        fFile f(t.Kit("a.bin").c_str(), 6);
        ASSERT_TRUE(f.IsOk());
        d->writesLeft = 0;
        EXPECT_EQ(f.Write("data", 4), 4);  // held in the window
        EXPECT_TRUE(f.IsOk());
        EXPECT_FALSE(f.Close());  // the write-out failed
        EXPECT_FALSE(f.IsOk());
        EXPECT_FALSE(f.IsOpen());
    }
    d->writesLeft = -1;
    {
        // A write-out forced by a write that starts a new window.
        fFile f(t.Kit("b.bin").c_str(), 6);
        std::vector<uint8_t> piece(40000, 1);
        EXPECT_EQ(f.Write(piece.data(), piece.size()), 40000);
        d->writesLeft = 0;
        d->shortWrite = true;  // only part of the window gets out
        EXPECT_EQ(f.Write(piece.data(), piece.size()), -1);
        EXPECT_FALSE(f.IsOk());
        EXPECT_EQ(f.Write(piece.data(), 10), -1);  // sticky
        EXPECT_FALSE(f.Close());
    }
    d->writesLeft = -1;
    d->shortWrite = false;
    {
        // A write-out forced by reading.
        fFile f(t.Kit("c.bin").c_str(), 7);
        EXPECT_EQ(f.Write("abc", 3), 3);
        d->writesLeft = 0;
        uint8_t b[3];
        EXPECT_EQ(f.Seek(0, 0), -1);
        EXPECT_FALSE(f.IsOk());
        EXPECT_EQ(f.Read(b, 3), 0);  // the file stayed empty
        EXPECT_FALSE(f.Close());
    }
    d->writesLeft = -1;
    {
        // Direct writes: a short one clears ok.
        fFile f(t.Kit("d.bin").c_str(), 6);
        std::vector<uint8_t> big(100000, 2);
        d->writesLeft = 0;
        d->shortWrite = true;
        EXPECT_EQ(f.Write(big.data(), big.size()), 1);
        EXPECT_FALSE(f.IsOk());
        EXPECT_FALSE(f.Close());
    }
    d->writesLeft = -1;
    d->shortWrite = false;
    {
        // The device's close reports an error after everything was written.
        fFile f(t.Kit("e.bin").c_str(), 6);
        EXPECT_EQ(f.Write("xyz", 3), 3);
        d->failClose = true;
        EXPECT_FALSE(f.Close());
        EXPECT_FALSE(f.IsOk());
        EXPECT_FALSE(f.IsOpen());
        d->failClose = false;
    }
    EXPECT_EQ(std::filesystem::file_size(t.Posix("e.bin")), 3u);
}

TEST_F(FileTest, WriteErrorOfTheSystemIsReported) {
    // /dev/full refuses every write with "no space left".
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    fFile f("/dev/full", 2);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Write("save data", 9), 9);
    EXPECT_FALSE(f.Close());
    EXPECT_FALSE(f.IsOk());
    fFile g("C:\\dev\\full", 2);  // the same through a drive root
    ASSERT_TRUE(g.IsOpen());
    std::vector<uint8_t> big(100000, 3);
    EXPECT_EQ(g.Write(big.data(), big.size()), -1);
    EXPECT_FALSE(g.IsOk());
}

TEST_F(FileTest, FailedReadsDeliverNoZeros) {
    const std::vector<uint8_t> data = Pattern(200000, 6);
    WriteBytes(t.Posix("r.bin"), data);
    FaultyDevice* d = MountFaulty();
    std::vector<uint8_t> buf(70000, 0xEE);
    {
        fFile f(t.Kit("r.bin").c_str(), 1);
        ASSERT_TRUE(f.IsOk());
        ASSERT_EQ(f.Read(buf.data(), 100), 100);  // fills the first window
        d->readsLeft = 0;
        // The rest of the first window is delivered; the next window fails.
        EXPECT_EQ(f.Read(buf.data(), 65536), 65436);
        EXPECT_EQ(0, memcmp(buf.data(), &data[100], 65436));
        EXPECT_FALSE(f.IsOk());
        EXPECT_EQ(f.GetPosition64(), 65536u);
        EXPECT_EQ(f.Read(buf.data(), 10), -1);  // nothing to deliver
        EXPECT_EQ(f.GetPosition64(), 65536u);
        // Once the device works again the window is read for real.
        d->readsLeft = -1;
        ASSERT_EQ(f.Read(buf.data(), 10), 10);
        EXPECT_EQ(0, memcmp(buf.data(), &data[65536], 10));
    }
    {
        fFile f(t.Kit("r.bin").c_str(), 1);
        d->readsLeft = 0;
        EXPECT_EQ(f.Read(buf.data(), 70000), -1);  // direct read
        EXPECT_FALSE(f.IsOk());
        EXPECT_EQ(f.GetPosition64(), 0u);
        EXPECT_EQ(f.Read(buf.data(), 70000), -1);  // ok stays clear
    }
    {
        fFile f(t.Kit("r.bin").c_str(), 1);
        d->readsLeft = 0;
        EXPECT_EQ(f.Seek(131072, 0), 131072);
        EXPECT_EQ(f.Read(buf.data(), 4), -1);
        d->readsLeft = -1;
    }
}
