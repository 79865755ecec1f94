// Special files where the kit expects a file: a FIFO, a folder, or a device
// to read from is refused at once, like a missing file, by the file device
// and by the platform's own settings reads; regular files open as before,
// and a device still takes writes.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/file/fPosixFileDevice.h"
#include "core/sysinfo/fSystemInfo.h"
#include "core/support/FifoGuard.h"
#include "core/support/TempDir.h"
#include "platform/fs/PosixFs.h"
#include "platform/registry/Registry.h"

namespace {

using testsupport::FifoGuard;
using testsupport::TempDir;

class SpecialFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(t.name.empty());
        ASSERT_EQ(mkfifo(t.Posix("fifo").c_str(), 0600), 0);
        ASSERT_TRUE(std::filesystem::create_directory(t.Posix("dir")));
        testsupport::WriteFileText(t.Posix("file"), "contents");
    }
    TempDir t;
};

TEST_F(SpecialFileTest, DeviceOpensRegularFilesOnly) {
    fPosixFileDevice dev(fString(t.Kit().c_str()));
    ASSERT_TRUE(dev.Initialise());
    struct Row {
        std::string path;  // kit path
        uint32_t flags;    // 1 read, 2 write, 0x10 unbuffered
        bool opens;
    };
    const Row rows[] = {
        {t.Kit("fifo"), 0x1, false},  {t.Kit("fifo"), 0x11, false}, {t.Kit("fifo"), 0x2, false},
        {t.Kit("fifo"), 0x3, false},  {t.Kit("dir"), 0x1, false},   {t.Kit("dir"), 0x11, false},
        {t.Kit("dir"), 0x2, false},   {"\\dev\\zero", 0x1, false},  {"\\dev\\null", 0x2, true},
        {t.Kit("file"), 0x1, true},   {t.Kit("file"), 0x11, true},  {t.Kit("file"), 0x3, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + " flags " + std::to_string(row.flags));
        fFileHandle h;
        {
            FifoGuard guard(t.Posix("fifo"));
            uint32_t flags = row.flags;
            fFileDevice* owner = nullptr;
            h = dev.Open(row.path.c_str(), &flags, nullptr, nullptr, nullptr, &owner);
            EXPECT_FALSE(guard.Fired()) << "open waited on the FIFO";
        }
        EXPECT_EQ(h != 0, row.opens);
        if (h != 0 && row.path == t.Kit("file")) {
            char buf[16] = {};
            EXPECT_EQ(dev.Read(h, row.flags, 0, 8, buf), 8);
            EXPECT_STREQ(buf, "contents");
        }
        if (h != 0) dev.Close(h);
    }
}

TEST_F(SpecialFileTest, PlatformOpensReportWhy) {
    struct Row {
        std::string path;  // system path
        int error;         // errno, 0 when it opens
    };
    const Row rows[] = {
        {t.Posix("fifo"), ENXIO}, {t.Posix("dir"), EISDIR}, {"/dev/zero", ENXIO},
        {t.Posix("missing"), ENOENT}, {"", ENOENT}, {t.Posix("file"), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        FifoGuard guard(t.Posix("fifo"));
        errno = 0;
        int fd = plat::OpenRegularForRead(row.path.c_str());
        EXPECT_EQ(fd >= 0 ? 0 : errno, row.error);
        if (fd >= 0) {
            // The file keeps the blocking mode it would have had.
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            close(fd);
        }
        EXPECT_FALSE(guard.Fired());
    }
    int fd = plat::FileOpen(t.Kit("file").c_str(), plat::kFileRead | plat::kFileWrite);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
}

// The folder list of the desktop and the settings values the platform keeps
// are read whole at start-up: a FIFO in their place reads as no file.
TEST_F(SpecialFileTest, SettingsFilesReadAsMissing) {
    const std::string home = t.Abs();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    ASSERT_EQ(mkfifo((home + "/user-dirs.dirs").c_str(), 0600), 0);
    {
        FifoGuard guard(home + "/user-dirs.dirs");
        ASSERT_TRUE(fSystemInfo::Create(fString()));
        EXPECT_EQ(std::string(fSystemInfo::Get()->GetDocumentsPath().CStr()), home + "/Documents");
        fSystemInfo::Destroy();
        EXPECT_FALSE(guard.Fired());
    }

    char path[1024];
    ASSERT_TRUE(platform::registry::GetKeyFilePath("software\\maker\\game", path, sizeof path));
    ASSERT_EQ(mkdir((home + "/maker").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(path, 0600), 0);
    FifoGuard guard(path);
    uint32_t value = 7;
    EXPECT_FALSE(platform::registry::ReadDword("software\\maker\\game", "Volume", &value));
    EXPECT_EQ(value, 7u);
    EXPECT_FALSE(guard.Fired());
}

}  // namespace
