// The running clock of a subgame, in microseconds. "Now" is the game's
// frame time stamp, read through a clock hook the game installs (0 without
// one), so every reading within one frame gives the same time. The timer of
// the live subgame is the current one.
#pragma once
#include <cstdint>

using ProfileClockHook = uint64_t (*)();

class ProfileTimer {
public:
    // All three values 0.
    void Reset();
    // start = now.
    void Start();
    // elapsed = now - start.
    void Stop();
    // true: saved = elapsed; false: start = now - saved, so the next Stop
    // goes on from the saved time.
    void SetPaused(bool paused);

    int64_t GetElapsed() const { return elapsed; }

    int64_t elapsed = 0;
    int64_t start = 0;
    int64_t saved = 0;

    static ProfileClockHook SetClockHook(ProfileClockHook hook);
    static int64_t Now();

    static ProfileTimer* GetCurrent();
    static void SetCurrent(ProfileTimer* timer);
};
