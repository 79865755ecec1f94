// The memory system is up before any static constructor runs and stays up
// until after the last static destructor; the floating-point modes are set
// by then too.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <xmmintrin.h>
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemoryManager.h"

namespace {

// Constructed before main: it must find the memory system running.
struct EarlyUser {
    EarlyUser() {
        managerUp = GetMemoryManager() != nullptr;
        block = static_cast<char*>(MemAlloc(200));
        if (block) {
            memset(block, 0x42, 200);
            blockSize = MemBlockSize(block);
        }
        csr = _mm_getcsr();
        object = new int(17);
    }
    // Destroyed after main: the memory system must still be there. A failure
    // here can no longer go through the test framework, so it ends the
    // program with a non-zero status.
    ~EarlyUser() {
        const bool up = GetMemoryManager() != nullptr && MemBlockSize(block) >= 200 && block[199] == 0x42;
        void* late = MemAlloc(64);
        MemFree(late);
        MemFree(block);
        delete object;
        if (!up || !late) {
            fprintf(stderr, "memory system gone before the last static destructor\n");
            _exit(3);
        }
    }
    bool     managerUp = false;
    char*    block = nullptr;
    uint32_t blockSize = 0;
    uint32_t csr = 0;
    int*     object = nullptr;
};
EarlyUser g_early;

TEST(Startup, GlobalConstructorGetsARealBlock) {
    EXPECT_TRUE(g_early.managerUp);
    ASSERT_NE(g_early.block, nullptr);
    EXPECT_GE(g_early.blockSize, 200u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g_early.block) % 16, 0u);
    ASSERT_NE(g_early.object, nullptr);
    EXPECT_EQ(*g_early.object, 17);
    EXPECT_GE(MemBlockSize(g_early.object), sizeof(int));
#if !defined(FE_SANITIZE)
    // Outside the sanitizer build the block comes from the default heap.
    fLockedHeap* def = GetMemoryManager()->GetDefaultHeap();
    EXPECT_EQ(GetMemoryManager()->FindHeap(g_early.block), def);
#endif
}

TEST(Startup, FloatingPointModesAreSetBeforeConstructors) {
    EXPECT_EQ(g_early.csr & 0x8040u, 0x8040u);  // flush-to-zero, denormals-are-zero
    EXPECT_EQ(g_early.csr & 0x6000u, 0u);       // round to nearest
    // A denormal input counts as zero and a denormal result becomes zero.
    volatile float denormal = 1e-39f;
    volatile float one = 1.0f;
    EXPECT_EQ(denormal * one, 0.0f);
    volatile float small = 1e-20f;  // squared: 1e-40, a denormal without flush-to-zero
    EXPECT_EQ(small * small, 0.0f);
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    EXPECT_EQ(cw & 0x0300u, 0u);  // x87 in single precision
}

TEST(Startup, AllocFree) {
    void* p = MemAlloc(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    MemFree(p);
}

}  // namespace
