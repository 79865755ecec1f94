// Landscapes: the input (see FuzzKindInput.h) is the 112-byte header block
// and its stream, chunk words as the landscape writer gives them (the base
// block, then each chunk's and each shape-set block's content); loaded
// through the landscape kind's loader into the recording device.
#include "FuzzHarness.h"
#include "FuzzResources.h"
#include "overlay/OverlayWriter.h"

FE_FUZZ_HARNESS(landscape) {
    fuzz::StartResources();
    fuzz::LoadKind({"OMBR", "landscape", "landscape", 9}, fuzz::ParseKindInput(data, size), false);
    return 0;
}
