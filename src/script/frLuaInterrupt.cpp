// frLua's quit interrupt: a count hook on every open script state (and the
// coroutine it runs) that raises an error, so that a quit request (a signal,
// a closed window) can end a script that never returns.
//
// Every hook change is made on the thread that runs the scripts: a signal
// handler there, or the stall watch's signal sent to it. A coroutine takes
// its state's hook each time it is resumed (lua_resume), so arming the main
// thread and the running coroutine reaches every thread.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "script/frLua.h"

namespace {

constexpr int kMaxStates = 16;
std::atomic<lua_State*> g_states[kMaxStates];
volatile std::sig_atomic_t g_requested = 0;

// The stall watch.
volatile std::sig_atomic_t g_polling = 0;  // the watch asks for the poll hook
std::atomic<uint32_t> g_progress{0};
bool (*g_quitCheck)() = nullptr;
pthread_t g_scriptThread;
int g_watchSignal = 0;
std::thread* g_watch = nullptr;
std::atomic<bool> g_watchStop{false};

void SetHook(lua_State* L, lua_Hook hook, int mask, int count) {
    lua_sethook(L, hook, mask, count);
    if (lua_State* co = lua_runningthread(L)) lua_sethook(co, hook, mask, count);
}

void SetAll(lua_Hook hook, int mask, int count) {
    for (std::atomic<lua_State*>& slot : g_states)
        if (lua_State* L = slot.load(std::memory_order_acquire)) SetHook(L, hook, mask, count);
}

[[noreturn]] void Raise(lua_State* L) {
    // From here on the protected calls of the script do not catch it.
    lua_setstopping(L, 1);
    lua_pushstring(L, frLua::kInterruptMessage);
    lua_error(L);
    __builtin_unreachable();
}

void InterruptHook(lua_State* L, lua_Debug*) { Raise(L); }

void Arm(lua_State* L) { SetHook(L, InterruptHook, LUA_MASKCOUNT, frLua::kInterruptCount); }

// Set while the scripts have held the thread for a while: looks for a quit
// request now and then and stops the script at once when one is pending.
void PollHook(lua_State* L, lua_Debug*) {
    if (g_requested || (g_quitCheck && g_quitCheck())) {
        frLua::InterruptScripts();
        Raise(L);
    }
}

// The watch's signal, on the script thread: sets or clears the poll hook.
void OnWatchSignal(int) {
    if (g_requested) return;  // the interrupt's hook stays
    if (g_polling)
        SetAll(PollHook, LUA_MASKCOUNT, frLua::kPollCount);
    else
        SetAll(nullptr, 0, 0);
}

void WatchMain() {
    using namespace std::chrono;
    constexpr auto kTick = milliseconds(100);
    const int stallTicks = static_cast<int>(frLua::kStallMilliseconds / 100);
    uint32_t seen = g_progress.load(std::memory_order_relaxed);
    int still = 0;
    while (!g_watchStop.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(kTick);
        const uint32_t now = g_progress.load(std::memory_order_relaxed);
        still = now == seen ? still + 1 : 0;
        seen = now;
        // While the stall lasts the signal is sent again every half second,
        // so a hook change that raced with a coroutine switch is made again.
        const bool poll = still >= stallTicks;
        const bool changed = poll != (g_polling != 0);
        if ((changed || (poll && (still - stallTicks) % 5 == 0)) && !g_requested) {
            g_polling = poll ? 1 : 0;
            pthread_kill(g_scriptThread, g_watchSignal);
        }
    }
}

}  // namespace

void frLua::InterruptScripts() {
    g_requested = 1;
    for (std::atomic<lua_State*>& slot : g_states)
        if (lua_State* L = slot.load(std::memory_order_acquire)) Arm(L);
}

void frLua::ClearScriptInterrupt() {
    g_requested = 0;
    g_polling = 0;
    for (std::atomic<lua_State*>& slot : g_states) {
        if (lua_State* L = slot.load(std::memory_order_acquire)) {
            SetHook(L, nullptr, 0, 0);
            lua_setstopping(L, 0);
        }
    }
}

bool frLua::IsInterruptRequested() { return g_requested != 0; }

bool frLua::IsScriptRunStopped(lua_State* L) { return g_requested && L && lua_isstopping(L); }

bool frLua::IsInterruptError(lua_State* L, int index) {
    // While a script is being stopped, whatever error ends it (an error
    // handler may have replaced the message) is the interrupt's.
    if (g_requested && lua_isstopping(L)) return true;
    if (lua_type(L, index) != LUA_TSTRING) return false;
    return std::strcmp(lua_tostring(L, index), kInterruptMessage) == 0;
}

void frLua::AddInterruptible(lua_State* L) {
    // A closing state leaves the interrupt only after its finalizers, which
    // a quit request must reach as it reaches any other script.
    static const bool hooked = (lua_setclosehook([](lua_State* closing) { RemoveInterruptible(closing); }), true);
    (void)hooked;
    for (std::atomic<lua_State*>& slot : g_states) {
        lua_State* expected = nullptr;
        if (slot.compare_exchange_strong(expected, L, std::memory_order_acq_rel)) break;
    }
    if (g_requested)
        Arm(L);
    else if (g_polling)
        lua_sethook(L, PollHook, LUA_MASKCOUNT, kPollCount);
}

void frLua::RemoveInterruptible(lua_State* L) {
    for (std::atomic<lua_State*>& slot : g_states) {
        lua_State* expected = L;
        if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) break;
    }
}

bool frLua::StartStallWatch(bool (*quitCheck)()) {
    if (g_watch) return true;
    g_quitCheck = quitCheck;
    g_scriptThread = pthread_self();
    g_watchSignal = SIGRTMIN + 3;
    struct sigaction action = {};
    action.sa_handler = &OnWatchSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(g_watchSignal, &action, nullptr) != 0) return false;
    g_watchStop.store(false, std::memory_order_release);
    g_watch = new std::thread(WatchMain);
    return true;
}

void frLua::StopStallWatch() {
    if (!g_watch) return;
    g_watchStop.store(true, std::memory_order_release);
    g_watch->join();
    delete g_watch;
    g_watch = nullptr;
    g_polling = 0;
}

void frLua::NoteScriptProgress() { g_progress.fetch_add(1, std::memory_order_relaxed); }
