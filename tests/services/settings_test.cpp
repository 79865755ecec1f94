// SettingsFile and its stream: the reader's tolerance, the escapes, the
// sorted table and its growth, saving (only when changed, only non-empty
// values, replacing the file whole or not at all), the working folder, and
// the loader over mutated files.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/debug/fReport.h"
#include "core/file/fFile.h"
#include "core/file/fPosixFileDevice.h"
#include "core/support/SmallMemoryFs.h"
#include "services/support/NoNewFilesDevice.h"
#include "core/str/fTextUtil.h"
#include "services/settings/SettingsFile.h"
#include "services/settings/SettingsFileStream.h"
#include "services/settings/WorkingFolder.h"
#include "services/support/ServicesFixture.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class SettingsTest : public testsupport::ServicesTest {
protected:
    // The table of a file holding the bytes, in table order.
    Pairs Load(const std::string& bytes) {
        Write("s.txt", bytes);
        SettingsFile* file = SettingsFile::Open("s.txt");
        EXPECT_NE(file, nullptr);
        Pairs pairs;
        for (uint32_t i = 0; file && i < file->GetCount(); ++i)
            pairs.emplace_back(file->GetPair(i).key.CStr(), file->GetPair(i).value.CStr());
        delete file;
        return pairs;
    }
};

// A device over the test folder whose writes fail after a number of them.
class FailingWrites : public fPosixFileDevice {
public:
    using fPosixFileDevice::fPosixFileDevice;
    int writesLeft = 0;
    int64_t Write(fFileHandle h, uint32_t f, uint64_t o, uint64_t n, const void* b) override {
        if (writesLeft-- <= 0) return -1;
        return fPosixFileDevice::Write(h, f, o, n, b);
    }
};

TEST_F(SettingsTest, ReaderAcceptsWhatTheFormatAllows) {
    const struct {
        const char* bytes;
        Pairs pairs;
    } rows[] = {
        {"B: 2\r\na: 1\r\nc\r\n", {{"a", "1"}, {"B", "2"}}},
        {"k:v", {{"k", "v"}}},
        {"k:   v\r\n", {{"k", "v"}}},
        {"k:\t \v\fv w \r\n", {{"k", "v w "}}},  // white space skipped only before the value
        {"x: 1\n\n\r\ry: 2\rz: 3", {{"x", "1"}, {"y", "2"}, {"z", "3"}}},
        {"k : v\n", {{"k ", "v"}}},            // nothing trimmed from the key
        {":a: b\n::\n", {{":", ""}, {":a", "b"}}},  // a first-character colon is part of the key
        {":x\nnocolon\n\r\n", {}},
        {"", {}},
        {"k:", {{"k", ""}}},
    };
    for (const auto& row : rows) EXPECT_EQ(Load(row.bytes), row.pairs) << row.bytes;
}

TEST_F(SettingsTest, ReaderUndoesEscapesAndKeepsOtherSequences) {
    const struct {
        const char* line;
        const char* value;
    } rows[] = {
        {"k: \\i\\\\\\0xe9", "\t\\\xe9"},
        {"k: \\j\\m\\\x7f", "\n\r\x1f"},
        {"k: a\\x", "a\x18"},          // any byte 0x60..0x7F after a backslash
        {"k: \\A\\0xG1\\", "\\A\\0xG1\\"},  // unknown sequences and a final backslash stay
        {"k: \\0xe", "\\0xe"},          // second digit outside the line
        {"k: \\0xeZ!", "\xe0!"},         // second character no digit: adds nothing
        {"k: \\0xA1", "\\0xA1"},        // uppercase digits are not an escape
    };
    for (const auto& row : rows) EXPECT_EQ(Load(row.line), (Pairs{{"k", row.value}})) << row.line;
}

