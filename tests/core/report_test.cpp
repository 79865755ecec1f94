/*
 * Drives the report system through its public calls. Debug output is captured into a string, and
 * the dialog is replaced by a scripted provider that records each request and returns a preset
 * answer. Before each test the fixture restarts the system, installs both hooks and flushes any
 * pending run of repeated lines; afterwards it removes the hooks. The tests cover the default
 * channel, how answers and full-screen mode become results, the standard-error line written when
 * no dialog shows, collapsing of repeated reports, listener dispatch, re-entry and cross-thread
 * waiting, attach limits, text formatting, the per-thread format buffer and shutdown. The first
 * and last tests depend on their place in the file.
 */
#include "core/debug/fReport.h"
#include "core/win/fWin32Utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_debugText;
void CaptureDebug(const char* text) { g_debugText += text; }

int32_t g_nextAnswer = kReportAnswerNone;
int g_dialogs = 0;
ReportDialogRequest g_lastRequest{};
std::string g_lastDialogText;
// Counts every request and copies its text into a std::string, so it can still be compared after
// the report returns.
int32_t ScriptedAnswer(const ReportDialogRequest& request) {
    ++g_dialogs;
    g_lastRequest = request;
    g_lastDialogText = request.text;
    return g_nextAnswer;
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ReportSystemStartup();
        g_debugText.clear();
        g_dialogs = 0;
        g_nextAnswer = kReportAnswerNone;
        SetDebugOutputHandler(CaptureDebug);
        SetReportDialogProvider(ScriptedAnswer);
        fWin32Utils::GetWindowDesc().fullscreen = false;
        // The flush keeps a run of repeated reports from an earlier test from ending, as a count
        // line, inside this test's captured standard error.
        FlushRepeatedReportLines();
    }
    void TearDown() override {
        SetDebugOutputHandler(nullptr);
        SetReportDialogProvider(nullptr);
        // The window description is shared by all tests and several of them turn full screen on,
        // so it is reset here too.
        fWin32Utils::GetWindowDesc().fullscreen = false;
    }
};

struct CountingListener : fReportListener {
    std::vector<int32_t> kinds;
    std::vector<uint32_t> flags;
    std::vector<std::string> texts;
    int32_t answer = kReportResultNone;
    // Records every report. It overwrites the result only when an answer was preset, so a listener
    // left at kReportResultNone keeps the channel's result.
    void OnReport(fReportRecord& r) override {
        kinds.push_back(r.kind);
        flags.push_back(r.flags);
        texts.push_back(r.text);
        if (answer != kReportResultNone) r.result = answer;
    }
};

// Runs first: nothing has reported yet in this program.
TEST_F(ReportTest, FirstReportMakesDefaultChannel) {
    // The default channel does not exist until a report arrives with a null channel.
    EXPECT_EQ(GetDefaultReportChannel(), nullptr);
    EXPECT_EQ(ReportMessage(kReportMessage, nullptr, "hello", "fTest", 0, "a.cpp", 1, "F"), kReportResultContinue);
    fReportChannel* def = GetDefaultReportChannel();
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->GetName(), "Default");
    EXPECT_EQ(def->GetDefaultResult(), kReportResultContinue);
    // A plain message neither asks the provider nor writes debug text, and the new channel already
    // has one listener.
    EXPECT_EQ(def->GetListenerCount(), 1u);
    EXPECT_EQ(g_dialogs, 0);
    EXPECT_TRUE(g_debugText.empty());
}

