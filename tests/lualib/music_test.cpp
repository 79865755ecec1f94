// The script music library over the recording audio service: the arguments
// each function hands the stream (defaults, transitions, the fade-out, the
// pause flag), the volume clamp, the times and the sound duration; and the
// answers without a service.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/support/RecordingGameAudio.h"
#include "lualib/music.h"
#include "script/support/HostState.h"

namespace {

// Each test gets its own host state with the music module preloaded and then required, so the
// global music table exists before any test body runs.
class MusicLibTest : public ::testing::Test {
protected:
    MusicLibTest() {
        PreloadModule<music>(host.L());
        EXPECT_EQ(Run("music = require 'music'"), "");
    }
    // Runs a chunk and returns its error text, which is empty on success; clearing the stack
    // afterwards keeps leftover values out of the next call.
    std::string Run(const std::string& code) {
        std::string error = host.Run(code);
        lua_settop(host.L(), 0);
        return error;
    }
    // The value of one expression, as text.
    std::string Eval(const std::string& code) {
        // The stack is emptied first so that the tostring result is the only value on it and index
        // -1 reads it; a failing chunk gives "<error>", which no expected value equals.
        lua_settop(host.L(), 0);
        if (!host.Run("return tostring(" + code + ")").empty()) return "<error>";
        std::string s = lua_tostring(host.L(), -1);
        lua_settop(host.L(), 0);
        return s;
    }
    hosttest::Host host;
};

TEST_F(MusicLibTest, FunctionsInOrderThenTheTransitionConstants) {
    EXPECT_EQ(Eval("package.loaded.music == music"), "true");
    // The constants are not numbered in the order they are listed: Fade is 3 and AtEnd is 2.
    EXPECT_EQ(Eval("music.Transition_Immediate"), "1");
    EXPECT_EQ(Eval("music.Transition_Fade"), "3");
    EXPECT_EQ(Eval("music.Transition_AtEnd"), "2");
    for (const char* f : {"play", "stop", "stopwithfadeout", "pause", "unpause", "ispaused", "isplaying", "setvolume",
                          "totaltime", "timeelapsed", "timeremaining", "getaudduration", "settime"})
        EXPECT_EQ(Eval(std::string("type(music.") + f + ")"), "function") << f;
}

TEST_F(MusicLibTest, PlayAndStopPassTheirDefaultsAndArguments) {
    // The recorder lives for the whole test body and logs each call the library makes; the last
    // test constructs none and sees zeros.
    audiotest::RecordingGameAudio audio;
    // The five calls trace to: no arguments gives "", 1 and 0; transition 2.9 becomes 2 and the
    // time 'x' becomes 0; the number 7 arrives as the name "7"; a table gives the same defaults as
    // no arguments.
    ASSERT_EQ(Run("music.play() music.play('theme', music.Transition_Fade, 2.5) music.play('b', 2.9, 'x') "
                  "music.play(7, nil, nil) music.play({})"),
              "");
    ASSERT_EQ(audio.musicPlays.size(), 5u);
    struct Row {
        const char* name;
        int32_t transition;
        float time;
    } plays[] = {{"", 1, 0.0f}, {"theme", 3, 2.5f}, {"b", 2, 0.0f}, {"7", 1, 0.0f}, {"", 1, 0.0f}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(audio.musicPlays[i].name, plays[i].name) << i;
        EXPECT_EQ(audio.musicPlays[i].transition, plays[i].transition) << i;
        EXPECT_EQ(audio.musicPlays[i].fadeTime, plays[i].time) << i;
        EXPECT_EQ(audio.musicPlays[i].startFraction, 0.0f) << i;
    }

    // stop() gives mode 1 and time 0; stopwithfadeout() gives mode 3 and a fixed 2.0; the -3.7 in
    // the first place becomes mode -3 with no check against the constants.
    ASSERT_EQ(Run("music.stop() music.stop(music.Transition_Fade, 1.5) music.stopwithfadeout() music.stop(-3.7)"), "");
    ASSERT_EQ(audio.musicStops.size(), 4u);
    const int32_t modes[] = {1, 3, 3, -3};
    const float times[] = {0.0f, 1.5f, 2.0f, 0.0f};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(audio.musicStops[i].mode, modes[i]) << i;
        EXPECT_EQ(audio.musicStops[i].fadeTime, times[i]) << i;
    }
}

