// Time, sleeping and processor affinity.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <sched.h>
#include <thread>
#include "core/time/fTime.h"
#include "platform/sys/Clock.h"

namespace {

TEST(Time, SleepMillisecondsRows) {
    struct Row { float seconds; uint32_t ms; } rows[] = {
        {0.0f, 0}, {-1.0f, 0}, {-0.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
        {0.0004f, 1}, {0.0009f, 1}, {0.001f, 1}, {0.0105f, 10}, {0.25f, 250}, {2.0f, 2000},
        {std::numeric_limits<float>::infinity(), 0xFFFFFFFEu},
    };
    for (const Row& r : rows) EXPECT_EQ(SleepSecondsToMilliseconds(r.seconds), r.ms) << r.seconds;
    SleepSeconds(0.0f);  // only yields
    SleepSeconds(0.0004f);
}

TEST(Time, SecondsFromTimer) {
    EXPECT_EQ(TimerMillisecondsToSeconds(0), 0.0);
    EXPECT_EQ(TimerMillisecondsToSeconds(1), 0.0010000000474974513);
    EXPECT_EQ(TimerMillisecondsToSeconds(1000), (double)1.0f);
    // The product is rounded to single precision.
    const double s = TimerMillisecondsToSeconds(123456789);
    EXPECT_EQ(s, (double)(float)s);
    EXPECT_NEAR(s, 123456.789, 0.01);
    // Just before the 32-bit timer wraps, and just after it: near 0 again.
    EXPECT_NEAR(TimerMillisecondsToSeconds(0xFFFFFFFFu), 4294967.295, 1.0);
    EXPECT_LT(TimerMillisecondsToSeconds((uint32_t)(0xFFFFFFFFu + 5u)), 0.01);
    const double now = GetTimeSeconds();
    EXPECT_EQ(now, (double)(float)now);
}

TEST(Time, ClocksAdvance) {
    EXPECT_GT(GetPerfFrequency(), 0);
    const int64_t c0 = ReadPerfCounter();
    const uint64_t m0 = GetTimeMilliseconds();
    EXPECT_LE(plat::MillisecondTimer() - (uint32_t)m0, 1u);  // the 32-bit timer is its low word
    SleepSeconds(0.003f);
    EXPECT_GT(ReadPerfCounter(), c0);
    const uint64_t m1 = GetTimeMilliseconds();
    EXPECT_GE(m1, m0 + 2);  // 64 bits: never wraps
}

TEST(Time, ThreadCoreIsTakenModulo32) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    const bool haveCpu1 = CPU_ISSET(1, &all);
    std::thread([&] {
        SetCurrentThreadCore(33);
        cpu_set_t set;
        ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
        EXPECT_EQ(CPU_COUNT(&set), 1);
        if (haveCpu1) {
            EXPECT_TRUE(CPU_ISSET(1, &set));
        }
        SetCurrentThreadCore(31);  // a processor this machine may lack: still bound to one it has
        ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
        EXPECT_EQ(CPU_COUNT(&set), 1);
    }).join();
}

}  // namespace
