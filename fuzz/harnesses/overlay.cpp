// Overlay files: the input is the overlay's main file, loaded through the
// resource manager with the engine's kinds registered, every part asked
// for, then given back and unloaded with nothing left behind.
#include "FuzzHarness.h"
#include "FuzzResources.h"

FE_FUZZ_HARNESS(overlay) {
    fuzz::StartResources();
    const std::string base = fuzz::ScratchDir() + "/ovl";
    if (!fuzz::WriteFile(base + ".ovl", data, size)) fuzz::Fail("cannot write the input");
    fuzz::LoadOverlay(base);
    return 0;
}