TEST_F(SettingsTest, GetTreatsEmptyAsAbsentAndIgnoresCase) {
    Write("s.txt", "InvertY: 2\r\nEmpty:\r\nNum:  -12abc\r\nF: 2.5x\r\n");
    SettingsFile* file = SettingsFile::Open("s.txt");
    ASSERT_NE(file, nullptr);
    fString value("keep");
    EXPECT_TRUE(file->Get("invertY", value));
    EXPECT_STREQ(value.CStr(), "2");
    EXPECT_FALSE(file->Get("Empty", value));
    EXPECT_FALSE(file->Get("Missing", value));
    EXPECT_STREQ(value.CStr(), "2");

    int32_t i = 99;
    uint32_t u = 99;
    float f = 9.0f;
    EXPECT_TRUE(file->GetInt("NUM", i));
    EXPECT_EQ(i, -12);
    EXPECT_FALSE(file->GetUInt("invert y", u));  // another key: out left alone
    EXPECT_EQ(u, 99u);
    EXPECT_TRUE(file->GetFloat("f", f));
    EXPECT_EQ(f, 2.5f);
    EXPECT_FALSE(file->GetInt("Empty", i));
    EXPECT_EQ(i, -12);
    delete file;
}

TEST_F(SettingsTest, SaveWritesEscapedSortedLinesAndReadsThemBack) {
    Write("s.txt", "zeta: 1\nEmpty:\n");
    SettingsFile* file = SettingsFile::Open("s.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->Set("Alpha", "\t\\\xe9"));
    EXPECT_TRUE(file->SetInt("mid", -7));
    EXPECT_TRUE(file->IsChanged());
    EXPECT_TRUE(file->Save());
    delete file;
    EXPECT_EQ(Read("s.txt"), "Alpha: \\i\\\\\\0xe9\r\nmid: -7\r\nzeta: 1\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Abs()), {}), 1);  // no temporary file left

    file = SettingsFile::Open("s.txt");
    fString value;
    ASSERT_TRUE(file->Get("alpha", value));
    EXPECT_STREQ(value.CStr(), "\t\\\xe9");
    EXPECT_FALSE(file->IsChanged());
    delete file;
}

TEST_F(SettingsTest, EveryByteRoundTrips) {
    std::string all = "a";
    for (int c = 1; c < 256; ++c) all += (char)c;
    SettingsFile* file = SettingsFile::Open("s.txt");
    ASSERT_TRUE(file->Set("k", all.c_str()));
    ASSERT_TRUE(file->Save());
    delete file;
    std::string bytes = Read("s.txt");
    EXPECT_EQ(bytes.find_first_of("\r\n"), bytes.size() - 2);  // one line
    EXPECT_EQ(Load(bytes), (Pairs{{"k", all}}));
}

TEST_F(SettingsTest, ValuesStartingWithABlankRoundTrip) {
    SettingsFile* file = SettingsFile::Open("s.txt");
    ASSERT_TRUE(file->Set("k", " "));
    ASSERT_TRUE(file->Set("lead", "  two"));
    ASSERT_TRUE(file->Save());
    delete file;
    EXPECT_EQ(Read("s.txt"), "k: \\0x20\r\nlead: \\0x20 two\r\n");
    EXPECT_EQ(Load(Read("s.txt")), (Pairs{{"k", " "}, {"lead", "  two"}}));
}

TEST_F(SettingsTest, UnchangedTableIsNotWritten) {
    Write("s.txt", "k:v\n");
    SettingsFile* file = SettingsFile::Open("s.txt");
    EXPECT_TRUE(file->Set("K", "v"));
    EXPECT_FALSE(file->IsChanged());
    EXPECT_TRUE(file->Save());
    EXPECT_EQ(Read("s.txt"), "k:v\n");
    EXPECT_TRUE(file->Set("k", "V"));  // values compare with case
    EXPECT_TRUE(file->IsChanged());
    delete file;
}

TEST_F(SettingsTest, ShorterSaveLeavesExactlyTheNewLines) {
    Write("s.txt", "alpha: 1111111111111111\r\nbeta: 2222222222222222\r\ngamma: 3333\r\n");
    SettingsFile* file = SettingsFile::Open("s.txt");
    file->Set("alpha", "1");
    file->Set("beta", "");  // an empty value is not written
    ASSERT_TRUE(file->Save());
    delete file;
    EXPECT_EQ(Read("s.txt"), "alpha: 1\r\ngamma: 3333\r\n");
}

TEST_F(SettingsTest, TableGrowsByItsRules) {
    auto lines = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "key" + std::to_string(1000 + i) + ": v\n";
        return s;
    };
    const struct {
        int lines;
        uint32_t capacity;
    } rows[] = {{0, 32}, {32, 32}, {33, 65}, {65, 65}, {66, 98}, {99, 147}, {2000, 2503}};
    for (const auto& row : rows) {
        Write("s.txt", lines(row.lines));
        SettingsFile* file = SettingsFile::Open("s.txt");
        EXPECT_EQ(file->GetCount(), (uint32_t)row.lines);
        EXPECT_EQ(file->GetCapacity(), row.capacity) << row.lines;
        delete file;
    }
    // Set grows a full table by 32; a missing file starts with none.
    Write("s.txt", lines(32));
    SettingsFile* file = SettingsFile::Open("s.txt");
    file->Set("a new key", "1");
    EXPECT_EQ(file->GetCapacity(), 64u);
    EXPECT_STREQ(file->GetPair(0).key.CStr(), "a new key");
    delete file;
    file = SettingsFile::Open("missing.txt");
    EXPECT_EQ(file->GetCapacity(), 0u);
    file->Set("k", "v");
    EXPECT_EQ(file->GetCapacity(), 32u);
    delete file;
}

TEST_F(SettingsTest, SetKeepsTheTableSorted) {
    SettingsFile* file = SettingsFile::Open("missing.txt");
    const char* keys[] = {"m", "B", "z", "a", "Y", "c", "b"};  // "b" is the key "B"
    for (const char* k : keys) file->Set(k, k);
    std::vector<std::string> order;
    for (uint32_t i = 0; i < file->GetCount(); ++i) order.push_back(file->GetPair(i).key.CStr());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "B", "c", "m", "Y", "z"}));
    fString value;
    EXPECT_TRUE(file->Get("b", value));
    EXPECT_STREQ(value.CStr(), "b");
    delete file;
}

