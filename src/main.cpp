// Program entry. The memory system is already up (its start-up hook runs
// before any static constructor) and goes down after the last static
// destructor. The entry makes the application and runs it. Failures inside
// end in an orderly shutdown; the exit status is 1 when start-up failed (the
// window or the graphics device could not be made, after a fatal report)
// and 0 otherwise, also when a quit signal ended start-up early.
//
// The application here is the bare kit application: a window, the graphics
// device and the frame loop, with nothing in its frames yet.
#include <cstdlib>

#include "app/fApplication.h"
#include "app/fQuitSignal.h"
#include "services/cmdline/CommandLine.h"

namespace {

class BrisvellApplication final : public fApplication {
public:
    BrisvellApplication() : fApplication("BrisvellMobile", false, false, nullptr) {}
};

}  // namespace

int main(int argc, char** argv) {
    // SIGINT and SIGTERM end the frame loop like a closed window, and end
    // start-up early when they come before the first frame.
    InstallQuitSignalHandlers();
    CommandLine commandLine(CommandLine::JoinArguments(argc, argv).CStr());
    BrisvellApplication application;
    application.Run();
    return application.startupFailed ? EXIT_FAILURE : EXIT_SUCCESS;
}
