// Path mapping of the POSIX file services: separators, drive roots and the
// case-insensitive fallback for names that do not exist as written.
#include "platform/fs/FileIdentity.h"
#include "platform/fs/PosixFs.h"
#include "platform/fs/ReplaceFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/fe_fs_test_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        ASSERT_EQ(mkdir((root + "/Data").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/Data/Levels").c_str(), 0755), 0);
        Touch(root + "/Data/Levels/Intro.LUA");
    }
    void TearDown() override {
        unlink((root + "/Data/Levels/Intro.LUA").c_str());
        unlink((root + "/Data/Levels/new.txt").c_str());
        rmdir((root + "/Data/Levels").c_str());
        rmdir((root + "/Data").c_str());
        rmdir(root.c_str());
    }
    static void Touch(const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    std::string root;
};

// A file that replaces another takes over its permission bits; a file with
// no write bit is not replaced, even for a user who may write anyway.
TEST(FsReplace, TheReplacedFileKeepsItsModeAndAReadOnlyOneStays) {
    char dir[] = "/tmp/fe_fs_replace_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string from = std::string(dir) + "/new", to = std::string(dir) + "/file";
    const struct {
        mode_t mode;
        bool replaced;
    } rows[] = {{0600, true}, {0640, true}, {0755, true}, {0200, true}, {0444, false}, {0400, false}};
    for (const auto& row : rows) {
        FILE* f = std::fopen(to.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("old", f);
        std::fclose(f);
        ASSERT_EQ(chmod(to.c_str(), row.mode), 0);
        f = std::fopen(from.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("new!", f);
        std::fclose(f);
        ASSERT_EQ(chmod(from.c_str(), 0644), 0);
        EXPECT_EQ(plat::IsReadOnlyFile(to.c_str()), !row.replaced) << std::oct << row.mode;
        errno = 0;
        EXPECT_EQ(plat::ReplaceFile(from.c_str(), to.c_str()), row.replaced) << std::oct << row.mode;
        if (!row.replaced) {
            EXPECT_EQ(errno, EACCES);
        }
        struct stat st;
        ASSERT_EQ(stat(to.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode) << std::oct << row.mode;
        EXPECT_EQ(st.st_size, row.replaced ? 4 : 3) << std::oct << row.mode;
        EXPECT_EQ(access(from.c_str(), F_OK) == 0, !row.replaced);
        unlink(from.c_str());
        unlink(to.c_str());
    }
    EXPECT_FALSE(plat::IsReadOnlyFile(to.c_str()));  // missing
    rmdir(dir);
}

// A move that fails leaves the source as it was, its mode too: a user's
// file kept aside as a backup whose name is taken by a folder, and a move
// whose synchronisation or rename fails.
TEST(FsReplace, AFailedMoveLeavesTheSourceModeAsItWas) {
    char dir[] = "/tmp/fe_fs_replace_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string from = std::string(dir) + "/KeyMouse.cfg", to = from + ".bak";
    const struct {
        const char* name;
        bool folder;  // to is a folder (with an entry, so nothing may remove it)
        plat::ReplaceStep failing;
    } rows[] = {
        {"a folder in the way", true, plat::kReplaceNoStep},
        {"sync fails", false, plat::kReplaceSync},
        {"rename fails", false, plat::kReplaceRename},
    };
    for (const auto& row : rows) {
        FILE* f = std::fopen(from.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("bindings", f);
        std::fclose(f);
        ASSERT_EQ(chmod(from.c_str(), 0600), 0);
        if (row.folder) {
            ASSERT_EQ(mkdir(to.c_str(), 0751), 0);
            ASSERT_EQ(mkdir((to + "/x").c_str(), 0700), 0);
        } else {
            f = std::fopen(to.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
            ASSERT_EQ(chmod(to.c_str(), 0751), 0);
        }
        plat::SetReplaceFailStep(row.failing);
        EXPECT_FALSE(plat::ReplaceFile(from.c_str(), to.c_str())) << row.name;
        plat::SetReplaceFailStep(plat::kReplaceNoStep);
        struct stat st;
        ASSERT_EQ(stat(from.c_str(), &st), 0) << row.name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << row.name;
        unlink(from.c_str());
        if (row.folder) rmdir((to + "/x").c_str());
        rmdir(to.c_str());
        unlink(to.c_str());
    }
    rmdir(dir);
}

// The file a write through a symbolic link replaces is the link's target,
// followed through a chain of links, absolute or relative, to a target
// that need not exist yet; a loop gives none.
TEST(FsReplace, AWriteThroughALinkReplacesItsTarget) {
    char dir[] = "/tmp/fe_fs_link_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    ASSERT_EQ(mkdir((d + "/Sample").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../real", (d + "/Sample/progress").c_str()), 0);
    ASSERT_EQ(symlink((d + "/Sample/progress").c_str(), (d + "/Sample/second").c_str()), 0);
    ASSERT_EQ(symlink("loop", (d + "/loop").c_str()), 0);
    const struct {
        std::string path, target;
    } rows[] = {
        {d + "/Sample/progress", d + "/Sample/../real"},  // dangling: the target is made
        {d + "/Sample/second", d + "/Sample/../real"},    // a link to a link
        {d + "/plain", d + "/plain"},                     // missing: itself
        {d + "\\Sample\\progress", d + "/Sample/../real"},  // the kit's spelling
        {d + "/loop", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(plat::ReplacementTarget(row.path.c_str()), row.target) << row.path;
    unlink((d + "/loop").c_str());
    unlink((d + "/Sample/second").c_str());
    unlink((d + "/Sample/progress").c_str());
    rmdir((d + "/Sample").c_str());
    rmdir(dir);
}

// Setting a file aside gives it a second name only while its name holds
// the file judged, and leaves nothing else in the folder, also when the
// name aside already names that very file (a rename between two names of
// one file leaves both).
TEST(FsSetAside, TheJudgedFileGetsTheNameAsideAndNothingElseIsLeft) {
    char dir[] = "/tmp/fe_fs_aside_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir, file = d + "/progress", aside = file + ".damaged";
    const auto write = [](const std::string& path, const char* text) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    const auto entries = [&] {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(d)) n += e.is_regular_file() ? 1 : 0;
        return n;
    };
    enum Before { kNothingAside, kAnOlderAside, kAsideIsTheFile, kAnotherFileAtTheName };
    for (const Before before : {kNothingAside, kAnOlderAside, kAsideIsTheFile, kAnotherFileAtTheName}) {
        SCOPED_TRACE(before);
        std::filesystem::remove_all(d);
        std::filesystem::create_directory(d);
        write(file, "junk");
        const plat::FileIdentity judged = plat::IdentifyFile(file.c_str());
        ASSERT_TRUE(judged.valid);
        if (before == kAnOlderAside) write(aside, "older");
        if (before == kAsideIsTheFile) {
            ASSERT_EQ(link(file.c_str(), aside.c_str()), 0);
        }
        if (before == kAnotherFileAtTheName) {
            write(file + ".new", "good");
            ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
        }
        const plat::SetAsideResult result = plat::SetAsideFile(file.c_str(), judged, aside.c_str(), ".partial");
        if (before == kAnotherFileAtTheName) {
            EXPECT_EQ(result, plat::SetAsideResult::kNotThatFile);
            EXPECT_FALSE(std::filesystem::exists(aside));
            EXPECT_EQ(entries(), 1u);
            continue;
        }
        EXPECT_EQ(result, plat::SetAsideResult::kSetAside);
        EXPECT_EQ(plat::IdentifyFile(aside.c_str()), judged);
        EXPECT_EQ(plat::IdentifyFile(file.c_str()), judged);
        EXPECT_EQ(entries(), 2u);
    }
    std::filesystem::remove_all(d);
}

// The clean-up takes only names a writer makes: "." and the process id as
// %ld prints a positive one, "-" and the count as %u prints it, then the
// ending. Look-alikes stay, however old and unheld.
TEST(FsReplace, OnlyNamesWritersMakeAreTakenForStrayTemporaries) {
    char dir[] = "/tmp/fe_fs_stray_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir, e = ".partial.fSaveContent";
    const std::string maxPid = std::to_string(LONG_MAX), maxCount = std::to_string(UINT_MAX);
    const std::string pastPid = std::to_string((unsigned long long)LONG_MAX + 1);
    const std::string pastCount = std::to_string((unsigned long long)UINT_MAX + 1);
    const struct {
        std::string name;
        bool gone;
    } rows[] = {
        {"progress.12-3" + e, true},
        {"progress.1-0" + e, true},
        {"progress.4194399-10" + e, true},
        {"progress." + maxPid + "-" + maxCount + e, true},
        {"progress. 12-3" + e, false},  // blanks
        {"progress.\t12-3" + e, false},
        {"progress.12- 3" + e, false},
        {"progress.12-3 " + e, false},
        {"progress.+12-+3" + e, false},  // signs
        {"progress.-12-3" + e, false},
        {"progress.12-+3" + e, false},
        {"progress.12--3" + e, false},
        {"progress.0012-3" + e, false},  // leading zeros
        {"progress.012-3" + e, false},
        {"progress.12-03" + e, false},
        {"progress.12-00" + e, false},
        {"progress.0-3" + e, false},  // no process has id 0
        {"progress." + pastPid + "-3" + e, false},  // past what the types print
        {"progress.12-" + pastCount + e, false},
        {"progress.12" + e, false},  // a number missing or cut
        {"progress.12-" + e, false},
        {"progress.-3" + e, false},
        {"progress..12-3" + e, false},
        {"progress.12-3x" + e, false},
        {"progress.0x1f-3" + e, false},
        {"progress.12-3", false},  // another ending, or none
        {"progress.12-3.tmp", false},
        {"progress.12-3" + e + "x", false},
        {"progress.12-3.PARTIAL.fSaveContent", false},
        {"progressx.12-3" + e, false},  // another file's
    };
    const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    uint32_t gone = 0;
    for (const auto& row : rows) {
        const int fd = open((d + "/" + row.name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << row.name;
        close(fd);
        ASSERT_EQ(utimensat(AT_FDCWD, (d + "/" + row.name).c_str(), old, 0), 0) << row.name;
        gone += row.gone;
    }
    EXPECT_EQ(plat::RemoveStrayTempFiles((d + "/progress").c_str(), e.c_str()), gone);
    for (const auto& row : rows)
        EXPECT_EQ(std::filesystem::exists(d + "/" + row.name), !row.gone) << '"' << row.name << '"';
    std::filesystem::remove_all(d);
}

TEST(FsPath, SeparatorsAndDriveRoots) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"a\\b\\c.txt", "a/b/c.txt"},
        {"C:\\fe_no_such_dir\\x", "/fe_no_such_dir/x"},
        {"d:/fe_no_such_dir/x", "/fe_no_such_dir/x"},
        {"C:", "C:"},            // no root after the drive: left alone
        {"1:\\x", "1:/x"},       // not a drive letter
        {"", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(plat::NativePath(r.in), r.out) << r.in;
    EXPECT_EQ(plat::NativePath(nullptr), "");
}

TEST_F(FsTest, CaseFallbackFindsMixedCaseFolders) {
    const std::string exact = root + "/Data/Levels/Intro.LUA";
    EXPECT_EQ(plat::NativePath((root + "/data/levels/intro.lua").c_str()), exact);
    EXPECT_EQ(plat::NativePath((root + "\\DATA\\LEVELS\\INTRO.lua").c_str()), exact);
    EXPECT_TRUE(plat::Exists((root + "/data/levels/intro.lua").c_str()));
    // A missing file keeps its own name inside its fixed-up folder.
    EXPECT_EQ(plat::NativePath((root + "/data/levels/New.txt").c_str()), root + "/Data/Levels/New.txt");
    // Nothing matches: the rest stays as written.
    EXPECT_EQ(plat::NativePath((root + "/data/none/intro.lua").c_str()), root + "/Data/none/intro.lua");
}

TEST_F(FsTest, ExactNameWinsOverCaseVariants) {
    Touch(root + "/Data/Levels/new.txt");
    ASSERT_EQ(rename((root + "/Data/Levels/new.txt").c_str(), (root + "/Data/Levels/NEW.txt").c_str()), 0);
    Touch(root + "/Data/Levels/new.txt");
    EXPECT_EQ(plat::NativePath((root + "/Data/Levels/NEW.txt").c_str()), root + "/Data/Levels/NEW.txt");
    EXPECT_EQ(plat::NativePath((root + "/Data/Levels/new.txt").c_str()), root + "/Data/Levels/new.txt");
    // Several case variants and no exact one: the byte-wise smallest.
    EXPECT_EQ(plat::NativePath((root + "/Data/Levels/New.txt").c_str()), root + "/Data/Levels/NEW.txt");
    unlink((root + "/Data/Levels/NEW.txt").c_str());
}

}  // namespace
