// Options: defaults, how each kind of key is read (volume steps squared in
// single precision), the game id made once and kept, the mouse scale
// factors, and the graphics quality level read, clamped and written back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "core/debug/fReport.h"
#include "core/file/fFile.h"
#include "core/file/fFileSystem.h"
#include "core/file/fPosixFileDevice.h"
#include "services/support/NoNewFilesDevice.h"
#include "services/options/GraphicsQualityLevels.h"
#include "services/options/MouseScaleFactors.h"
#include "services/options/Options.h"
#include "services/settings/SettingsFileStream.h"
#include "services/support/ServicesFixture.h"

namespace {

class OptionsTest : public testsupport::ServicesTest {};

bool IsGameId(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

TEST_F(OptionsTest, VolumeStepsAreSquaredInSinglePrecision) {
    const struct {
        const char* step;
        float expected;
    } rows[] = {{"7", 0.48999998f}, {"9", 0.81000006f}, {"10", 1.0f}, {"0", 0.0f}, {"5", 0.25f}, {"-3", 0.09f}};
    for (const auto& row : rows) {
        Write("options.txt", std::string("SFXVolume: ") + row.step + "\r\n");
        Options options;
        options.Load();
        EXPECT_EQ(Bits(options.SFXVolume), Bits(row.expected)) << row.step;
        EXPECT_EQ(options.MusicVolume, 1.8f);
    }
    // One rounding of the exact value would give other floats.
    EXPECT_NE(Bits(Options::VolumeFromStep(7)), Bits((float)(0.7 * 0.7)));
    EXPECT_NE(Bits(Options::VolumeFromStep(9)), Bits((float)(0.9 * 0.9)));
}

TEST_F(OptionsTest, KeysReadByKind) {
    const struct {
        const char* line;
        uint8_t Options::*field;
        uint8_t expected;
    } rows[] = {
        {"InvertY: 0", &Options::InvertY, 0},
        {"InvertY: 2", &Options::InvertY, 1},
        {"InvertY: none", &Options::InvertY, 0},  // no digits read 0
        {"InvertY:", &Options::InvertY, 1},       // empty: the default
        {"EnableL1Rotate: 1", &Options::EnableL1Rotate, 1},
        {"DisplayMovieSubtitles: 3", &Options::DisplayMovieSubtitles, 1},
        {"EnableControllerRumble: 0", &Options::EnableControllerRumble, 0},
        {"EnableTutorials: 0", &Options::EnableTutorials, 0},
        {"GUIColour: 300", &Options::GUIColour, 44},  // low 8 bits
        {"AutosaveEnabled: 1", &Options::AutosaveEnabled, 1},
        {"PauseOnFocusLost: 0", &Options::PauseOnFocusLost, 0},
    };
    for (const auto& row : rows) {
        Write("options.txt", std::string(row.line) + "\r\n");
        Options options;
        options.Load();
        EXPECT_EQ(options.*row.field, row.expected) << row.line;
    }
    Write("options.txt", "DeadZone: 0.25\r\nMouseSensitivity: x\r\nWebServiceHost: example.test\r\n");
    Options options;
    options.Load();
    EXPECT_EQ(options.DeadZone, 0.25f);
    EXPECT_EQ(options.MouseSensitivity, 0.0f);
    EXPECT_STREQ(options.WebServiceHost.CStr(), "example.test");
}

TEST_F(OptionsTest, DefaultsAndAGameIdKeptAcrossStarts) {
    Options options;
    options.Load();
    EXPECT_EQ(options.InvertY, 1);
    EXPECT_EQ(options.EnableL1Rotate, 0);
    EXPECT_EQ(options.DisplayMovieSubtitles, 0);
    EXPECT_EQ(options.EnableControllerRumble, 1);
    EXPECT_EQ(options.EnableTutorials, 1);
    EXPECT_EQ(options.GUIColour, 7);
    EXPECT_EQ(options.DeadZone, 0.1999f);
    EXPECT_EQ(options.SFXVolume, 1.8f);
    EXPECT_EQ(options.MusicVolume, 1.8f);
    EXPECT_EQ(options.AutosaveEnabled, 0);
    EXPECT_EQ(options.PauseOnFocusLost, 1);
    EXPECT_EQ(options.MouseSensitivity, 1.0f);
    EXPECT_TRUE(options.WebServiceHost.IsEmpty());

    const std::string id = options.GameUUID.CStr();
    EXPECT_TRUE(IsGameId(id)) << id;
    EXPECT_EQ(Read("options.txt"), "GameUUID: " + id + "\r\n");

    Options next;
    next.Load();
    EXPECT_EQ(next.GameUUID.CStr(), id);
    EXPECT_EQ(Read("options.txt"), "GameUUID: " + id + "\r\n");
}

TEST_F(OptionsTest, NewGameIdKeepsTheOtherPairs) {
    Write("options.txt", "InvertY:0\nzzz: kept as read\n");
    Options options;
    options.Load();
    EXPECT_EQ(Read("options.txt"), "GameUUID: " + std::string(options.GameUUID.CStr()) +
                                       "\r\nInvertY: 0\r\nzzz: kept as read\r\n");
}

// A device over the test folder whose reads fail (as for a file of mode
// 000 that belongs to another user).
class FailingReads : public fPosixFileDevice {
public:
    using fPosixFileDevice::fPosixFileDevice;
    int64_t Read(fFileHandle, uint32_t, uint64_t, uint64_t, void*) override { return -1; }
};

// An options.txt that exists but cannot be read keeps every byte: the run
// uses the defaults and a game id of its own, and writes nothing back.
TEST_F(OptionsTest, UnreadableFileIsLeftAlone) {
    const std::string before = "GameUUID: 0123456789abcdef0123456789abcdef\r\nInvertY: 0\r\n";
    Write("options.txt", before);
    ASSERT_TRUE(fFileSystem::Get()->AddDevice(new FailingReads(fString(dir.Kit().c_str()))));
    testing::internal::CaptureStderr();
    Options options;
    options.Load();
    GraphicsQualityLevels quality{};
    quality.lowest = 0;
    quality.highest = 2;
    quality.requested = 1;
    quality.current = 2;
    options.ApplyGraphicalQuality(quality);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(IsGameId(options.GameUUID.CStr()));
    EXPECT_EQ(options.InvertY, 1);
    EXPECT_EQ(Read("options.txt"), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Abs()), {}), 1);
    // One report, the first time the file is read.
    const size_t at = err.find("options.txt could not be read; it is left as it is");
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("could not be read", at + 30), std::string::npos) << err;
}

