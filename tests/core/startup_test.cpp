#include <gtest/gtest.h>
#include "core/mem/fMemory.h"

TEST(Memory, AllocFree) {
    void* p = MemAlloc(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    MemFree(p);
}
