/*
 * Tells from the environment whether someone can answer on a desktop, and holds the process-wide
 * message-box settings (the abandon check and the helper switch) as atomics that any thread may
 * set and read.
 */
#include "platform/window/Window.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace platform {

bool HasInteractiveDesktop() {
    const char* ci = std::getenv("CI");
    // Any nonempty CI other than "false" in any case or "0" counts as a CI run, so CI=true or CI=1
    // gives false.
    if (ci && *ci && strcasecmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0) return false;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (strcasecmp(driver, "dummy") == 0 || strcasecmp(driver, "offscreen") == 0)) return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

namespace {
std::atomic<MessageBoxAbandonCheck> g_abandonCheck{nullptr};
std::atomic<bool> g_helperEnabled{false};
}  // namespace

void SetMessageBoxAbandonCheck(MessageBoxAbandonCheck check) { g_abandonCheck.store(check); }
MessageBoxAbandonCheck GetMessageBoxAbandonCheck() { return g_abandonCheck.load(); }
void EnableMessageBoxHelper() { g_helperEnabled.store(true); }
bool IsMessageBoxHelperEnabled() { return g_helperEnabled.load(); }

}  // namespace platform