// An options.txt just within the size the game reads and with no game id:
// the id's line would make it longer than any later start reads, so the
// file is left as it is with a line that says why, and the next start
// still reads it.
TEST_F(OptionsTest, AFileAtTheSizeBoundIsNotGrownPastIt) {
    const uint64_t bound = SettingsFileStream::kMaxReadBytes;
    std::string bytes = "InvertY: 0\r\n";
    for (int i = 0; bytes.size() + 32 < bound; ++i) bytes += "k" + std::to_string(i) + ": v\r\n";
    bytes.resize(bound, '\n');
    Write("options.txt", bytes);
    for (int start = 0; start < 2; ++start) {
        FlushRepeatedReportLines();  // each start is a program of its own
        testing::internal::CaptureStderr();
        Options options;
        options.Load();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(options.InvertY, 0) << start;
        EXPECT_EQ(err.find("could not be read"), std::string::npos) << start << ": " << err;
        EXPECT_NE(err.find("options.txt could not be written; the file is left as it was (it would be larger than 4 "
                           "MiB"),
                  std::string::npos)
            << start << ": " << err;
        EXPECT_EQ(std::filesystem::file_size(File("options.txt")), bound) << start;
    }
}

TEST_F(OptionsTest, GameIdsAreRandomVersion4) {
    const std::string a = GenerateGameUUID().CStr(), b = GenerateGameUUID().CStr();
    ASSERT_TRUE(IsGameId(a));
    EXPECT_NE(a, b);
    // Memory order: the version is the high nibble of byte 7, the variant
    // the top bits of byte 8.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[16]), std::string::npos);
}

TEST_F(OptionsTest, MouseSensitivityGoesToBothScaleFactors) {
    Write("options.txt", "MouseSensitivity: 2.5\r\nGameUUID: 00000000000000000000000000000000\r\n");
    Options options;
    options.Load();
    EXPECT_EQ(GetMouseScaleFactors().horizontal, 2.5f);
    EXPECT_EQ(GetMouseScaleFactors().vertical, 2.5f);
    options.MouseSensitivity = 1.0f;
    options.EnsureGameUUID();
    EXPECT_EQ(GetMouseScaleFactors().horizontal, 1.0f);
}