TEST_F(ReportTest, DialogAnswersGiveResults) {
    struct Row {
        int32_t kind;
        int32_t answer;
        bool fullscreen;
        int32_t result;
        int dialogs;
        const char* title;
        int32_t buttons;
    };
    // Read across the rows. Fatal kinds turn Ok into Continue and Cancel into Stop. Other dialog
    // kinds turn Abort into Stop, Retry into Continue and Ignore into Ignored. A fatal report
    // under full screen gives Ignored without asking, a fatal report with no answer gives
    // Continue, and messages and traces never ask.
    const Row rows[] = {
        {kReportFatalError2, kReportAnswerOk, false, kReportResultContinue, 1, "Fatal Error", kReportButtonsOkCancel},
        {kReportFatalError2, kReportAnswerCancel, false, kReportResultStop, 1, "Fatal Error", kReportButtonsOkCancel},
        {kReportFatalError, kReportAnswerCancel, false, kReportResultStop, 1, "Fatal Error", kReportButtonsOkCancel},
        {kReportFatalAssert, kReportAnswerOk, false, kReportResultContinue, 1, "Fatal Error", kReportButtonsOkCancel},
        {kReportFatalError2, kReportAnswerOk, true, kReportResultIgnored, 0, nullptr, 0},
        // Reports that are not fatal show no box; the provider still
        // answers them in tests.
        {kReportError, kReportAnswerAbort, false, kReportResultStop, 1, "Runtime Error", kReportButtonsAbortRetryIgnore},
        {kReportError2, kReportAnswerRetry, false, kReportResultContinue, 1, "Runtime Error",
         kReportButtonsAbortRetryIgnore},
        {kReportAssert, kReportAnswerIgnore, false, kReportResultIgnored, 1, "Runtime Error",
         kReportButtonsAbortRetryIgnore},
        {kReportVerifyReturn, kReportAnswerIgnore, false, kReportResultIgnored, 1, "**VERIFY RETURN**",
         kReportButtonsAbortRetryIgnore},
        {kReportDebugMetrics, kReportAnswerOk, false, kReportResultContinue, 1, "ReportDebugMetrics",
         kReportButtonsOk},
        {kReportFatalError2, kReportAnswerNone, false, kReportResultContinue, 1, "Fatal Error",
         kReportButtonsOkCancel},
        {kReportMessage, kReportAnswerCancel, false, kReportResultContinue, 0, nullptr, 0},
        {kReportTrace, kReportAnswerCancel, false, kReportResultContinue, 0, nullptr, 0},
        {kReportMessage, kReportAnswerCancel, true, kReportResultContinue, 0, nullptr, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " answer " << row.answer << " fs " << row.fullscreen);
        // Each row sets the count, the answer and the full-screen flag afresh, so its expectations
        // do not depend on the rows before it.
        g_dialogs = 0;
        g_nextAnswer = row.answer;
        fWin32Utils::GetWindowDesc().fullscreen = row.fullscreen;
        EXPECT_EQ(ReportMessage(row.kind, nullptr, "boom", "fTest", 0, "a.cpp", 7, "Fn"), row.result);
        EXPECT_EQ(g_dialogs, row.dialogs);
        // Title and buttons are checked only for rows that asked, because otherwise g_lastRequest
        // still holds an earlier row's request.
        if (row.dialogs) {
            EXPECT_STREQ(g_lastRequest.title, row.title);
            EXPECT_EQ(g_lastRequest.buttons, row.buttons);
        }
    }
}

TEST_F(ReportTest, WithoutWindowUtilitiesTheDialogIsStillAnswered) {
    // A program that does not link the window utilities (the script runner)
    // has no window side: no full-screen window hides the dialog and the
    // cursor is left alone, and the answer still comes through.
    SetReportDialogWindow(nullptr);
    // Full screen stays on for the rest of this test; TearDown clears it.
    fWin32Utils::GetWindowDesc().fullscreen = true;
    g_nextAnswer = kReportAnswerCancel;
    EXPECT_EQ(ReportMessage(kReportFatalError, nullptr, "no window", "fTest", 0, "a.cpp", 1, "F"), kReportResultStop);
    EXPECT_EQ(g_dialogs, 1);
    // With no provider, the dialog falls back to standard error and its default button, so the
    // fatal report reads as Continue.
    SetReportDialogProvider(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReportMessage(kReportFatalError2, nullptr, "no window", "fTest", 0, "a.cpp", 1, "F"),
              kReportResultContinue);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Fatal Error: [fTest] Fatal Error: no window."), std::string::npos) << err;
    // The window utilities' side comes back for the other tests: with it
    // a full-screen window hides the dialog again.
    fWin32Utils::InstallReportDialogWindow();
    SetReportDialogProvider(ScriptedAnswer);
    g_dialogs = 0;
    EXPECT_EQ(ReportMessage(kReportError, nullptr, "hidden", "fTest", 0, "a.cpp", 1, "F"), kReportResultIgnored);
    EXPECT_EQ(g_dialogs, 0);
}

