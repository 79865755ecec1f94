// Program entry. The memory system is already up (its start-up hook runs
// before any static constructor) and goes down after the last static
// destructor. The entry makes the application, runs it and returns 0
// whatever happened inside: failures end in an orderly shutdown.
//
// The application here is the bare kit application: a window, the graphics
// device and the frame loop, with nothing in its frames yet.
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
    // SIGINT and SIGTERM end the frame loop like a closed window.
    InstallQuitSignalHandlers();
    CommandLine commandLine(CommandLine::JoinArguments(argc, argv).CStr());
    BrisvellApplication application;
    application.Run();
    return 0;
}
