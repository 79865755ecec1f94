// Font resources: the input (see FuzzKindInput.h) is the 32-byte header
// block and its stream, whose chunk 0 is the font data block; the Font
// kind's loader reads the block and hands the font to the module, which
// checks and fixes it up, and unloading takes it out again.
#include "FuzzHarness.h"
#include "FuzzResources.h"
#include "overlay/OverlayWriter.h"

FE_FUZZ_HARNESS(font) {
    fuzz::StartResources();
    fuzz::LoadKind({"OMBR", "Font", "fct", 2}, fuzz::ParseKindInput(data, size), false);
    return 0;
}