TEST_F(SettingsTest, FailedSaveLeavesThePreviousFile) {
    const std::string before = "k: old\r\n";
    Write("s.txt", before);
    SettingsFile* file = SettingsFile::Open("s.txt");
    file->Set("k", "new");

    // Writing fails when the lines go out, on close.
    auto* device = new FailingWrites(fString(dir.Kit().c_str()));
    ASSERT_TRUE(fFileSystem::Get()->AddDevice(device));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file->Save());
    const std::string err = testing::internal::GetCapturedStderr();
    // The path with one kind of separator.
    EXPECT_NE(err.find(dir.Abs() + "/s.txt could not be written; the file is left as it was"), std::string::npos)
        << err;
    EXPECT_EQ(Read("s.txt"), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Abs()), {}), 1);  // no temporary file left

    // The flag stays set, so a later save tries again.
    device->writesLeft = 1000;
    EXPECT_TRUE(file->Save());
    EXPECT_EQ(Read("s.txt"), "k: new\r\n");
    delete file;
}

// A settings file is read up to SettingsFileStream::kMaxReadBytes: a longer
// one is not read at all, counts as unreadable and is never replaced. One of
// that size is read, but a save that would make it longer is refused with
// its reason: every later start would refuse the file.
TEST_F(SettingsTest, ReadsStopAtTheSizeBound) {
    const uint64_t bound = SettingsFileStream::kMaxReadBytes;
    const std::string line = "k: v\n";
    std::string exact;
    while (exact.size() + line.size() <= bound) exact += line;
    exact.resize(bound, '\n');
    const struct {
        const char* name;
        std::string bytes;
        bool tooLarge;
    } rows[] = {
        {"exactly the bound", exact, false},
        {"one byte more", exact + "x", true},
        {"2 GiB", "k: v\n", true},
    };
    for (const auto& row : rows) {
        Write("s.txt", row.bytes);
        const uint64_t size = row.bytes.size() < 16 ? 2ull << 30 : row.bytes.size();
        std::filesystem::resize_file(File("s.txt"), size);
        SettingsFile* file = SettingsFile::Open("s.txt");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->IsReadFailed(), row.tooLarge) << row.name;
        EXPECT_EQ(file->IsTooLarge(), row.tooLarge) << row.name;
        EXPECT_EQ(file->GetCount() == 0, row.tooLarge) << row.name;
        file->Set("new", "1");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(file->Save()) << row.name;
        const std::string err = testing::internal::GetCapturedStderr();
        delete file;
        EXPECT_EQ(std::filesystem::file_size(File("s.txt")), size) << row.name;
        if (!row.tooLarge) {
            EXPECT_NE(err.find("s.txt could not be written; the file is left as it was (it would be larger than 4 "
                               "MiB, more than the game reads back)"),
                      std::string::npos)
                << err;
            SettingsFile* again = SettingsFile::Open("s.txt");
            EXPECT_FALSE(again->IsReadFailed());
            delete again;
        }
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.Abs())) left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"s.txt"}) << row.name;  // no temporary
    }
}

