/*
 * Keeps the one current subgame in a file-level pointer that the constructor sets and the
 * destructor clears, gives each player a screen fader, and maps between players and views by
 * walking the active-player mask upward from the local player.
 */
#include "game/subgame/SubGame.h"

#include <new>

#include "core/debug/fReport.h"
#include "platform/sys/Clock.h"

namespace {
SubGame* g_current = nullptr;
}  // namespace

SubGame::SubGame() {
    g_current = this;
    for (uint32_t i = 0; i < kPlayerCount; ++i) m_faders[i] = new (std::nothrow) ScreenFader(i + 1);
    m_timerStart = plat::MonotonicMilliseconds();
}

SubGame::~SubGame() {
    for (ScreenFader*& f : m_faders) {
        delete f;
        f = nullptr;
    }
    ReportMessage(kReportMessage, nullptr, "Needs Porting:", "SubGame", 0, __FILE__, __LINE__, "~SubGame");
    // Clears only when this is still current, so a subgame made before this one is destroyed stays
    // current.
    if (g_current == this) g_current = nullptr;
}

SubGame* SubGame::GetCurrent() { return g_current; }

float SubGame::GetProfileTime(bool restart) {
    const uint64_t now = plat::MonotonicMilliseconds();
    const float seconds = (float)(now - m_timerStart) * 0.001f;
    if (restart) m_timerStart = now;
    return seconds;
}

int32_t SubGame::GetLocalPlayer() const {
    // Bit 0 is never a player; mask 0x3 gives local player 1.
    for (int32_t i = 1; i < 32; ++i)
        if ((m_activePlayers >> i) & 1u) return i;
    return 0;
}

int32_t SubGame::GetPlayerIndex(int32_t n) const { return n > 0 ? n - 1 : GetLocalPlayer() - 1; }

int32_t SubGame::GetPlayerForView(int32_t view) const {
    int32_t p = GetLocalPlayer();
    if (p == 0 || view < 0) return -1;
    // With mask 0b1010, view 1 steps from player 1 to 3; view 2 runs out and gives -1.
    for (int32_t step = 0; step < view; ++step) {
        do {
            if (++p >= 32) return -1;
        } while (!((m_activePlayers >> p) & 1u));
    }
    return p;
}

int32_t SubGame::GetViewForPlayer(int32_t player) const {
    int32_t steps = 0;
    // Counts active players from the local one up to, not including, the player; mask 0b1010 and
    // player 3 give 1.
    for (int32_t i = GetLocalPlayer(); i > 0 && i < player && i < 32; ++i)
        if ((m_activePlayers >> i) & 1u) ++steps;
    return steps;
}
