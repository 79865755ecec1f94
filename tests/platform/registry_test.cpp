// The registry stand-in: one values file per key under the XDG config folder.
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kKey = "software\\corvane\\OMBR4-ID-System";

TEST(Registry, DwordValuesInSettingsFile) {
    char dir[] = "/tmp/fe_registry_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("XDG_CONFIG_HOME", dir, 1);
    uint32_t v = 7;
    EXPECT_FALSE(platform::registry::ReadDword(kKey, "Volume", &v));  // no file yet
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(platform::registry::WriteDword(kKey, "Volume", 42), 0);
    EXPECT_EQ(platform::registry::WriteDword(kKey, "Other", 0xFFFFFFFF), 0);
    EXPECT_EQ(platform::registry::WriteDword(kKey, "VOLUME", 43), 0);  // names ignore case: replaces
    ASSERT_TRUE(platform::registry::ReadDword(kKey, "volume", &v));
    EXPECT_EQ(v, 43u);
    ASSERT_TRUE(platform::registry::ReadDword(kKey, "Other", &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_NE(platform::registry::WriteDword(kKey, "bad=name", 1), 0);

    char path[512];
    ASSERT_TRUE(platform::registry::GetKeyFilePath("software\\corvane\\OMBR4-ID-System", path, sizeof path));
    EXPECT_EQ(std::string(path), std::string(dir) + "/corvane/OMBR4-ID-System.values");
    FILE* f = fopen(path, "a");
    ASSERT_NE(f, nullptr);
    fputs("Text=sz:hello\nLong=dword:123456789\n", f);  // not 32-bit values
    fclose(f);
    EXPECT_FALSE(platform::registry::ReadDword(kKey, "Text", &v));
    EXPECT_FALSE(platform::registry::ReadDword(kKey, "Long", &v));
    ASSERT_TRUE(platform::registry::ReadDword(kKey, "Volume", &v));
    EXPECT_EQ(v, 43u);
    unlink(path);
    rmdir((std::string(dir) + "/corvane").c_str());
    rmdir(dir);
}

// Writing one value keeps every other line of the file as it stood: a line
// whose value reads as none (here its CR CR end) does not turn into one that
// reads, and lines that are not values are not lost.
TEST(Registry, WriteKeepsOtherLinesAsTheyStand) {
    char dir[] = "/tmp/fe_registry_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("XDG_CONFIG_HOME", dir, 1);
    char path[512];
    ASSERT_TRUE(platform::registry::GetKeyFilePath(kKey, path, sizeof path));
    ASSERT_EQ(platform::registry::WriteDword(kKey, "Volume", 1), 0);
    const std::string before = "Other=dword:5\r\r\n# note\r\nvolume=dword:2\nVOLUME=dword:3\nLast=dword:9";
    FILE* f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    fputs(before.c_str(), f);
    fclose(f);
    uint32_t v = 0;
    EXPECT_FALSE(platform::registry::ReadDword(kKey, "Other", &v));
    ASSERT_EQ(platform::registry::WriteDword(kKey, "Volume", 0x2A), 0);
    EXPECT_FALSE(platform::registry::ReadDword(kKey, "Other", &v));
    ASSERT_TRUE(platform::registry::ReadDword(kKey, "Last", &v));
    EXPECT_EQ(v, 9u);
    f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    char buf[256] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(buf, n), "Other=dword:5\r\r\n# note\r\nVolume=dword:0000002a\nLast=dword:9\n");
    unlink(path);
    rmdir((std::string(dir) + "/corvane").c_str());
    rmdir(dir);
}

}  // namespace
