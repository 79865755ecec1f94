// The choice of window backend, and the state every backend shares. Adding
// a backend is one more folder and one more row below.
#include "platform/window/Window.h"

#include <atomic>

#include "platform/window/sdl/SdlWindowBackend.h"

namespace platform {

namespace {

struct Backend {
    const char* name;
    WindowSystem& (*get)();
};

// The first row is the default.
constexpr Backend kBackends[] = {
    {"sdl", &sdl::GetSdlWindowSystem},
};

std::atomic<bool> g_padInputEnabled{true};

}  // namespace

WindowSystem& GetWindowSystem() {
    static WindowSystem& system = kBackends[0].get();
    return system;
}

void SetPadInputEnabled(bool enabled) { g_padInputEnabled.store(enabled); }
bool IsPadInputEnabled() { return g_padInputEnabled.load(); }

}  // namespace platform