// A save that lands exactly at the bound is written and read back whole;
// one byte more is refused with its reason.
TEST_F(SettingsTest, ASaveOfExactlyTheBoundIsWritten) {
    const uint64_t bound = SettingsFileStream::kMaxReadBytes;
    const std::string value(1000, 'v');
    const uint64_t line = 5 + 2 + value.size() + 2;  // "k0000: " value CR LF
    const uint32_t lines = (uint32_t)(bound / line);
    for (const uint64_t extra : {uint64_t(0), uint64_t(1)}) {
        SCOPED_TRACE(extra);
        std::filesystem::remove(File("s.txt"));
        SettingsFile* file = SettingsFile::Open("s.txt");
        for (uint32_t i = 0; i < lines; ++i) {
            char key[16];
            snprintf(key, sizeof key, "k%04u", i);
            const bool last = i + 1 == lines;
            file->Set(key, (value + std::string(last ? bound - lines * line + extra : 0, 'w')).c_str());
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(file->Save(), extra == 0);
        const std::string err = testing::internal::GetCapturedStderr();
        delete file;
        if (extra == 0) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(std::filesystem::file_size(File("s.txt")), bound);
            SettingsFile* again = SettingsFile::Open("s.txt");
            EXPECT_FALSE(again->IsReadFailed());
            EXPECT_EQ(again->GetCount(), lines);
            delete again;
        } else {
            EXPECT_NE(err.find("(it would be larger than 4 MiB, more than the game reads back)"), std::string::npos)
                << err;
            EXPECT_FALSE(std::filesystem::exists(File("s.txt")));
        }
    }
}

// A save on a full disk names its cause (a small memory file system;
// mounting it needs the right to, so elsewhere the test skips), and leaves
// the file as it was: whether the lines fail as they go out on close (a
// value within the stream's 64 KiB buffer) or at the write itself (a
// larger one), whose cause the close after it must not replace.
TEST_F(SettingsTest, ASaveOnAFullDiskSaysSo) {
    for (const size_t size : {size_t(16384), size_t(80000)}) {
        SCOPED_TRACE(size);
        const testsupport::SmallMemoryFs full(dir.Abs() + "/full");
        if (!full.mounted) GTEST_SKIP() << "no right to mount a memory file system";
        Write("full/s.txt", "k: old\r\n");
        SettingsFile* file = SettingsFile::Open("full/s.txt");
        file->Set("k", std::string(size, 'n').c_str());
        ASSERT_TRUE(full.Fill(0));
        FlushRepeatedReportLines();  // the second row's line repeats the first's
        testing::internal::CaptureStderr();
        EXPECT_FALSE(file->Save());
        const std::string err = testing::internal::GetCapturedStderr();
        delete file;
        EXPECT_NE(err.find("full/s.txt could not be written; the file is left as it was (No space left on device)"),
                  std::string::npos)
            << err;
        EXPECT_EQ(Read("full/s.txt"), "k: old\r\n");
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(full.at)) left.push_back(e.path().filename());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"filler", "s.txt"}));
    }
}

