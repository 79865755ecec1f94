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

}  // namespace
