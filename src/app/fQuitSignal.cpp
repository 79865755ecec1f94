#include "app/fQuitSignal.h"

#include <pthread.h>

#include <csignal>

#include "core/win/fWin32Utils.h"
#include "platform/window/Window.h"
#include "script/frLua.h"

namespace {
volatile std::sig_atomic_t g_signalled = 0;
bool g_forwarded = false;
pthread_t g_mainThread;  // the thread that installed the handlers, which runs the scripts

// A script stuck in a loop would keep the frame loop from ever seeing the
// flag: the script states are interrupted as well. That is done on the
// thread that runs them, so a signal delivered to another thread is passed
// on to it.
void OnQuitSignal(int sig) {
    if (!pthread_equal(pthread_self(), g_mainThread)) {
        pthread_kill(g_mainThread, sig);
        return;
    }
    g_signalled = 1;
    frLua::InterruptScripts();
}

// Run by the script stall watch's hook on the main thread: a quit that the
// frame loop cannot read while a script holds it.
bool IsQuitWaiting() {
    return g_signalled || fWin32Utils::IsQuitRequested() || platform::GetWindowSystem().IsQuitPending();
}
}  // namespace

void StartScriptStallWatch() { frLua::StartStallWatch(&IsQuitWaiting); }
void StopScriptStallWatch() { frLua::StopStallWatch(); }
void NoteFrameProgress() { frLua::NoteScriptProgress(); }

void InstallQuitSignalHandlers() {
    g_mainThread = pthread_self();
    struct sigaction action = {};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal asks to quit the same way, unless the program was
    // started to outlive it (nohup leaves SIGHUP ignored).
    struct sigaction hangUp = {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
    // A message box up when a signal comes is taken down.
    platform::SetMessageBoxAbandonCheck(&IsQuitSignalled);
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