TEST_F(ReportTest, WithoutDisplayTheDefaultButtonAnswers) {
    // Tests run without a desktop: the dialog text goes to standard error
    // and the default button answers, so nothing blocks.
    SetReportDialogProvider(nullptr);
    // On a machine with a desktop the real dialog could appear and wait for a click, so the test
    // is skipped there.
    if (platform::HasInteractiveDesktop()) GTEST_SKIP() << "a desktop could answer";
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReportMessage(kReportFatalError2, nullptr, "no display", "fTest", 0, "a.cpp", 1, "F"),
              kReportResultContinue);
    // The default button gives Ignored for a runtime error, while the fatal report above gave
    // Continue.
    EXPECT_EQ(ReportMessage(kReportError, nullptr, "no display", "fTest", 0, "a.cpp", 1, "F"), kReportResultIgnored);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Fatal Error: [fTest] Fatal Error: no display."), std::string::npos) << err;
    EXPECT_NE(err.find("Runtime Error: [fTest] Error: F : no display"), std::string::npos) << err;
}

TEST_F(ReportTest, FatalReportWritesOneLineWhereNoDialogShows) {
    // Full screen shows no dialog; the provider stands for a desktop that
    // cannot show one. Either way a report leaves exactly one line.
    struct Row {
        int32_t     kind;
        bool        fullscreen;
        const char* line;  // null: nothing written
    } rows[] = {
        {kReportFatalError, true, "Fatal Error: [fTest] Fatal Error: gone.  The application will now terminate.\n"},
        {kReportFatalError2, true, "Fatal Error: [fTest] Fatal Error: gone.  The application will now terminate.\n"},
        {kReportFatalAssert, true,
         "Fatal Error: [fTest] Fatal Assert failure at a.cpp, Line 1.   Expression: 'gone'.  The application will now "
         "terminate.\n"},
        {kReportFatalAssert, false,
         "Fatal Error: [fTest] Fatal Assert failure at a.cpp, Line 1.   Expression: 'gone'.  The application will now "
         "terminate.\n"},
        // Reports that are not fatal leave their line too, also over a
        // full-screen window (a window larger than the screen is one).
        {kReportError, true, "Runtime Error: [fTest] Error: F : gone\n"},
        {kReportVerifyReturn, false,
         "**VERIFY RETURN**: [fTest] Verify return: F : gone.  Possible profile only crash introduced?\n"},
    };
    // Standard error is compared whole against the row's text, which proves it holds exactly one
    // line, or none for a null row.
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " fs " << row.fullscreen);
        fWin32Utils::GetWindowDesc().fullscreen = row.fullscreen;
        g_nextAnswer = kReportAnswerOk;
        testing::internal::CaptureStderr();
        ReportMessage(row.kind, nullptr, "gone", "fTest", 0, "a.cpp", 1, "F");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line ? row.line : "");
    }
}

