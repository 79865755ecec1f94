// The kernel as this program uses it: absent, with tasks running at once;
// and, when created, its construction and main-loop state rules.
#include "core/debug/fReport.h"
#include "core/job/fJobSystem.h"
#include "core/kernel/fKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Holds the text of every report dialog raised during a test. SetUp clears it, and
// MainLoopStateRules also clears it for each case, so checks only see messages from the current
// step.
std::vector<std::string> g_fatalTexts;

// Installed as the dialog provider. It records the text, using an empty string when the text is
// null, and answers OK at once so the report returns without waiting for a user.
int32_t RecordDialog(const ReportDialogRequest& request) {
    g_fatalTexts.push_back(request.text ? request.text : "");
    return kReportAnswerOk;
}

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fatalTexts.clear();
        // Keeps the previous provider so TearDown can put it back and later tests get the original
        // behaviour.
        m_previous = SetReportDialogProvider(&RecordDialog);
    }
    void TearDown() override { SetReportDialogProvider(m_previous); }
    // Matches any substring of any recorded text, so a check can name only the telling part of a
    // message.
    static bool Reported(const char* text) {
        for (const std::string& t : g_fatalTexts)
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
    ReportDialogProvider m_previous = nullptr;
};

// Logs 1 when run and 2 when released, so the log shows both that each happened and in which
// order.
struct CountingTask : fKernelTask {
    std::vector<int>* log;
    explicit CountingTask(std::vector<int>* l) : log(l) {}
    void Run() override { log->push_back(1); }
    void Release() override { log->push_back(2); }
};

// With no kernel created, RunTask runs the task and releases it on the calling thread before it
// returns. A null task must be accepted without effect.
TEST_F(KernelTest, WithoutAKernelTasksRunAtOnce) {
    EXPECT_EQ(fKernel::Get(), nullptr);
    std::vector<int> log;
    CountingTask task(&log);
    fKernel::RunTask(&task);
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    fKernel::RunTask(nullptr);
}

TEST_F(KernelTest, CreateStartsTheJobSystemAndDestroyStopsIt) {
    ASSERT_TRUE(fKernel::Create());
    ASSERT_NE(fKernel::Get(), nullptr);
    EXPECT_NE(fJobSystem::Get(), nullptr);
    EXPECT_EQ(fKernel::Get()->GetState(), uint32_t(fKernel::kStateStarted));
    // Create is counted: the first Destroy below only lowers the count. The kernel stays, and
    // tasks still run and release (two log entries). The second Destroy removes both the kernel
    // and the job system.
    EXPECT_TRUE(fKernel::Create());  // counted
    fKernel::Destroy();
    EXPECT_NE(fKernel::Get(), nullptr);
    std::vector<int> log;
    CountingTask task(&log);
    fKernel::RunTask(&task);
    EXPECT_EQ(log.size(), 2u);
    fKernel::Destroy();
    EXPECT_EQ(fKernel::Get(), nullptr);
    EXPECT_EQ(fJobSystem::Get(), nullptr);
    fKernel::Destroy();  // unmatched: ignored
}

TEST_F(KernelTest, FrameCycleRunsOnTheMainThread) {
    // A kernel built directly starts in state 1. SetConstructionState asks for state 3, which is
    // illegal from 1, so it reports and marks this kernel failed.
    fKernel kernel;
    ASSERT_FALSE(kernel.SetConstructionState());  // 1 cannot jump to 3
    EXPECT_TRUE(Reported("Illegal kernel state change requested."));
    EXPECT_TRUE(kernel.HasFailed());

    ASSERT_TRUE(fKernel::Create());
    fKernel& k = *fKernel::Get();
    ASSERT_TRUE(k.SetConstructionState());
    k.StartMainLoop();
    EXPECT_EQ(k.GetState(), 4u);
    // Each frame, FrameStart moves 4 to 6 with frame flags 1. AfterFrame moves to 7. EndFrame
    // passes through 8 back to 4, leaving flags 2. Three rounds show the cycle repeats.
    for (int frame = 0; frame < 3; ++frame) {
        k.FrameStart(1000.0f, 0.0f);
        EXPECT_EQ(k.GetState(), 6u);
        EXPECT_EQ(k.GetFrameFlags(), 1u);
        k.AfterFrame();
        EXPECT_EQ(k.GetState(), 7u);
        k.EndFrame(1);
        EXPECT_EQ(k.GetState(), 4u);
        EXPECT_EQ(k.GetFrameFlags(), 2u);  // passed through 8
    }
    k.StopKernel();
    EXPECT_EQ(k.GetState(), uint32_t(fKernel::kStateStopped));
    EXPECT_FALSE(k.HasFailed());
    EXPECT_EQ(g_fatalTexts.size(), 1u);  // only the first kernel's illegal step
    fKernel::Destroy();
}

