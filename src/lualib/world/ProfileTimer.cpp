/*
 * Holds the installed clock hook and the current timer as file-wide values; every reading goes
 * through the hook and is 0 without one.
 */
#include "lualib/world/ProfileTimer.h"

namespace {
ProfileClockHook g_clock = nullptr;
ProfileTimer* g_current = nullptr;
}  // namespace

void ProfileTimer::Reset() { elapsed = start = saved = 0; }
void ProfileTimer::Start() { start = Now(); }
void ProfileTimer::Stop() { elapsed = Now() - start; }

// Example: pausing at elapsed 500, then resuming at now 2000, gives start 1500, so a Stop at 2100
// gives 600.
void ProfileTimer::SetPaused(bool paused) {
    if (paused)
        saved = elapsed;
    else
        start = Now() - saved;
}

ProfileClockHook ProfileTimer::SetClockHook(ProfileClockHook hook) {
    ProfileClockHook previous = g_clock;
    g_clock = hook;
    return previous;
}

int64_t ProfileTimer::Now() { return g_clock ? (int64_t)g_clock() : 0; }

ProfileTimer* ProfileTimer::GetCurrent() { return g_current; }
void ProfileTimer::SetCurrent(ProfileTimer* timer) { g_current = timer; }