// A run of the same report (a damaged file met by every lookup) gives its
// first line and then one line with the count of the rest, when another
// report or line of debug text comes or at the latest at exit; reports from one place with other
// texts each keep their line.
TEST_F(ReportTest, RepeatedReportsGiveOneLineAndACount) {
    FlushRepeatedReportLines();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i)
        ReportMessage(kReportError, nullptr, TempFormat("bad block %d", 7), "fModel", 0, "m.cpp", 40, "Load");
    ReportMessage(kReportError, nullptr, "other", "fModel", 0, "m.cpp", 41, "Load");
    ReportMessage(kReportError, nullptr, "other again", "fModel", 0, "m.cpp", 41, "Load");
    ReportMessage(kReportError, nullptr, "other again", "fModel", 0, "m.cpp", 41, "Load");
    ReportMessage(kReportError, nullptr, "other again", "fModel", 0, "m.cpp", 42, "Load");
    FlushRepeatedReportLines();
    ReportMessage(kReportError, nullptr, "after", "fModel", 0, "m.cpp", 41, "Load");
    // A line of debug text ends the run: the count comes above it.
    ReportMessage(kReportError, nullptr, "after", "fModel", 0, "m.cpp", 41, "Load");
    ReportMessage(kReportError, nullptr, "after", "fModel", 0, "m.cpp", 41, "Load");
    WriteDebugOutput("a script's line");
    // This report follows the debug line, so it begins a new run: it gets its own line, and the
    // final flush adds no count.
    ReportMessage(kReportError, nullptr, "after", "fModel", 0, "m.cpp", 41, "Load");
    FlushRepeatedReportLines();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Runtime Error: [fModel] Error: Load : bad block 7\n"
              "(the report above came 19 more times)\n"
              "Runtime Error: [fModel] Error: Load : other\n"
              "Runtime Error: [fModel] Error: Load : other again\n"
              "(the report above came 1 more time)\n"
              "Runtime Error: [fModel] Error: Load : other again\n"
              "Runtime Error: [fModel] Error: Load : after\n"
              "(the report above came 2 more times)\n"
              "Runtime Error: [fModel] Error: Load : after\n");
    // The debug text reaches only the debug handler, with a newline added; none of it goes to
    // standard error.
    EXPECT_EQ(g_debugText, "a script's line\n");
}

TEST_F(ReportTest, AssertDialogPutsExpressionOnItsOwnLine) {
    g_nextAnswer = kReportAnswerOk;
    ReportMessage(kReportFatalAssert, nullptr, "x > 0", "fKernel", 0, "k.cpp", 12, "F");
    // The dialog breaks the line before "Expression", where the standard-error line keeps three
    // spaces on one line.
    EXPECT_EQ(g_lastDialogText,
              "[fKernel] Fatal Assert failure at k.cpp, Line 12.  \nExpression: 'x > 0'.  The application will now "
              "terminate.");
}

TEST_F(ReportTest, ChannelWithoutListenersGivesDefault) {
    // A channel with no listeners returns its own default result, even for a fatal kind, and
    // nothing asks the provider.
    fReportChannel lua("LuaDebug", kReportResultContinue);
    EXPECT_EQ(ReportMessage(kReportFatalError2, &lua, "m", "_frLua", 0, "f", 1, "g"), kReportResultContinue);
    fReportChannel other("Other", kReportResultIgnored);
    EXPECT_EQ(ReportMessage(kReportFatalError2, &other, "m", "_frLua", 0, "f", 1, "g"), kReportResultIgnored);
    EXPECT_EQ(g_dialogs, 0);
}

TEST_F(ReportTest, ListenersSeeRecordsInOrderAndFirstAnswerWins) {
    fReportChannel ch("Ch", kReportResultContinue);
    CountingListener a, b;
    a.answer = kReportResultIgnored;
    b.answer = kReportResultStop;
    ASSERT_EQ(a.Attach(&ch), 0);
    ASSERT_EQ(b.Attach(&ch), 0);
    // b overwrites a's answer: listeners run in order and each may set it.
    EXPECT_EQ(ReportMessage(kReportError, &ch, "msg", "tag", 0x55, "f.cpp", 3, "Fn"), kReportResultStop);
    ASSERT_EQ(a.kinds.size(), 1u);
    ASSERT_EQ(b.kinds.size(), 1u);
    // Flags reach listeners unchanged.
    EXPECT_EQ(a.flags[0], 0x55u);
    EXPECT_EQ(a.texts[0], "[tag] Error: Fn : msg");
    EXPECT_EQ(b.Detach(&ch), 0);
    // With b detached only a answers, which gives Ignored.
    EXPECT_EQ(ReportMessage(kReportError, &ch, "msg", "tag", 0, "f.cpp", 3, "Fn"), kReportResultIgnored);
}

struct ReentrantListener : fReportListener {
    int32_t inner = -1;
    int calls = 0;
    void OnReport(fReportRecord& r) override {
        ++calls;
        // This report comes while the same channel is dispatching. It returns Continue and goes to
        // the debug output instead of reaching the listener again.
        inner = ReportMessage(kReportFatalError2, r.channel, "inner", "fIn", 0, "x", 1, "y");
        r.result = kReportResultIgnored;
    }
};