// A settings file that is a symbolic link (kept on another disk or in a
// synced folder) stays one: the file it points to gets the new lines, and
// the temporary lies beside that file, also when it is on another file
// system. A link to a file not yet made, in a folder that is there, is read
// as a missing file and the save makes the file; one into a folder that is
// missing is a file that cannot be read, and is never written.
TEST_F(SettingsTest, SaveThroughALinkReplacesItsTarget) {
    const std::string other = testsupport::OtherFileSystemFolder(dir.Abs());
    testsupport::TempDir elsewhere(other);
    const struct {
        const char* name;
        std::string folder;  // the target's
        bool there;          // the target is there before the save
    } rows[] = {
        {"a file beside", dir.Abs() + "/synced", true},
        {"a file not yet made", dir.Abs() + "/synced", false},
        {"another file system", elsewhere.Abs(), true},
        {"a file not yet made on another file system", elsewhere.Abs(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.folder == elsewhere.Abs() && other.empty()) continue;
        std::filesystem::create_directories(row.folder);
        const std::string target = row.folder + "/real.txt";
        std::filesystem::remove(target);
        std::filesystem::remove(File("s.txt"));
        if (row.there) testsupport::WriteFileText(target, "k: old\r\n");
        std::filesystem::create_symlink(target, File("s.txt"));
        testing::internal::CaptureStderr();
        SettingsFile* file = SettingsFile::Open("s.txt");
        EXPECT_FALSE(file->IsReadFailed());
        fString value;
        EXPECT_EQ(file->Get("k", value), row.there);
        if (row.there) {
            EXPECT_STREQ(value.CStr(), "old");
        }
        file->Set("k", "new");
        EXPECT_TRUE(file->Save());
        delete file;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(std::filesystem::is_symlink(File("s.txt")));
        EXPECT_EQ(testsupport::ReadFileText(target), "k: new\r\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(row.folder), {}), 1);
    }

    // The link's target folder is missing.
    std::filesystem::remove(File("s.txt"));
    std::filesystem::create_symlink("gone/real.txt", File("s.txt"));
    SettingsFile* file = SettingsFile::Open("s.txt");
    EXPECT_TRUE(file->IsReadFailed());
    delete file;
    EXPECT_FALSE(std::filesystem::exists(File("gone")));
    if (other.empty()) GTEST_SKIP() << "no other file system to put a link's target on (/dev/shm)";
}

// A save that cannot make its file is reported with the cause, as a failed
// write is; nothing is left behind.
TEST_F(SettingsTest, SaveIntoAFolderThatTakesNoFilesIsReported) {
    ASSERT_TRUE(fFileSystem::Get()->AddDevice(new NoNewFilesDevice(fString(dir.Kit().c_str()))));
    SettingsFile* file = SettingsFile::Open("s.txt");
    file->Set("k", "v");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file->Save());
    const std::string err = testing::internal::GetCapturedStderr();
    delete file;
    EXPECT_NE(err.find("s.txt could not be written; the file is left as it was (Read-only file system)"),
              std::string::npos)
        << err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Abs()), {}), 0);
}

// Temporary files of killed writers (nobody holds them, unchanged for a
// while) are removed, whatever process id they name. One a writer holds
// stays (its process id may run in another namespace or on another
// machine), as do one just made, a FIFO of that form (never waited on) and
// look-alikes.
TEST_F(SettingsTest, StrayTemporariesAreRemoved) {
    const std::string own = "s.txt." + std::to_string(getpid()) + "-5.tmp";
    const std::string held = "s.txt.150-0.tmp", fresh = "s.txt.4194398-13.tmp", fifo = "s.txt.4194398-14.tmp";
    const std::vector<std::string> gone = {"s.txt.4194399-0.tmp", "s.txt.4194398-12.tmp", own},
                                   kept = {held, fresh, fifo, "s.txt.x-1.tmp", "s.txt.4194399-1.tmpx",
                                           "t.txt.4194399-0.tmp"};
    const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    for (const std::string& name : gone) Write(name, "x");
    for (const std::string& name : kept)
        if (name != fifo) Write(name, "x");
    ASSERT_EQ(mkfifo(File(fifo).c_str(), 0600), 0);
    for (const std::string& name : gone) ASSERT_EQ(utimensat(AT_FDCWD, File(name).c_str(), old, 0), 0);
    for (const std::string& name : kept) {
        if (name == fresh) continue;
        ASSERT_EQ(utimensat(AT_FDCWD, File(name).c_str(), old, 0), 0);
    }
    const int writer = open(File(held).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    EXPECT_EQ(SettingsFileStream::RemoveStrayTemps("s.txt"), gone.size());
    for (const std::string& name : gone) EXPECT_FALSE(std::filesystem::exists(File(name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(File(name))) << name;
    close(writer);
    // Let go of, the writer's file goes with the next clean-up.
    EXPECT_EQ(SettingsFileStream::RemoveStrayTemps("s.txt"), 1u);
    EXPECT_FALSE(std::filesystem::exists(File(held)));
}

// A writing stream holds its temporary while it is open: another engine's
// clean-up leaves it, though it looks an hour old, as it would on a stalled
// disk. A close that does not replace the file (its writes failed) takes
// it away.
TEST_F(SettingsTest, AnOpenStreamKeepsItsTemporaryFromAnotherEnginesCleanUp) {
    Write("s.txt", "k: old\r\n");
    ASSERT_TRUE(fFileSystem::Get()->AddDevice(new FailingWrites(fString(dir.Kit().c_str()))));
    std::unique_ptr<SettingsFileStream> out(SettingsFileStream::OpenWrite("s.txt"));
    ASSERT_TRUE(out && out->IsOk());
    EXPECT_EQ(SettingsFile::WriteEntry(out.get(), fString("k"), fString("new")), kSettingsWriteOk);
    std::vector<std::string> temps;
    for (const auto& e : std::filesystem::directory_iterator(dir.Abs()))
        if (e.path().filename() != "s.txt") temps.push_back(e.path().filename());
    ASSERT_EQ(temps.size(), 1u);
    const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, File(temps[0]).c_str(), old, 0), 0);
    EXPECT_EQ(SettingsFileStream::RemoveStrayTemps("s.txt"), 0u);
    EXPECT_TRUE(std::filesystem::exists(File(temps[0])));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(out->Close());
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(File(temps[0])));
    EXPECT_EQ(Read("s.txt"), "k: old\r\n");
}

