// fDirectoryIterator and fDirectoryWalker: pattern filtering, depth limit,
// which directories are entered, and stopping early.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/file/fDirectoryIterator.h"
#include "core/file/fDirectoryWalker.h"
#include "core/file/fFileSystem.h"
#include "core/support/TempDir.h"

namespace {

using testsupport::TempDir;

// Records the visited paths relative to the walk's start, '/'-separated.
class RecordingWalker : public fDirectoryWalker {
public:
    RecordingWalker(const std::string& dir, const char* pattern, uint32_t depth, bool starDotStar,
                    size_t stopAfter = 0)
        : fDirectoryWalker(fString(dir.c_str()), fString(pattern), depth, starDotStar), m_prefix(dir), m_stopAfter(stopAfter) {}
    bool Visit(const fString& fullPath) override {
        std::string p = fullPath.CStr();
        EXPECT_EQ(p.compare(0, m_prefix.size(), m_prefix), 0) << p;
        p = p.substr(m_prefix.size() + 1);
        for (char& c : p)
            if (c == '\\') c = '/';
        visited.insert(p);
        return m_stopAfter == 0 || visited.size() < m_stopAfter;
    }
    std::set<std::string> visited;

private:
    std::string m_prefix;
    size_t m_stopAfter;
};

class WalkerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        ASSERT_FALSE(t.name.empty());
        // root/a.ovl  root/b.txt  root/noext
        // root/pack.ovl/        (a directory whose name matches)
        //     c.ovl  deep.ovl/d.ovl  deep.ovl/e.txt
        // root/plain/f.ovl      (a directory whose name does not match)
        for (const char* d : {"pack.ovl/deep.ovl", "plain"}) std::filesystem::create_directories(t.name + "/" + d);
        for (const char* f : {"a.ovl", "b.txt", "noext", "pack.ovl/c.ovl", "pack.ovl/deep.ovl/d.ovl",
                              "pack.ovl/deep.ovl/e.txt", "plain/f.ovl"})
            std::ofstream(t.name + "/" + f) << f;
    }
    TempDir t;
};

}  // namespace

TEST_F(WalkerTest, PatternAndDepth) {
    RecordingWalker top(t.name, "*.OVL", 1, false);
    top.Walk();
    EXPECT_EQ(top.visited, (std::set<std::string>{"a.ovl", "pack.ovl"}));

    RecordingWalker two(t.name, "*.OVL", 2, false);
    two.Walk();
    EXPECT_EQ(two.visited, (std::set<std::string>{"a.ovl", "pack.ovl", "pack.ovl/c.ovl", "pack.ovl/deep.ovl"}));

    // plain/ does not match, so plain/f.ovl is never reached at any depth.
    RecordingWalker all(t.name, "*.OVL", 10, false);
    all.Walk();
    EXPECT_EQ(all.visited, (std::set<std::string>{"a.ovl", "pack.ovl", "pack.ovl/c.ovl", "pack.ovl/deep.ovl",
                                                  "pack.ovl/deep.ovl/d.ovl"}));
}

TEST_F(WalkerTest, StarDotStarAndStopping) {
    // "*.*" needs a dot unless the flag turns it into "*".
    RecordingWalker dotted(t.name, "*.*", 1, false);
    dotted.Walk();
    EXPECT_EQ(dotted.visited, (std::set<std::string>{"a.ovl", "b.txt", "pack.ovl"}));
    RecordingWalker any(t.name, "*.*", 1, true);
    any.Walk();
    EXPECT_EQ(any.visited, (std::set<std::string>{"a.ovl", "b.txt", "noext", "pack.ovl", "plain"}));
    // Everything, every depth; "." and ".." are never visited.
    RecordingWalker every(t.name, "*", 5, false);
    every.Walk();
    EXPECT_EQ(every.visited.size(), 10u);
    EXPECT_EQ(every.visited.count("plain/f.ovl"), 1u);
    // A visit that answers false ends the walk.
    RecordingWalker stop(t.name, "*", 5, false, 2);
    stop.Walk();
    EXPECT_EQ(stop.visited.size(), 2u);
    // A missing start directory visits nothing.
    RecordingWalker none(t.name + "/missing", "*", 5, false);
    none.Walk();
    EXPECT_TRUE(none.visited.empty());
}

TEST_F(WalkerTest, Iterator) {
    std::set<std::string> names;
    for (fDirectoryIterator it(fString(t.name.c_str()), fString("*.TXT"), false); it.HasEntry(); it.Next()) {
        names.insert(it.GetName().CStr());
        EXPECT_FALSE(it.IsDirectory());
        EXPECT_EQ(it.GetType(), kFileTypeFile);
    }
    EXPECT_EQ(names, (std::set<std::string>{"b.txt"}));
    // A file is not a directory to iterate.
    fDirectoryIterator onFile(fString((t.name + "/a.ovl").c_str()), fString("*"), false);
    EXPECT_FALSE(onFile.HasEntry());
    // Closing early is safe, and twice.
    fDirectoryIterator it(fString(t.name.c_str()), fString("*"), false);
    EXPECT_TRUE(it.HasEntry());
    it.Close();
    EXPECT_FALSE(it.HasEntry());
    EXPECT_FALSE(it.Next());
    it.Close();
}