TEST_F(MusicLibTest, PauseFlagsVolumeClampTimesAndDuration) {
    audiotest::RecordingGameAudio audio;
    // Lua's truth rules decide the flag, so pause(0) pauses, because 0 is true, while pause(nil)
    // and pause(false) do not; unpause records false.
    ASSERT_EQ(Run("music.pause() music.pause(false) music.unpause() music.pause(0) music.pause(nil)"), "");
    ASSERT_EQ(audio.musicPauses.size(), 5u);
    const bool flags[] = {true, false, false, true, false};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(audio.musicPauses[i].pause, flags[i]) << i;
        EXPECT_EQ(audio.musicPauses[i].mode, 1) << i;
        EXPECT_EQ(audio.musicPauses[i].fadeTime, 0.0f) << i;
    }

    struct Row {
        const char* arg;
        float stored;
    } volumes[] = {{"1.7", 1.0f}, {"-2", 0.0f}, {"'x'", 0.0f}, {"0.25", 0.25f}, {"", 0.0f}, {"'0.5'", 0.5f}};
    for (const Row& row : volumes) {
        // Resetting to 9 before each call shows that every row stores a value, including the rows
        // that store 0.
        audio.musicVolume = 9.0f;
        ASSERT_EQ(Run(std::string("music.setvolume(") + row.arg + ")"), "") << row.arg;
        EXPECT_EQ(audio.musicVolume, row.stored) << row.arg;
    }
    // NaN comes through the clamp unchanged rather than being turned into 0 or 1.
    ASSERT_EQ(Run("music.setvolume(0/0)"), "");
    EXPECT_TRUE(std::isnan(audio.musicVolume));

    audio.musicTotal = 10.0f;
    audio.musicElapsed = 12.0f;
    audio.musicPlaying = true;
    // The remaining time is total minus elapsed with no floor: 10 - 12 gives -2.
    EXPECT_EQ(Eval("music.timeremaining()"), "-2");
    EXPECT_EQ(Eval("music.totaltime()"), "10");
    EXPECT_EQ(Eval("music.timeelapsed()"), "12");
    EXPECT_EQ(Eval("music.isplaying()"), "true");
    EXPECT_EQ(Eval("music.ispaused()"), "false");

    audio.soundDuration = 1.25f;
    EXPECT_EQ(Eval("music.getaudduration('drums')"), "1.25");
    EXPECT_EQ(Eval("music.getaudduration()"), "1.25");
    // A missing name is passed to the service as the empty string.
    EXPECT_EQ(audio.soundDurationNames, (std::vector<std::string>{"drums", ""}));

    ASSERT_EQ(Run("music.settime(3.5) music.settime() music.settime('x')"), "");
    // A missing time and the non-number 'x' both arrive as 0.
    EXPECT_EQ(audio.musicTimes, (std::vector<float>{3.5f, 0.0f, 0.0f}));
}

// With no service the queries answer 0 or false, and the commands raise no errors.
TEST_F(MusicLibTest, WithoutAServiceTheTimesAndDurationAreZero) {
    for (const char* call : {"music.totaltime()", "music.timeelapsed()", "music.timeremaining()",
                             "music.getaudduration('x')"})
        EXPECT_EQ(Eval(call), "0") << call;
    EXPECT_EQ(Eval("music.isplaying()"), "false");
    EXPECT_EQ(Run("music.play('x') music.stop() music.pause() music.unpause() music.setvolume(0.5) music.settime(1)"),
              "");
}

}  // namespace
