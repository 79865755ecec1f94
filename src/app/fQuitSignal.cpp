#include "app/fQuitSignal.h"

#include <csignal>

#include "core/win/fWin32Utils.h"
#include "script/frLua.h"

namespace {
volatile std::sig_atomic_t g_signalled = 0;
bool g_forwarded = false;

// A script stuck in a loop would keep the frame loop from ever seeing the
// flag: the script states are interrupted as well.
void OnQuitSignal(int) {
    g_signalled = 1;
    frLua::InterruptScripts();
}
}  // namespace

void InstallQuitSignalHandlers() {
    struct sigaction action = {};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool IsQuitSignalled() { return g_signalled != 0; }

void ClearQuitSignal() {
    g_signalled = 0;
    frLua::ClearScriptInterrupt();
    g_forwarded = false;
}

void ForwardQuitSignal() {
    if (!g_signalled || g_forwarded) return;
    g_forwarded = true;
    fWin32Utils::WindowProc(fWin32Utils::GetMainWindow(), kWM_QUIT, 0, 0);
}
