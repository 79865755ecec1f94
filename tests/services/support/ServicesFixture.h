// A scratch start-up folder for the settings, options and language tests:
// the file system is up, and the application's folders point into a fresh
// temporary folder that is removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/file/fFileSystem.h"
#include "core/support/TempDir.h"
#include "services/settings/AppPaths.h"

namespace testsupport {

class ServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        ASSERT_FALSE(dir.name.empty());
        AppPaths::Destroy();
        ASSERT_NE(AppPaths::Create(fString(dir.Abs().c_str())), nullptr);
    }
    void TearDown() override { AppPaths::Destroy(); }

    // The POSIX path of a file in the start-up folder.
    std::string File(const std::string& name) const { return dir.Posix(name); }
    void Write(const std::string& name, const std::string& bytes) const { WriteFileText(File(name), bytes); }
    std::string Read(const std::string& name) const { return ReadFileText(File(name)); }

    TempDir dir;
};

}  // namespace testsupport