TEST_F(OptionsTest, GraphicalQuality) {
    const char* id = "GameUUID: 0123456789abcdef0123456789abcdef\r\n";
    const struct {
        const char* stored;  // null: no key
        int32_t level;
        const char* written;  // null: the file is left as it was
    } rows[] = {
        {nullptr, 0, "0"}, {"7", 3, "3"}, {"2", 2, nullptr}, {"-5", 0, "0"}, {"", 0, "0"}, {"3x", 3, nullptr},
    };
    for (const auto& row : rows) {
        std::string before = id;
        if (row.stored) before += std::string("GraphicalQuality:") + row.stored + "\n";
        Write("options.txt", before);
        GraphicsQualityLevels quality;
        Options options;
        options.ApplyGraphicalQuality(quality);
        EXPECT_EQ(quality.current, row.level);
        EXPECT_EQ(quality.requested, row.level);
        const std::string after = row.written ? std::string(id) + "GraphicalQuality: " + row.written + "\r\n" : before;
        EXPECT_EQ(Read("options.txt"), after) << (row.stored ? row.stored : "-");
    }
    // A requested level that is already current changes nothing.
    std::filesystem::remove(File("options.txt"));
    GraphicsQualityLevels quality;
    quality.requested = quality.current = 1;
    Options().ApplyGraphicalQuality(quality);
    EXPECT_EQ(quality.current, 1);
    EXPECT_FALSE(std::filesystem::exists(File("options.txt")));
}

// options.txt that the game cannot write: a read-only file is left as it is,
// and a missing one in a folder that takes no new files is not made; both
// are reported with their cause. A file the game rewrites keeps its
// permissions; one far longer than options is not read and left as it is.
TEST_F(OptionsTest, FilesThatCannotBeWrittenOrReadAreReportedAndLeftAlone) {
    namespace fs = std::filesystem;
    const std::string before = "InvertY: 0\r\n";
    const struct {
        const char* name;
        bool exists;
        uint64_t size;  // 0: the content above
        fs::perms mode;
        bool readOnlyFolder;
        const char* report;  // null: none
    } rows[] = {
        {"a private file", true, 0, fs::perms::owner_read | fs::perms::owner_write, false, nullptr},
        {"a read-only file", true, 0, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, false,
         "options.txt could not be written; the file is left as it was (the file is read-only)"},
        {"a file of 2 GiB", true, 2ull << 30, fs::perms::owner_read | fs::perms::owner_write, false,
         "options.txt could not be read; it is left as it is and the defaults are used (it is larger than 4 MiB"},
        // The last row: the device stays for the rest of the test.
        {"a missing file in a read-only folder", false, 0, fs::perms::none, true,
         "options.txt could not be written; the file is left as it was (Read-only file system)"},
    };
    for (const auto& row : rows) {
        fs::remove(File("options.txt"));
        if (row.exists) {
            Write("options.txt", before);
            if (row.size) fs::resize_file(File("options.txt"), row.size);
            fs::permissions(File("options.txt"), row.mode);
        }
        if (row.readOnlyFolder) {
            ASSERT_TRUE(fFileSystem::Get()->AddDevice(new NoNewFilesDevice(fString(dir.Kit().c_str()))));
        }
        testing::internal::CaptureStderr();
        Options options;
        options.Load();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(IsGameId(options.GameUUID.CStr())) << row.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Abs()), {}), row.exists ? 1 : 0) << row.name;
        if (!row.report) {
            EXPECT_EQ(err, "") << row.name;
            EXPECT_EQ(Read("options.txt"), "GameUUID: " + std::string(options.GameUUID.CStr()) + "\r\n" + before);
        } else {
            EXPECT_NE(err.find(row.report), std::string::npos) << row.name << ": " << err;
            if (row.exists) {
                EXPECT_EQ(fs::file_size(File("options.txt")), row.size ? row.size : before.size()) << row.name;
            }
        }
        if (row.exists) {
            EXPECT_EQ(fs::status(File("options.txt")).permissions(), row.mode) << row.name;
        }
    }
}

}  // namespace
