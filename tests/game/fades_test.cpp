// Named timers, screen faders and the screen fade controller.
#include <gtest/gtest.h>

#include "game/flow/NamedEventRegistry.h"
#include "game/flow/ScreenFadeController.h"
#include "game/flow/ScreenFader.h"

namespace {

// N stands for ScreenFader::kNone, the value these tests pass or expect when a fade-in or fade-out
// time is not requested.
constexpr float N = ScreenFader::kNone;

// Dereferences the registry singleton without a check; the first test shows it already holds the
// game-flow events before any test runs.
NamedEventRegistry& Reg() { return *NamedEventRegistry::Get(); }
// Only for registered names: for an unknown name Find returns kNoEntry, and GetEntry is then
// dereferenced anyway.
const NamedEventRegistry::Entry& EntryOf(const char* name) { return *Reg().GetEntry(Reg().Find(name)); }

// Name lookups ignore case: "screenfadedin" and "ONSUBGAMEREADY" find the entries registered as
// "ScreenFadedIn" and "OnSubGameReady".
TEST(NamedTimers, TheGameFlowEventsExistBeforeMain) {
    EXPECT_NE(Reg().Find("OnSubGameReady"), NamedEventRegistry::kNoEntry);
    EXPECT_EQ(Reg().Find("screenfadedin"), GetScreenFadedInEvent().GetIndex());
    EXPECT_EQ(GetOnSubGameReadyEvent().GetIndex(), Reg().Find("ONSUBGAMEREADY"));
    NamedEvent again("ScreenFadedIn");  // the same name shares the entry
    EXPECT_EQ(again.GetIndex(), GetScreenFadedInEvent().GetIndex());
}

// Flag values as these steps show them: 1 is started, 2 is running, 3 is both; Advance adds time
// to a started entry and EndFrame clears the started bit only from running entries.
TEST(NamedTimers, StartResetRestartAdvanceAndEndFrame) {
    NamedEvent ev("TimerA");
    Reg().Start("timera");
    // Start alone gives flags 1: started, not running.
    EXPECT_EQ(EntryOf("TimerA").flags, 1u);
    Reg().Advance(0.5f);
    Reg().Start("TIMERA");  // already started: keeps its time
    EXPECT_FLOAT_EQ(ev.GetTime(), 0.5f);
    Reg().EndFrame();  // started but not running: flags stay
    EXPECT_EQ(EntryOf("TimerA").flags, 1u);

    Reg().Restart("TimerA");
    // Restart sets both bits and sets the time back to 0.
    EXPECT_EQ(EntryOf("TimerA").flags, 3u);
    EXPECT_EQ(ev.GetTime(), 0.0f);
    Reg().Advance(0.25f);
    Reg().EndFrame();
    // EndFrame cleared the started bit of the running entry, leaving only 2.
    EXPECT_EQ(EntryOf("TimerA").flags, 2u);
    EXPECT_TRUE(ev.IsRunning());
    EXPECT_FALSE(ev.IsStarted());
    Reg().Restart("TimerA");
    Reg().Reset("TimerA");  // a running entry keeps running but is no longer started
    EXPECT_EQ(EntryOf("TimerA").flags, 2u);
    Reg().Advance(0.25f);
    // Restart set the time back to 0, so only this 0.25 counts.
    EXPECT_FLOAT_EQ(ev.GetTime(), 0.25f);

    // While paused, the 1.0 s advance adds nothing.
    Reg().SetPaused(true);
    Reg().Advance(1.0f);
    Reg().SetPaused(false);
    // The skip drops the next 1.0 s advance, so the time becomes 0.25 + 0.5 = 0.75.
    Reg().SkipNextAdvance();
    Reg().Advance(1.0f);
    Reg().Advance(0.5f);
    EXPECT_FLOAT_EQ(ev.GetTime(), 0.75f);

    ev.Reset();
    Reg().Start("TimerA");  // running but not started: Start begins again
    EXPECT_EQ(EntryOf("TimerA").flags, 1u);
    EXPECT_EQ(ev.GetTime(), 0.0f);

    Reg().Start("NeverRegistered");  // does nothing
    // Start does not register a name it cannot find.
    EXPECT_EQ(Reg().Find("NeverRegistered"), NamedEventRegistry::kNoEntry);
}

// The condition reads this global, so the test can switch it between advances.
bool g_allow = false;
bool Allow() { return g_allow; }

TEST(NamedTimers, ConditionGatesTheTime) {
    NamedEvent ev("Gated", &Allow);
    ev.Restart();
    Reg().Advance(1.0f);
    EXPECT_EQ(ev.GetTime(), 0.0f);
    g_allow = true;
    Reg().Advance(1.0f);
    EXPECT_FLOAT_EQ(ev.GetTime(), 1.0f);
}

class Fades : public ::testing::Test {
protected:
    // Constructing the controller makes it the one ScreenFadeController::Get returns, as the first
    // fade test checks.
    ScreenFadeController controller{nullptr};
    // One frame as the game flow runs it: fade-out request, fade-in request, advance.
    void Frame(float in, float out, uint32_t id = 0, float dt = 0.125f) {
        controller.FadeOut(out, id);
        controller.FadeIn(in, id);
        controller.Advance(dt);
    }
    // Returns the 1-based number of the first frame after which id 0 is in the given state, or -1
    // if that does not happen within the limit.
    int FramesUntil(uint32_t state, float in, float out, int limit = 200) {
        for (int i = 1; i <= limit; ++i) {
            Frame(in, out);
            if (controller.GetState(0) == state) return i;
        }
        return -1;
    }
};

TEST_F(Fades, FadeOutAskedEveryFrameCompletesAfterItsDuration) {
    EXPECT_EQ(ScreenFadeController::Get(), &controller);
    // 1.0 s at 0.125 s a frame: the frame that sees 1.0 s elapsed completes it.
    EXPECT_EQ(FramesUntil(ScreenFadeController::kFadedOut, N, 1.0f), 9);
    // Level 1.0 is the fully covered screen.
    EXPECT_EQ(controller.GetSlot(0).level, 1.0f);
    Frame(N, 1.0f);  // faded out: nothing
    EXPECT_EQ(controller.GetState(0), (uint32_t)ScreenFadeController::kFadedOut);
}

TEST_F(Fades, ShorterRequestShortensAFadeOutAndLongerDoesNotSlowIt) {
    // The first frame only starts the fade; the next four add 4 × 0.125 = 0.5 s of the 2.0 s.
    for (int i = 0; i < 5; ++i) Frame(N, 2.0f);  // level 0.25 after 4 frames of 0.5 s
    EXPECT_FLOAT_EQ(controller.GetSlot(0).level, 0.25f);
    // The 0.5 s request finishes the remaining 0.75 in 4 frames, where the 2.0 s pace would need
    // another 1.5 s, or 12 frames.
    EXPECT_EQ(FramesUntil(ScreenFadeController::kFadedOut, N, 0.5f), 4);
    ScreenFadeController other{nullptr};
    for (int i = 0; i < 5; ++i) {
        other.FadeOut(1.0f, 1);
        other.Advance(0.125f);
    }
    other.FadeOut(5.0f, 1);  // longer than what remains: the fade keeps its pace
    // 0.625 is five advances of 0.125 at the 1.0 s pace; the 5.0 s request did not lower it.
    EXPECT_FLOAT_EQ(other.GetSlot(1).level, 0.625f);
}

TEST_F(Fades, CompletedFadeInRestartsScreenFadedIn) {
    // A fade-out of 0 takes two frames: one to start it, one to complete it.
    Frame(N, 0.0f);
    Frame(N, 0.0f);
    ASSERT_EQ(controller.GetState(0), (uint32_t)ScreenFadeController::kFadedOut);
    NamedEvent& ev = GetScreenFadedInEvent();
    ev.Reset();
    // The reset and end of frame clear the event, so the started and running bits seen below come
    // from the finished fade-in.
    Reg().EndFrame();
    const int frames = FramesUntil(ScreenFadeController::kClear, 0.5f, N);
    // As with the 1.0 s fade-out, one frame more than 0.5 / 0.125 = 4.
    EXPECT_EQ(frames, 5);
    EXPECT_TRUE(ev.IsStarted() && ev.IsRunning());
    // The time is 0 because no registry advance has run since the fade-in restarted the event.
    EXPECT_EQ(ev.GetTime(), 0.0f);
    EXPECT_EQ(controller.GetSlot(0).level, 0.0f);
}

TEST_F(Fades, ZeroIsARequestAndMinusOneIsNone) {
    Frame(N, N);
    Frame(N, N);
    EXPECT_EQ(controller.GetState(0), (uint32_t)ScreenFadeController::kClear);
    // Zero is a real request: one frame enters the fading-out state, a second completes it.
    Frame(N, 0.0f);
    EXPECT_EQ(controller.GetState(0), (uint32_t)ScreenFadeController::kFadingOut);
    Frame(N, 0.0f);
    EXPECT_EQ(controller.GetState(0), (uint32_t)ScreenFadeController::kFadedOut);
    controller.FadeIn(-1.0f, 0);
    EXPECT_EQ(controller.GetState(0), (uint32_t)ScreenFadeController::kFadedOut);
    controller.FadeOut(1.0f, 9);  // id out of range
    // No state is stored for an id out of range; GetState reads 0 for it.
    EXPECT_EQ(controller.GetState(9), 0u);

    ScreenFader f(3);
    EXPECT_EQ(f.GetFadeIn(), N);
    EXPECT_EQ(f.GetFadeOut(), N);
    f.SetZero();
    EXPECT_EQ(f.GetFadeIn(), 0.0f);
    // A fade-out request drops the fade-in, so a fader holds at most one of the two times.
    f.FadeOut(0.0f);
    EXPECT_EQ(f.GetFadeIn(), N);
    EXPECT_EQ(f.GetFadeOut(), 0.0f);
    // SetFull sets the fade-in to 1.0 and drops the fade-out.
    f.SetFull();
    EXPECT_EQ(f.GetFadeIn(), 1.0f);
    EXPECT_EQ(f.GetFadeOut(), N);
    f.Clear();
    EXPECT_EQ(f.GetFadeIn(), N);
}

// The rows show Merge's rules: another id changes nothing, two fade-ins or two fade-outs keep the
// shorter, a fade-out replaces a fade-in unless it is 0, when both are kept.
TEST(FaderMerge, Rows) {
    struct Row {
        uint32_t aId;
        float aIn, aOut;
        uint32_t bId;
        float bIn, bOut;
        float in, out;
    } rows[] = {
        {0, 1.0f, N, 1, 0.5f, 3.0f, 1.0f, N},  // other slot: nothing
        {0, N, N, 0, N, N, N, N},
        {0, N, N, 0, 1.5f, N, 1.5f, N},
        {0, 2.0f, N, 0, 0.5f, N, 0.5f, N},
        {0, 0.0f, N, 0, 2.0f, N, 0.0f, N},
        {0, 1.0f, N, 0, N, 3.0f, N, 3.0f},    // a fade-out cancels the fade-in
        {0, 1.0f, N, 0, N, 0.0f, 1.0f, 0.0f},  // a fade-out of 0 keeps it
        {0, N, 2.5f, 0, N, 4.0f, N, 2.5f},
    };
    // Each side asks for at most one of the two times.
    auto make = [](uint32_t id, float in, float out) {
        // Passing N for both leaves a fader with neither time set.
        ScreenFader f(id);
        if (in != N) f.FadeIn(in);
        if (out != N) f.FadeOut(out);
        return f;
    };
    for (const Row& r : rows) {
        ScreenFader a = make(r.aId, r.aIn, r.aOut);
        const ScreenFader b = make(r.bId, r.bIn, r.bOut);
        a.Merge(b);
        EXPECT_EQ(a.GetFadeIn(), r.in) << r.aIn << " " << r.aOut << " <- " << r.bIn << " " << r.bOut;
        EXPECT_EQ(a.GetFadeOut(), r.out) << r.aIn << " " << r.aOut << " <- " << r.bIn << " " << r.bOut;
        // Merge leaves the merged-in fader's id as it was.
        EXPECT_EQ(b.GetId(), r.bId);
    }
}

// True only while the controller has the fader's id fading in and the fader itself asks for
// neither a fade-in nor a fade-out.
TEST(FaderMerge, IsFadeInUnrequested) {
    ScreenFadeController c(nullptr);
    ScreenFader f(2);
    EXPECT_FALSE(f.IsFadeInUnrequested());  // clear
    c.FadeOut(1.0f, 2);
    EXPECT_FALSE(f.IsFadeInUnrequested());  // fading out
    // Unlike the frame-driven fixture, a fade-out of 0 reaches kFadedOut here with no advance.
    c.FadeOut(0.0f, 2);
    ASSERT_EQ(c.GetState(2), (uint32_t)ScreenFadeController::kFadedOut);
    EXPECT_FALSE(f.IsFadeInUnrequested());  // covered
    c.FadeIn(1.0f, 2);
    ASSERT_EQ(c.GetState(2), (uint32_t)ScreenFadeController::kFadingIn);
    EXPECT_TRUE(f.IsFadeInUnrequested());
    // A fade-out of 0 counts as a request, so the fader is no longer unrequested.
    f.FadeOut(0.0f);  // fade-in none, fade-out 0: a request
    EXPECT_FALSE(f.IsFadeInUnrequested());
    f.FadeIn(1.0f);
    EXPECT_FALSE(f.IsFadeInUnrequested());
    // The controller never touched id 1, so its state is not fading in.
    ScreenFader other(1);  // another id's state is clear
    EXPECT_FALSE(other.IsFadeInUnrequested());
}

}  // namespace
