/*
 * Starts the input system once. Its message hook is chained in front of the window layer's saved
 * hook, and the system comes from the test maker or the platform backend before becoming the
 * singleton. Shutdown deletes it and restores the saved hook.
 */
#include "app/fInput.h"

#include "core/win/fWin32Utils.h"
#include "input/DISystem.h"

namespace {

fInputSystem* g_system = nullptr;
fInput::SystemMaker g_maker = nullptr;
fWin32MessageHook g_savedHook = nullptr;
bool g_hookInstalled = false;

fInputSystem* MakePlatformSystem() {
    auto* system = new DISystem(platform::input::CreateInputBackend());
    // A system that fails to start is deleted and null is returned.
    if (system->Initialise()) return system;
    delete system;
    return nullptr;
}

}  // namespace

void fInput::SetSystemMaker(SystemMaker maker) { g_maker = maker; }

bool fInput::Initialise() {
    // An existing system means success, and no hook is touched.
    if (fInputSystem::Get()) return true;
    // The hook is installed at most once, even when an earlier call failed to make a system.
    if (!g_hookInstalled) {
        g_savedHook = fWin32Utils::GetMessageHook();
        fInputSetNextHook(g_savedHook);
        fWin32Utils::SetMessageHook(&fInputMessageHook);
        g_hookInstalled = true;
    }
    g_system = g_maker ? g_maker() : MakePlatformSystem();
    if (g_system) fInputSystem::SetInstance(g_system);
    return g_system != nullptr;
}

void fInput::Shutdown() {
    delete g_system;
    g_system = nullptr;
    // Without an installed hook the window layer's hook was never replaced, so there is nothing to
    // restore.
    if (!g_hookInstalled) return;
    fWin32Utils::SetMessageHook(g_savedHook);
    fInputSetNextHook(nullptr);
    g_savedHook = nullptr;
    g_hookInstalled = false;
}
