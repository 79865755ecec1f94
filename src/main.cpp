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
#include "services/cmdline/CommandLine.h"

int main(int argc, char** argv) {
    // SIGINT and SIGTERM end the frame loop like a closed window, and end
    // start-up early when they come before the first frame.
    InstallQuitSignalHandlers();
    new CommandLine(CommandLine::JoinArguments(argc, argv).CStr());
    bool startupFailed = false;
    const int result = BrisvellMain(&startupFailed);
    delete CommandLine::Get();
    return startupFailed ? EXIT_FAILURE : result;
}
