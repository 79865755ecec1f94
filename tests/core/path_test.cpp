// Path text functions and the file system's path resolution, device lookup
// and enumeration.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/file/fPath.h"
#include "core/file/fPosixFileDevice.h"
#include "core/support/TempDir.h"

namespace {

// Converts an fString to std::string through CStr, so EXPECT_EQ compares text rather than pointers
// and prints the text on failure.
std::string S(const fString& s) { return s.CStr(); }

using testsupport::KitPath;
using testsupport::TempDir;

// The suite runs Init once before its first test and Release after its last, so every test shares
// one fFileSystem; devices added by one test are not removed by it and stay visible to later
// tests.
class FileSystemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    fFileSystem* fs() { return fFileSystem::Get(); }
};

}  // namespace

// Each row gives the input, the lenient result and the strict result; empty means failure. Lenient
// keeps ".." that climbs above a relative start: in "a\\..\\..\\x", "a" cancels the first "..",
// the second survives, giving "..\\x", while strict returns empty. Climbing above a drive, share
// or POSIX root empties both. Separators become backslashes and a trailing one is dropped except
// on a bare root; "//x/y" is not taken as a share root.
TEST(PathTest, CanonicaliseTable) {
    struct Row {
        const char* in;
        const char* lenient;
        const char* strict;
    };
    const Row rows[] = {
        {"C:\\a\\.\\b\\..\\c\\", "C:\\a\\c", "C:\\a\\c"},
        {"a\\..\\..\\x", "..\\x", ""},
        {"..\\..\\x", "..\\..\\x", ""},
        {"..", "..", ""},
        {"C:\\..", "", ""},
        {"C:\\", "C:\\", "C:\\"},
        {"C:/dir/", "C:\\dir", "C:\\dir"},
        {"a\\..", "", ""},
        {"a\\..\\b", "b", "b"},
        {".", "", ""},
        {"", "", ""},
        {"a/b\\c//d\\", "a\\b\\c\\d", "a\\b\\c\\d"},
        {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y", "\\\\server\\share\\y"},
        {"\\\\server\\share\\..", "", ""},
        {"//x/y", "//x\\y", "//x\\y"},
        // The same rows with the POSIX root.
        {"/a/./b/../c/", "\\a\\c", "\\a\\c"},
        {"\\a\\.\\b\\..\\c\\", "\\a\\c", "\\a\\c"},
        {"/..", "", ""},
        {"/a/../..", "", ""},
        {"/", "\\", "\\"},
        {"\\", "\\", "\\"},
        {"/home/user/", "\\home\\user", "\\home\\user"},
        {"/a/b/../../c", "\\c", "\\c"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(S(fPath::Canonicalise(fString(r.in))), r.lenient) << r.in;
        EXPECT_EQ(S(fPath::CanonicaliseStrict(fString(r.in))), r.strict) << r.in;
        // The buffer form must return the same text and its length; 64 bytes holds every row plus
        // the terminator.
        char buf[64];
        EXPECT_EQ(fPath::Canonicalise(r.in, buf, sizeof buf), strlen(r.lenient));
        EXPECT_STREQ(buf, r.lenient);
    }
}

// Root length counts the separator after a drive or share: "C:\\x" gives 3 and "\\\\srv\\sh\\d"
// gives 9, that is eight characters for "\\\\srv\\sh" plus one. A drive name may be longer than
// one letter ("ab:\\c" gives 4), but a drive without a separator ("C:x") is relative.
TEST(PathTest, RootsAndAbsolute) {
    struct Row {
        const char* path;
        bool absolute;
        uint32_t rootLength;
    };
    const Row rows[] = {
        {"\\x", true, 1},        {"/x", true, 1},      {"C:\\x", true, 3}, {"c:/", true, 3},
        {"x", false, 0},         {"C:x", false, 0},    {"", false, 0},     {"\\\\srv\\sh\\d", true, 9},
        {"a:b\\c", false, 0},    {"ab:\\c", true, 4},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(fPath::IsAbsolute(r.path), r.absolute) << r.path;
        EXPECT_EQ(fPath::GetRootLength(r.path), r.rootLength) << r.path;
    }
    // The out value starts at 99 so the test can see that it was written. SplitUncRoot stops
    // before the separator after the share: "\\\\server\\share" is 14 characters. Forward slashes
    // are not read as a UNC start, and a separator-rooted path splits with an empty drive part.
    uint32_t n = 99;
    EXPECT_TRUE(fPath::SplitUncRoot("\\\\server\\share\\dir", &n));
    EXPECT_EQ(n, 14u);
    EXPECT_FALSE(fPath::SplitUncRoot("//server/share", &n));
    EXPECT_TRUE(fPath::SplitDriveRoot("\\dir", &n));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(fPath::SplitDriveRoot("C:", &n));
}

// Plain joins with one separator and keeps the text as it is. Strict canonicalises the result and
// does not double a trailing separator on the base. An absolute second argument replaces the base.
TEST(PathTest, CombineOptions) {
    EXPECT_EQ(S(fPath::Combine("C:\\base", "a\\..\\b\\", fPath::kCombinePlain)), "C:\\base\\a\\..\\b\\");
    EXPECT_EQ(S(fPath::Combine("C:\\base\\", "a\\..\\b\\", fPath::kCombineStrict)), "C:\\base\\b");
    EXPECT_EQ(S(fPath::Combine("", "x", fPath::kCombinePlain)), "x");
    EXPECT_EQ(S(fPath::Combine("C:\\base", "D:\\abs\\.", fPath::kCombineStrict)), "D:\\abs");
    EXPECT_EQ(S(fPath::Combine("base", "..\\..\\x", fPath::kCombineStrict)), "");
    EXPECT_EQ(S(fPath::Combine("base", "..\\..\\x", fPath::kCombineLenient)), "..\\x");
    // Buffer form: a result that does not fit leaves the buffer empty.
    char small[8];
    // "C:\\base\\file" is 12 characters and needs 13 bytes with its terminator. An 8-byte buffer
    // therefore gets 0 and an empty string rather than a cut-off path.
    EXPECT_EQ(fPath::Combine("C:\\base", "file", small, sizeof small, 0), 0u);
    EXPECT_STREQ(small, "");
    char big[32];
    EXPECT_EQ(fPath::Combine("C:\\base", "file", big, sizeof big, 0), 12u);
    EXPECT_STREQ(big, "C:\\base\\file");
}

// A path of exactly kMaxPathLength characters is kept. Two more characters push it over the limit,
// and then both Canonicalise and Combine return empty.
TEST(PathTest, LongPaths) {
    std::string longest = "\\" + std::string(fPath::kMaxPathLength - 1, 'a');
    EXPECT_EQ(fPath::Canonicalise(fString(longest.c_str())).Length(), fPath::kMaxPathLength);
    std::string tooLong = longest + "\\b";
    EXPECT_TRUE(fPath::Canonicalise(fString(tooLong.c_str())).IsEmpty());
    EXPECT_TRUE(fPath::Combine(fString(longest.c_str()), fString("x"), 0).IsEmpty());

    // Wide forms: short paths only widened; long absolute ones get the prefix.
    fWString shortWide = fPath::ToLongPath("C:\\a");
    // A short path is only widened, so the length stays at 4.
    EXPECT_EQ(shortWide.Length(), 4u);
    // A path longer than the limit gets a four-character prefix, beginning with a backslash and
    // with '?' at index 2, and the original text starts at index 4.
    std::string longAbs = "C:\\" + std::string(fPath::kMaxPathLength, 'x');
    fWString w = fPath::ToLongPath(longAbs.c_str());
    ASSERT_EQ(w.Length(), longAbs.size() + 4);
    EXPECT_EQ(w[0], u'\\');
    EXPECT_EQ(w[2], u'?');
    EXPECT_EQ(w[4], u'C');
}

// The file name is the text after the last separator of either kind, and a trailing separator
// gives an empty name. The extension runs from the last dot within the file name only, and a
// leading dot counts as one.
TEST(PathTest, NameParts) {
    EXPECT_EQ(S(fPath::GetFileName("a\\b/c.txt")), "c.txt");
    EXPECT_EQ(S(fPath::GetFileName("plain")), "plain");
    EXPECT_EQ(S(fPath::GetFileName("dir\\")), "");
    EXPECT_EQ(S(fPath::GetExtension("dir.d\\file")), "");
    EXPECT_EQ(S(fPath::GetExtension("file.tar.gz")), ".gz");
    EXPECT_EQ(S(fPath::GetExtension("x\\.hidden")), ".hidden");

    fString dir, name;
    // Without a separator the directory part is empty and the whole input is the name; empty input
    // returns false.
    EXPECT_TRUE(fPath::SplitDirectory("a\\b\\c", dir, name));
    EXPECT_EQ(S(dir), "a\\b");
    EXPECT_EQ(S(name), "c");
    EXPECT_TRUE(fPath::SplitDirectory("solo", dir, name));
    EXPECT_EQ(S(dir), "");
    EXPECT_EQ(S(name), "solo");
    EXPECT_FALSE(fPath::SplitDirectory("", dir, name));

    fString drive, rest;
    // SplitDrive fails on share paths and relative paths. A separator-rooted path succeeds with an
    // empty drive.
    EXPECT_TRUE(fPath::SplitDrive("C:\\x\\y", drive, rest));
    EXPECT_EQ(S(drive), "C:");
    EXPECT_EQ(S(rest), "\\x\\y");
    EXPECT_TRUE(fPath::SplitDrive("\\x", drive, rest));
    EXPECT_EQ(S(drive), "");
    EXPECT_EQ(S(rest), "\\x");
    EXPECT_FALSE(fPath::SplitDrive("\\\\srv\\share", drive, rest));
    EXPECT_FALSE(fPath::SplitDrive("relative\\x", drive, rest));

    char buf[64];
    // The doubled separator before "c" is dropped along with the name, so the result is "a\\b".
    fPath::GetDirectory("a\\b\\\\c", buf, sizeof buf);
    EXPECT_STREQ(buf, "a\\b");
    fPath::GetDirectory("name", buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

// The match ignores case and treats both separators alike, copies its text from the first
// argument, and ends only at a component boundary. "xy" against "x" therefore keeps "C:\\games\\",
// and "abc" against "abd" shares nothing.
TEST(PathTest, CommonPrefix) {
    struct Row {
        const char* a;
        const char* b;
        const char* common;
    };
    const Row rows[] = {
        {"C:\\Games\\X\\data", "c:/games/x", "C:\\Games\\X"},
        {"C:\\games\\xy", "C:\\games\\x", "C:\\games\\"},
        {"C:\\a", "C:\\", "C:\\"},
        {"\\home\\u", "\\", "\\"},
        {"abc", "abd", ""},
        {"same", "same", "same"},
    };
    for (const Row& r : rows) {
        char buf[64];
        uint32_t n = fPath::CommonPrefix(r.a, r.b, buf, sizeof buf);
        EXPECT_EQ(n, strlen(r.common)) << r.a << " | " << r.b;
        EXPECT_STREQ(buf, r.common) << r.a << " | " << r.b;
    }
}

// Matching ignores case and treats both separators alike; '*' matches any run, including an empty
// one. '?' matches only itself, "*.*" needs a dot, and a trailing separator in the name is not
// ignored.
TEST(PathTest, MatchWildcard) {
    struct Row {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Row rows[] = {
        {"*.OVL", "a.ovl", true},      {"a*", "", false},           {"*", "", true},
        {"*.ovl", "a.ovs", false},     {"a*b*c", "aXXbYYc", true},  {"a*b", "ab/", false},
        {"dir\\*", "DIR/x", true},     {"*.*", "noext", false},     {"", "", true},
        {"abc", "ab", false},          {"**x", "x", true},          {"?", "?", true},
        {"?", "a", false},
    };
    for (const Row& r : rows) EXPECT_EQ(fPath::MatchWildcard(r.pattern, r.name), r.match) << r.pattern << " ~ " << r.name;
    // Many stars against a long near-miss must not take exponential time.
    std::string name(4000, 'a');
    // The pattern fails at the final 'b' after every placement of the stars, which naive
    // backtracking would retry exponentially.
    EXPECT_FALSE(fPath::MatchWildcard("*a*a*a*a*a*a*a*a*b", name.c_str()));
}

// The base directory is the start-up directory in the file system's separator form. "\\" is served
// by the root device.
TEST_F(FileSystemTest, StartupDevices) {
    ASSERT_NE(fs(), nullptr);
    std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(S(fs()->GetBaseDirectory()), KitPath(cwd));
    ASSERT_NE(fs()->GetDefaultDevice(), nullptr);
    EXPECT_EQ(fs()->FindDevice("\\"), fs()->FindDevice("\\etc"));
    EXPECT_NE(fs()->FindDevice("\\"), nullptr);
    // The start-up directory's device is the longest root for its paths.
    std::string inside = KitPath(cwd) + "\\data\\x.ovl";
    EXPECT_EQ(fs()->FindDevice(inside.c_str()), fs()->GetDefaultDevice());
    // A sibling whose name only starts like the start-up directory is not under it.
    std::string sibling = KitPath(cwd) + "x\\file";
    // A device matches only at a component boundary, so "<cwd>x\\file" falls back to the root
    // device.
    EXPECT_EQ(fs()->FindDevice(sibling.c_str()), fs()->FindDevice("\\"));
    // Initialising twice keeps the one object.
    fFileSystem* before = fs();
    // A second Init succeeds and keeps the same object, and one Release after it leaves that
    // object in place for the suite's teardown.
    EXPECT_TRUE(fFileSystem::Init());
    EXPECT_EQ(fs(), before);
    fFileSystem::Release();
    EXPECT_EQ(fs(), before);
}

// ResolvePath rewrites a relative path in place to an absolute one under the base directory and
// returns the device that serves it.
TEST_F(FileSystemTest, ResolvePaths) {
    std::string base = KitPath(std::filesystem::current_path().string());
    fString p("data\\x.ovl");
    EXPECT_EQ(fs()->ResolvePath(p), fs()->GetDefaultDevice());
    EXPECT_EQ(S(p), base + "\\data\\x.ovl");
    // Mixed separators and trailing separators give the same path.
    EXPECT_EQ(S(fs()->GetResolvedPath("data/x.ovl")), base + "\\data\\x.ovl");
    EXPECT_EQ(S(fs()->GetResolvedPath("data\\sub/.\\..//")), base + "\\data");
    // A drive root in data stands for the POSIX root.
    EXPECT_EQ(S(fs()->GetResolvedPath("C:\\etc\\hosts")), "\\etc\\hosts");
    // Any drive letter, not only C:, maps to the POSIX root.
    EXPECT_EQ(fs()->FindDeviceFor("D:/etc"), fs()->FindDevice("\\"));
    // Climbing above the root: no device, path unchanged.
    fString bad("\\..\\x");
    // On failure the argument is left as it was and no device is returned.
    EXPECT_EQ(fs()->ResolvePath(bad), nullptr);
    EXPECT_EQ(S(bad), "\\..\\x");
    EXPECT_TRUE(fs()->GetResolvedPath("\\..").IsEmpty());
}

TEST_F(FileSystemTest, DevicePathOfOtherRoot) {
    fFileDevice* start = fs()->GetDefaultDevice();
    fString out("stale");
    // A path outside this device's root empties the output instead of leaving "stale" in it.
    start->GetDevicePath(out, fString("\\definitely\\elsewhere"));
    EXPECT_TRUE(out.IsEmpty());
    fString root = start->GetRoot();
    // A path under the root comes back canonicalised: "." and the trailing separator are gone.
    start->GetDevicePath(out, fString::ConcatCString(root, "\\a\\.\\b\\"));
    EXPECT_EQ(S(out), S(root) + "\\a\\b");
}

// The temporary directory's name is used with both separator kinds, which must reach the same
// place on disk.
TEST_F(FileSystemTest, CreateDirectoryTreeAndDelete) {
    TempDir t;
    ASSERT_FALSE(t.name.empty());
    fString leaf((t.name + "\\a\\b\\c").c_str());
    // Every missing level from the temporary directory down to "c" is created, and a second call
    // on an existing tree still succeeds.
    EXPECT_TRUE(fs()->CreateDirectoryTree(leaf));
    EXPECT_TRUE(fs()->IsDirectory(leaf));
    EXPECT_TRUE(fs()->CreateDirectoryTree(leaf));  // existing: still a directory
    // Below a file it cannot be made.
    FILE* f = fopen((t.name + "/file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_FALSE(fs()->CreateDirectoryTree((t.name + "\\file\\sub").c_str()));
    EXPECT_FALSE(fs()->CreateDirectoryTree(""));

    fString a((t.name + "/a").c_str());
    // A directory that still has entries is not deleted. A missing path counts as deleted, so a
    // second Delete also succeeds.
    EXPECT_FALSE(fs()->Delete(a));  // not empty
    EXPECT_TRUE(fs()->Delete((t.name + "/a/b/c").c_str()));
    EXPECT_TRUE(fs()->Delete((t.name + "/a/b/c").c_str()));  // missing counts as deleted
    EXPECT_FALSE(fs()->FileExists((t.name + "/a/b/c").c_str()));
    EXPECT_TRUE(fs()->FileExists((t.name + "/file").c_str()));
    EXPECT_FALSE(fs()->IsDirectory((t.name + "/file").c_str()));
    EXPECT_FALSE(fs()->FileExists(""));
}

namespace {
// A multiset is used so a name listed twice shows up in the count. When FindFirst returns null
// there is nothing to close. The loop stops on any FindNext result other than kFindEntry, and
// FindClose is expected to report kFindEntry.
std::multiset<std::string> ListAll(fFileSystem* fs, const fString& dir, std::set<std::string>* dirs = nullptr) {
    std::multiset<std::string> names;
    fFileSystemFind* f = fs->FindFirst(dir);
    if (!f) return names;
    do {
        names.insert(f->name.CStr());
        if (dirs && f->type == kFileTypeDirectory) dirs->insert(f->name.CStr());
    } while (fs->FindNext(f) == kFindEntry);
    EXPECT_EQ(fs->FindClose(f), kFindEntry);
    return names;
}
}  // namespace

TEST_F(FileSystemTest, MountPointsListedOnce) {
    // The parent of the start-up directory lists it once, as a directory.
    std::filesystem::path cwd = std::filesystem::current_path();
    std::set<std::string> dirs;
    // The start-up directory is both on disk and a device root, but it must appear only once in
    // its parent's listing.
    auto names = ListAll(fs(), KitPath(cwd.parent_path().string()).c_str(), &dirs);
    std::string self = cwd.filename().string();
    EXPECT_EQ(names.count(self), 1u);
    EXPECT_EQ(dirs.count(self), 1u);

    // A device rooted in a folder of our own: listed once in its parent,
    // and also when the parent's own entries end before it.
    TempDir t;
    ASSERT_TRUE(std::filesystem::create_directory(t.name + "/mnt"));
    ASSERT_TRUE(std::filesystem::create_directory(t.name + "/plain"));
    std::string mountRoot = KitPath(t.Abs()) + "\\mnt";
    fFileDevice* dev = new fPosixFileDevice(fString(mountRoot.c_str()));
    ASSERT_TRUE(fs()->AddDevice(dev));
    EXPECT_EQ(fs()->FindDevice((mountRoot + "\\f").c_str()), dev);
    fFileDevice* dup = new fPosixFileDevice(fString((mountRoot + "\\").c_str()));
    // A root that differs only by a trailing separator is the same root and is refused; the caller
    // still holds the refused device and deletes it.
    EXPECT_FALSE(fs()->AddDevice(dup));  // same root after canonicalisation
    delete dup;

    dirs.clear();
    names = ListAll(fs(), t.name.c_str(), &dirs);
    // "mnt" exists both on disk and as a device root, yet it appears once and is flagged as a
    // directory.
    EXPECT_EQ(names, (std::multiset<std::string>{".", "..", "mnt", "plain"}));
    EXPECT_EQ(dirs.count("mnt"), 1u);
    // Once the folder on disk is gone, the mount point is still listed.
    std::filesystem::remove(t.name + "/mnt");
    // With the folder removed from disk, "mnt" is still listed from the device table.
    names = ListAll(fs(), t.name.c_str());
    EXPECT_EQ(names, (std::multiset<std::string>{".", "..", "mnt", "plain"}));
    // A missing directory yields no find handle at all.
    EXPECT_EQ(fs()->FindFirst((t.name + "\\missing").c_str()), nullptr);
}

// Only relative paths get the base prefixed; a drive root is kept here, unlike in GetResolvedPath.
TEST_F(FileSystemTest, MakeAbsolute) {
    std::string base = KitPath(std::filesystem::current_path().string());
    EXPECT_EQ(S(fPath::MakeAbsolute("a\\b")), base + "\\a\\b");
    EXPECT_EQ(S(fPath::MakeAbsolute("\\abs")), "\\abs");
    EXPECT_EQ(S(fPath::MakeAbsolute("C:\\abs")), "C:\\abs");
}

// Four reader threads resolve a relative path 2000 times each while the main thread adds 50
// devices under the temporary directory. Every lookup must still find a device while the table
// changes.
TEST_F(FileSystemTest, LookupsWhileDevicesAreAdded) {
    TempDir t;
    ASSERT_FALSE(t.name.empty());
    std::string root = KitPath(t.Abs());
    std::vector<std::thread> readers;
    std::atomic<bool> wrong{false};
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            for (int n = 0; n < 2000; ++n) {
                fString p("data\\x.ovl");
                if (!fs()->ResolvePath(p)) wrong = true;
            }
        });
    for (int i = 0; i < 50; ++i) {
        std::string r = root + "\\dev" + std::to_string(i);
        EXPECT_TRUE(fs()->AddDevice(new fPosixFileDevice(fString(r.c_str()))));
    }
    for (auto& th : readers) th.join();
    EXPECT_FALSE(wrong);
    // Each added root must serve its own paths; "dev7" and "dev8" resolve to different devices.
    EXPECT_NE(fs()->FindDevice((root + "\\dev7\\f").c_str()), fs()->FindDevice((root + "\\dev8\\f").c_str()));
}
