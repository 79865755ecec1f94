// Program entry. The memory system is already up (its start-up hook runs
// before any static constructor) and goes down after the last static
// destructor. The entry keeps the command line, runs the game's application
// and tears the command line down again.
//
// BrisvellMain always answers 0. A start-up that could not make the window
// or the graphics device (after a fatal report) still ends with a failure
// status, so that a launcher or script sees that nothing ran; a quit signal
// that ends start-up early is no failure.
#include <cstdlib>

#include "app/fQuitSignal.h"
#include "game/app/App.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/soft/SoftDevice.h"
#include "platform/window/MessageBoxHelper.h"
#include "services/cmdline/CommandLine.h"

namespace {
// SIGINT, SIGTERM and SIGHUP end the frame loop like a closed window, and end
// start-up early when they come before the first frame. The handlers go in
// before any other code of the process runs: from the executable's
// .preinit_array, which the dynamic loader calls before the initialisers of
// the shared libraries (those of the graphics and media libraries take a
// good tenth of a second), so a quit request in that time is not fatal.
// Started as the message-box helper, the program instead ends its box's
// process group on a termination request or when the engine is gone.
void InstallEarly(int argc, char** argv, char**) {
    if (platform::IsMessageBoxHelperCall(argc, argv)) {
        platform::PrepareMessageBoxHelper();
        return;
    }
    InstallQuitSignalHandlers();
    platform::EnableMessageBoxHelper();
}
__attribute__((section(".preinit_array"), used)) void (*const g_quitHandlersEntry)(int, char**, char**) =
    InstallEarly;
}  // namespace

int main(int argc, char** argv) {
    if (platform::IsMessageBoxHelperCall(argc, argv)) return platform::RunMessageBoxHelper(argc, argv);
    // The graphics device's call and draw logs serve tests; the game keeps
    // none. Its scene moves, so every pass is drawn: comparing a pass's
    // inputs with a kept copy would cost a wait and memory for nothing
    // (FE_SOFT_DRAW_REPEATS=1 turns the comparison on).
    platform::gpu::record::SetRecording(false);
    platform::gpu::soft::SoftDevice::SetDrawRepeats(false);
    new CommandLine(CommandLine::JoinArguments(argc, argv).CStr());
    bool startupFailed = false;
    const int result = BrisvellMain(&startupFailed);
    delete CommandLine::Get();
    return startupFailed ? EXIT_FAILURE : result;
}