// For a settings file that is a symbolic link into another folder the
// clean-up clears the stray temporaries beside the link's target, where
// writes make theirs. One beside the link is no temporary of this file and
// stays.
TEST_F(SettingsTest, StrayTemporariesOfALinkAreClearedBesideItsTarget) {
    std::filesystem::create_directories(dir.Abs() + "/synced");
    const std::string target = dir.Abs() + "/synced/real.txt";
    testsupport::WriteFileText(target, "k: v\r\n");
    std::filesystem::create_symlink(target, File("s.txt"));
    const std::string besideTarget = target + ".4194399-0.tmp", besideLink = File("s.txt.4194399-0.tmp");
    const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    for (const std::string& stray : {besideTarget, besideLink}) {
        testsupport::WriteFileText(stray, "x");
        ASSERT_EQ(utimensat(AT_FDCWD, stray.c_str(), old, 0), 0);
    }
    EXPECT_EQ(SettingsFileStream::RemoveStrayTemps("s.txt"), 1u);
    EXPECT_FALSE(std::filesystem::exists(besideTarget));
    EXPECT_TRUE(std::filesystem::exists(besideLink));
    EXPECT_EQ(testsupport::ReadFileText(target), "k: v\r\n");
}

// A device over the test folder whose reads fail.
class FailingReads : public fPosixFileDevice {
public:
    using fPosixFileDevice::fPosixFileDevice;
    int64_t Read(fFileHandle, uint32_t, uint64_t, uint64_t, void*) override { return -1; }
};

// A device on which the file arrives just after the first open failed, as
// when another engine in the same folder saves it at that moment.
class FileArrivesAfterOpen : public fPosixFileDevice {
public:
    using fPosixFileDevice::fPosixFileDevice;
    std::function<void()> arrive;
    fFileHandle Open(const char* path, uint32_t* flags, uint64_t* baseOffset, void* decoders, void* file,
                     fFileDevice** deviceOut) override {
        fFileHandle h = fPosixFileDevice::Open(path, flags, baseOffset, decoders, file, deviceOut);
        if (arrive) std::exchange(arrive, nullptr)();
        return h;
    }
};

// A file that is there but cannot be read is no empty file: nothing of it is
// known, so a save must not replace it. A missing file is simply empty.
TEST_F(SettingsTest, UnreadableFileIsNeverReplaced) {
    SettingsFile* file = SettingsFile::Open("missing.txt");
    EXPECT_FALSE(file->IsReadFailed());
    delete file;

    std::filesystem::create_directory(File("dir.txt"));  // opens, but as no file
    file = SettingsFile::Open("dir.txt");
    EXPECT_TRUE(file->IsReadFailed());
    file->Set("k", "v");
    EXPECT_FALSE(file->Save());
    EXPECT_TRUE(std::filesystem::is_directory(File("dir.txt")));
    delete file;

    const std::string before = "k: old\r\nother: 1\r\n";
    Write("s.txt", before);
    auto* device = new FailingReads(fString(dir.Kit().c_str()));
    ASSERT_TRUE(fFileSystem::Get()->AddDevice(device));
    file = SettingsFile::Open("s.txt");
    EXPECT_TRUE(file->IsReadFailed());
    EXPECT_EQ(file->GetCount(), 0u);
    file->Set("k", "new");
    EXPECT_FALSE(file->Save());
    delete file;
    EXPECT_EQ(Read("s.txt"), before);
}