TEST_F(ReportTest, ReportFromInsideListenerGoesToDebugOutput) {
    fReportChannel ch("Ch", kReportResultContinue);
    ReentrantListener l;
    l.Attach(&ch);
    // The outer call returns the listener's Ignored, and calls stays at 1, so the inner report
    // never re-entered the listener.
    EXPECT_EQ(ReportMessage(kReportMessage, &ch, "outer", "fOut", 0, "x", 1, "y"), kReportResultIgnored);
    EXPECT_EQ(l.calls, 1);
    EXPECT_EQ(l.inner, kReportResultContinue);
    EXPECT_EQ(g_debugText, "[fIn] Fatal Error: inner.  The application will now terminate.\n");
    // The busy flag is clear again afterwards.
    g_debugText.clear();
    EXPECT_EQ(ReportMessage(kReportMessage, &ch, "again", "fOut", 0, "x", 1, "y"), kReportResultIgnored);
    EXPECT_EQ(l.calls, 2);
}

struct SlowListener : fReportListener {
    std::atomic<int> calls{0};
    std::atomic<bool> otherDone{false};
    std::thread other;
    bool otherFinishedEarly = false;
    void OnReport(fReportRecord& r) override {
        // Only the first call starts the other thread; that thread's report on the same channel
        // becomes the second call.
        if (calls.fetch_add(1) == 0) {
            fReportChannel* ch = r.channel;
            other = std::thread([this, ch] {
                ReportMessage(kReportMessage, ch, "second", "t", 0, "f", 1, "g");
                otherDone = true;
            });
            // The sleep gives the other thread time to finish if nothing held it back;
            // otherFinishedEarly records whether it did.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            otherFinishedEarly = otherDone.load();
        }
    }
};

TEST_F(ReportTest, ReportFromAnotherThreadWaitsForDispatch) {
    fReportChannel ch("Ch", kReportResultContinue);
    SlowListener l;
    l.Attach(&ch);
    ReportMessage(kReportMessage, &ch, "first", "t", 0, "f", 1, "g");
    // The thread is a member of l, so it is joined before l goes out of scope.
    l.other.join();
    // A false flag shows the second report waited for the first dispatch to end. The empty debug
    // text shows it was not treated as re-entry.
    EXPECT_FALSE(l.otherFinishedEarly);
    EXPECT_EQ(l.calls.load(), 2);
    EXPECT_TRUE(g_debugText.empty());
}

TEST_F(ReportTest, AttachDetachRules) {
    CountingListener l;
    std::vector<fReportChannel*> chans;
    // There are eleven channels, one more than the number of connection records a listener has.
    for (int i = 0; i < 11; ++i) chans.push_back(new fReportChannel(("c" + std::to_string(i)).c_str(), 3));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(l.Attach(chans[i]), 0) << i;
    EXPECT_EQ(l.Attach(chans[10]), -1);  // no free connection record
    EXPECT_EQ(l.Attach(chans[0]), -1);   // already attached
    EXPECT_EQ(l.Attach(nullptr), -3);
    EXPECT_EQ(l.Detach(nullptr), -3);
    EXPECT_EQ(l.Detach(chans[10]), -3);  // not attached
    EXPECT_EQ(l.Detach(chans[3]), 0);
    // The record freed by detaching channel 3 is what makes room for channel 10.
    EXPECT_EQ(l.Attach(chans[10]), 0);   // the freed record is reused
    delete chans[10];                    // the channel detaches its listeners
    EXPECT_FALSE(l.IsAttached(chans[10]));
    {
        CountingListener shortLived;
        shortLived.Attach(chans[0]);
        EXPECT_EQ(chans[0]->GetListenerCount(), 2u);
    }
    EXPECT_EQ(chans[0]->GetListenerCount(), 1u);
    // Clearing the channel also clears the listener's side, so IsAttached turns false.
    chans[0]->RemoveAllListeners();
    EXPECT_EQ(chans[0]->GetListenerCount(), 0u);
    EXPECT_FALSE(l.IsAttached(chans[0]));
    for (int i = 0; i < 10; ++i) delete chans[i];
}

