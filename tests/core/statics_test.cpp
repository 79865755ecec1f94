// Static objects: construction by group, allocation from the first group,
// and tear-down in reverse order before the memory system goes.
#include "core/job/fProfileScope.h"
#include "core/job/fWorkSourceLabels.h"
#include "core/mem/fMemory.h"
#include "core/statics/fStaticGroup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char g_constructed[64];  // zero-initialised: usable by any constructor
bool g_reportExit = false;  // set in a child that ends with exit()

struct Tracked {
    const char* tag;
    void*       block;
    explicit Tracked(const char* t) : tag(t), block(MemAlloc(256)) {
        std::strncat(g_constructed, tag, sizeof g_constructed - std::strlen(g_constructed) - 2);
        std::strcat(g_constructed, " ");
    }
    ~Tracked() {
        if (!g_reportExit) {
            MemFree(block);
            return;
        }
        // The heap still owns the block: the memory system outlives every group.
        std::fprintf(stderr, "%s:%s ", tag, MemBlockSize(block) >= 256 ? "heap" : "gone");
        MemFree(block);
        if (std::strcmp(tag, "g1") == 0) std::fprintf(stderr, "\n");
    }
};

// Declared out of order on purpose: the groups decide.
Tracked g_nine FE_STATIC_GROUP(9)("g9");
Tracked g_three FE_STATIC_GROUP(3)("g3");
Tracked g_one FE_STATIC_GROUP(1)("g1");

TEST(StaticsTest, GroupsAreConstructedInOrderAndMayAllocate) {
    EXPECT_STREQ(g_constructed, "g1 g3 g9 ");
    for (const Tracked* t : {&g_one, &g_three, &g_nine}) {
        ASSERT_NE(t->block, nullptr) << t->tag;
        EXPECT_GE(MemBlockSize(t->block), 256u);
    }
}

TEST(StaticsTest, ExitTearsDownLastGroupFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_reportExit = true;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "g9:heap g3:heap g1:heap");
}

TEST(StaticsTest, JobSystemStaticsExistBeforeAnyConstructor) {
    EXPECT_STREQ(GetProfileScope(kProfileScopeIdle).name, "Idle");
    EXPECT_STREQ(GetProfileScope(kProfileScopeRenderJobs).name, "Render Jobs");
    EXPECT_STREQ(GetProfileScope(kProfileScopeKernelJobs).name, "Kernel Jobs");
    EXPECT_STREQ(GetProfileScope(kProfileScopeServiceWork).name, "Service Work");
    const fProfileScope& idle = GetProfileScope(kProfileScopeIdle);
    for (uint8_t byte : idle.data) ASSERT_EQ(byte, 0);
    EXPECT_EQ(sizeof(idle.data), 288u);
}

}  // namespace