// A file missing at the open but there when its existence is checked was
// put in place by another writer: it is read, not taken for unreadable.
TEST_F(SettingsTest, FileThatArrivesDuringTheOpenIsRead) {
    auto* device = new FileArrivesAfterOpen(fString(dir.Kit().c_str()));
    ASSERT_TRUE(fFileSystem::Get()->AddDevice(device));
    device->arrive = [this] { Write("s.txt", "k: v\r\n"); };
    SettingsFile* file = SettingsFile::Open("s.txt");
    EXPECT_FALSE(file->IsReadFailed());
    ASSERT_EQ(file->GetCount(), 1u);
    EXPECT_STREQ(file->GetPair(0).value.CStr(), "v");
    delete file;
}

// Lines are kept up to 1 MiB; a longer one is skipped as it is read, and the
// lines after it still count.
TEST_F(SettingsTest, OverlongLineIsSkipped) {
    const std::string longValue((1u << 20) + 16, 'x');
    Write("s.txt", "a: 1\nlong: " + longValue + "\nz: 2\n");
    EXPECT_EQ(Load(Read("s.txt")), (Pairs{{"a", "1"}, {"z", "2"}}));
    const std::string kept((1u << 20) - 8, 'y');
    EXPECT_EQ(Load("k: " + kept + "\n"), (Pairs{{"k", kept}}));
}

// Writers on several threads save one file again and again: every read
// sees a whole file (never one half written by another writer), and the
// last complete write wins.
TEST_F(SettingsTest, ConcurrentWritersEachReplaceTheFileWhole) {
    std::string base;
    for (int i = 0; i < 40; ++i) base += "key" + std::to_string(i) + ": value number " + std::to_string(i) + "\r\n";
    Write("s.txt", base);
    std::atomic<int> torn{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t, &torn] {
            for (int round = 0; round < 40; ++round) {
                SettingsFile* file = SettingsFile::Open("s.txt");
                uint32_t keys = 0;
                for (uint32_t i = 0; i < file->GetCount(); ++i)
                    if (strncmp(file->GetPair(i).key.CStr(), "key", 3) == 0) ++keys;
                if (keys != 40 || file->IsReadFailed()) ++torn;
                file->SetInt(("writer" + std::to_string(t)).c_str(), round);
                file->Save();
                delete file;
            }
        });
    }
    for (std::thread& w : writers) w.join();
    EXPECT_EQ(torn.load(), 0);
    SettingsFile* file = SettingsFile::Open("s.txt");
    EXPECT_GE(file->GetCount(), 41u);
    delete file;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Abs()), {}), 1);  // no temporary file left
}

TEST_F(SettingsTest, LinesThroughTheStream) {
    SettingsFileStream* out = SettingsFileStream::OpenWrite("ctl.txt");
    ASSERT_TRUE(out->IsOk());
    EXPECT_EQ(SettingsFile::WriteEntry(out, fString("Jump"), fString("Space")), kSettingsWriteOk);
    EXPECT_EQ(SettingsFile::WriteEntry(out, fString(), fString("x")), kSettingsWriteNoKey);
    EXPECT_EQ(SettingsFile::WriteEntry(out, fString("Fire"), fString()), kSettingsWriteOk);
    EXPECT_EQ(Read("ctl.txt"), "");  // nothing in place before the stream is closed
    delete out;
    EXPECT_EQ(Read("ctl.txt"), "Jump: Space\r\nFire: \r\n");

    Write("ctl.txt", "Jump: Space\r\nno key here\r\nFire: \\j");
    SettingsFileStream* in = SettingsFileStream::OpenRead("ctl.txt");
    fString key, value;
    EXPECT_EQ(SettingsFile::ParseLine(in, key, value), kSettingsLinePair);
    EXPECT_STREQ(value.CStr(), "Space");
    EXPECT_EQ(SettingsFile::ParseLine(in, key, value), kSettingsLineNoKey);
    EXPECT_EQ(SettingsFile::ParseLine(in, key, value), kSettingsLinePair);
    EXPECT_STREQ(key.CStr(), "Fire");
    EXPECT_STREQ(value.CStr(), "\n");
    EXPECT_EQ(SettingsFile::ParseLine(in, key, value), kSettingsLineEnd);
    delete in;

    SettingsFileStream* missing = SettingsFileStream::OpenRead("missing.txt");
    EXPECT_FALSE(missing->IsOk());
    EXPECT_EQ(SettingsFile::ParseLine(missing, key, value), kSettingsLineEnd);
    EXPECT_EQ(SettingsFile::WriteEntry(missing, fString("k"), fString("v")), kSettingsWriteBadState);
    delete missing;
}