TEST_F(KernelTest, MainLoopStateRules) {
    // One transition to try. The test reaches the from state through legal steps and then asks for
    // the to state.
    struct Case {
        uint32_t    from, to;
        const char* report;  // null: legal
    } cases[] = {
        {3, 4, nullptr}, {5, 4, nullptr}, {8, 4, nullptr}, {4, 5, nullptr}, {4, 6, nullptr},
        {6, 7, nullptr}, {7, 8, nullptr}, {8, 9, nullptr}, {4, 4, nullptr},
        {3, 5, "Illegal state request to fKernel::MainLoopSetState"},
        {4, 7, "Illegal state request to fKernel::MainLoopSetState"},
        {6, 4, "Illegal state request to fKernel::MainLoopSetState"},
        {4, 9, "Illegal state request to fKernel::MainLoopSetState"},
        {4, 3, "Unknown state kernel request"},
        {4, 10, "Unknown state kernel request"},
    };
    // Legal steps from state 3 to each state.
    const std::vector<std::vector<uint32_t>> paths = {{}, {4}, {4, 5}, {4, 6}, {4, 6, 7}, {4, 6, 7, 8}};
    // Each case uses a fresh kernel at state 3 and follows paths[from - 3], so from 7 walks 4, 6,
    // 7. An illegal step keeps the state, reports, and fails the kernel. After that, even the
    // normally legal step to 4 is refused.
    for (const Case& c : cases) {
        g_fatalTexts.clear();
        ASSERT_TRUE(fKernel::Create());
        fKernel& k = *fKernel::Get();
        ASSERT_TRUE(k.SetConstructionState());
        for (uint32_t step : paths[c.from - 3]) ASSERT_TRUE(k.MainLoopSetState(step));
        ASSERT_EQ(k.GetState(), c.from);
        EXPECT_EQ(k.MainLoopSetState(c.to), c.report == nullptr) << c.from << " -> " << c.to;
        EXPECT_EQ(k.GetState(), c.report ? c.from : c.to);
        if (c.report) {
            EXPECT_TRUE(Reported(c.report)) << c.from << " -> " << c.to;
            EXPECT_TRUE(k.HasFailed());
            EXPECT_FALSE(k.MainLoopSetState(4));  // a failed kernel does not go on
        } else {
            EXPECT_TRUE(g_fatalTexts.empty());
        }
        fKernel::Destroy();
    }
}

// Stopping from state 5 instead of the main-loop state reports and leaves the state at 5 rather
// than stopping.
TEST_F(KernelTest, StopFromAnUnexpectedStateIsReported) {
    ASSERT_TRUE(fKernel::Create());
    fKernel& k = *fKernel::Get();
    ASSERT_TRUE(k.SetConstructionState());
    k.StartMainLoop();
    ASSERT_TRUE(k.MainLoopSetState(5));
    k.StopKernel();
    EXPECT_TRUE(Reported("Unexpected kernel state during shutdown"));
    EXPECT_EQ(k.GetState(), 5u);
    fKernel::Destroy();
}

// Index 0 is the main thread, 1 to 7 are workers named by index, and 8 falls outside the known
// names.
TEST(KernelNames, ThreadNamesByIndex) {
    EXPECT_STREQ(fKernel::GetThreadName(0), "Main");
    EXPECT_STREQ(fKernel::GetThreadName(1), "Worker 1");
    EXPECT_STREQ(fKernel::GetThreadName(7), "Worker 7");
    EXPECT_STREQ(fKernel::GetThreadName(8), "UNKNOWN THREAD");
}

}  // namespace