TEST(ReportText, KindsFormat) {
    struct Row {
        int32_t kind;
        const char* text;
    };
    // Kinds 3 and 5 format alike, as do 4 and 6; kind 9 ignores every argument.
    const Row rows[] = {
        {0, "[T] Assert failure at f.cpp, Line 9.   Expression: 'm'."},
        {1, "[T] Fatal Assert failure at f.cpp, Line 9.   Expression: 'm'.  The application will now terminate."},
        {2, "[T] Verify return: Fn : m.  Possible profile only crash introduced?"},
        {3, "[T] Error: Fn : m"},
        {5, "[T] Error: Fn : m"},
        {4, "[T] Fatal Error: m.  The application will now terminate."},
        {6, "[T] Fatal Error: m.  The application will now terminate."},
        {7, "[T] Trace: f.cpp, Line 9"},
        {8, "[T] m"},
        {9, "ReportDebugMetrics: Not Enabled for this build."},
    };
    char buf[256];
    for (const Row& row : rows) {
        FormatReportText(buf, sizeof buf, row.kind, "m", "T", "f.cpp", 9, "Fn");
        EXPECT_STREQ(buf, row.text) << row.kind;
    }
    // A six-byte buffer holds five characters and the terminator, so "[T] message" is cut to "[T]
    // m".
    FormatReportText(buf, 6, 8, "message", "T", "", 0, "");
    EXPECT_STREQ(buf, "[T] m");
    // Null strings format as empty ones, leaving only the brackets and the space.
    FormatReportText(buf, sizeof buf, 8, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(buf, "[] ");
}

TEST(ReportText, LongTextIsCut) {
    std::string big(20000, 'x');
    // This is a plain TEST without the fixture, so it starts the report system itself.
    ReportSystemStartup();
    fReportChannel ch("Long", 3);
    CountingListener l;
    l.Attach(&ch);
    ReportMessage(kReportMessage, &ch, big.c_str(), "T", 0, "", 0, "");
    ASSERT_EQ(l.texts.size(), 1u);
    // Both the listener's text and TempFormat's result are cut to kReportTextSize - 1 characters,
    // which leaves room for the terminator.
    EXPECT_EQ(l.texts[0].size(), kReportTextSize - 1);
    const char* t = TempFormat("%s", big.c_str());
    EXPECT_EQ(std::strlen(t), kReportTextSize - 1);
}

TEST(ReportText, TempFormatBufferIsPerThread) {
    const char* mine = TempFormat("Lua fatal error: %s", "main");
    const char* theirs = nullptr;
    std::thread t([&] {
        theirs = TempFormat("Lua fatal error: %d", 42);
        EXPECT_STREQ(theirs, "Lua fatal error: 42");
    });
    t.join();
    EXPECT_NE(mine, theirs);
    EXPECT_STREQ(mine, "Lua fatal error: main");
    // The buffer is reused, so mine now reads "1". A TempFormat result holds only until the next
    // call on the same thread.
    EXPECT_EQ(TempFormat("%d", 1), mine);  // the same buffer is reused on this thread
}

// Runs last: after the lock is torn down reports only reach the debug output.
TEST_F(ReportTest, ZZAfterShutdownOnlyDebugOutput) {
    fReportChannel ch("Ch", kReportResultIgnored);
    CountingListener l;
    l.Attach(&ch);
    ReportSystemShutdown();
    // After shutdown even a fatal report returns Continue, skips the listener and the provider,
    // and goes only to the debug output.
    EXPECT_EQ(ReportMessage(kReportFatalError2, &ch, "late", "T", 0, "", 0, ""), kReportResultContinue);
    EXPECT_TRUE(l.kinds.empty());
    EXPECT_EQ(g_dialogs, 0);
    EXPECT_EQ(g_debugText, "[T] Fatal Error: late.  The application will now terminate.\n");
    ReportSystemStartup();
    // After restarting, the listener is reached again. It sets no answer, so the channel's default
    // of Ignored comes back.
    EXPECT_EQ(ReportMessage(kReportMessage, &ch, "back", "T", 0, "", 0, ""), kReportResultIgnored);
}

}  // namespace