TEST_F(SettingsTest, LongStartupFolderIsKeptWhole) {
    std::string deep = dir.Abs();
    while (deep.size() < 700) deep += "/folder_with_a_rather_long_name";
    std::filesystem::create_directories(deep);
    AppPaths::Destroy();
    ASSERT_NE(AppPaths::Create(fString(deep.c_str())), nullptr);
    const std::string expected = deep + "\\";
    EXPECT_EQ(AppPaths::Get()->GetStartupFolder().CStr(), expected);
    EXPECT_EQ(AppPaths::Get()->GetWorkingFolder().CStr(), expected + "\\");
    EXPECT_STREQ(fString(WorkingFolder::MakePath("s.txt")).CStr(), (expected + "\\s.txt").c_str());

    SettingsFile* file = SettingsFile::Open("s.txt");
    file->Set("k", "v");
    EXPECT_TRUE(file->Save());
    delete file;
    EXPECT_EQ(testsupport::ReadFileText(deep + "/s.txt"), "k: v\r\n");
}

// Mutations of a valid file: the loader must neither crash nor break the
// table's order.
TEST_F(SettingsTest, MutatedFilesLoadSafely) {
    const std::string base =
        "InvertY: 1\r\nSFXVolume: 7\r\nGameUUID: 0123456789abcdef0123456789abcdef\r\n"
        "Text: a\\\\b\\i\\0xe9\\`c\r\nK:\r\n:odd\r\nno colon\nLast: 1";
    const char specials[] = {'\r', '\n', ':', '\\', '0', 'x', 'e', ' ', '\0', '`', '\x7f', '\xff'};
    // Ten thousand rewrites of one file: in memory when the system offers a
    // memory file system, since freeing disk blocks on every rewrite is slow.
    std::string folder = dir.Abs();
    char shm[] = "/dev/shm/services_settings_XXXXXX";
    const bool inMemory = mkdtemp(shm) != nullptr;
    if (inMemory) folder = shm;
    AppPaths::Destroy();
    ASSERT_NE(AppPaths::Create(fString(folder.c_str())), nullptr);
    const std::string path = folder + "/m.txt";
    std::mt19937 rng(20240611);
    for (int iteration = 0; iteration < 10000; ++iteration) {
        std::string bytes = base;
        const int edits = 1 + (int)(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            const size_t at = bytes.empty() ? 0 : rng() % bytes.size();
            const char c = rng() % 2 ? specials[rng() % sizeof(specials)] : (char)rng();
            switch (rng() % 5) {
            case 0:
                if (!bytes.empty()) bytes[at] = c;
                break;
            case 1: bytes.insert(bytes.begin() + (long)at, c); break;
            case 2: bytes.erase(at, rng() % 16); break;
            case 3: bytes.resize(at); break;
            default: bytes.insert(at, bytes.substr(rng() % (bytes.size() + 1), rng() % 64)); break;
            }
        }
        testsupport::WriteFileText(path, bytes);
        SettingsFile* file = SettingsFile::Open("m.txt");
        ASSERT_NE(file, nullptr);
        ASSERT_LE(file->GetCount(), file->GetCapacity());
        fString value;
        for (uint32_t i = 0; i < file->GetCount(); ++i) {
            if (i > 0) {
                ASSERT_LE(StrICmp(file->GetPair(i - 1).key.CStr(), file->GetPair(i).key.CStr()), 0);
            }
            file->Get(file->GetPair(i).key.CStr(), value);
        }
        delete file;
    }
    if (inMemory) std::filesystem::remove_all(shm);
}

}  // namespace
