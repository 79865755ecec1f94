// Ptr32 slots over an arena the system kept under 4 GiB: this program
// reserves the smallest arena before anything else can.
#include <gtest/gtest.h>

#include "core/mem/Ptr32.h"
#include "core/mem/fArena.h"

namespace {

TEST(SmallArena, Ptr32NamesNothingPastTheArenasEnd) {
    ASSERT_TRUE(fArena::Init(64ull << 20));
    ASSERT_EQ(fArena::Size(), 64ull << 20);
    const uintptr_t base = fArena::Base(), end = base + fArena::Size();
    struct Row {
        uintptr_t address;
        bool named;
    };
    const Row rows[] = {
        {base, false},  // offset 0 stands for null
        {base + 1, true},
        {end - 1, true},
        {end, false},
        {end + 4096, false},
        {base + 0xFFFFFFFFull, false},
    };
    for (const Row& r : rows) {
        Ptr32<char> p = Ptr32<char>::FromOffset(7);
        EXPECT_EQ(p.TrySet(reinterpret_cast<char*>(r.address)), r.named) << r.address - base;
        if (r.named)
            EXPECT_EQ(p.Get(), reinterpret_cast<char*>(r.address));
        else
            EXPECT_TRUE(p.IsNull());
        EXPECT_EQ(Ptr32<char>::Make(reinterpret_cast<char*>(r.address)).IsNull(), !r.named);
    }
}

}  // namespace
