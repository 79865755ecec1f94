// Fragment materials: the input (see FuzzKindInput.h) is the 40-byte
// material object and its stream, whose chunk holds the data block; the
// kind's loader checks the block and interns its names, and unloading gives
// them back (without a pipeline no effect is built).
#include "FuzzHarness.h"
#include "FuzzResources.h"
#include "overlay/OverlayWriter.h"

FE_FUZZ_HARNESS(material) {
    fuzz::StartResources();
    fuzz::LoadKind({"OMBR", "FragmentMaterial", "fgm", 2}, fuzz::ParseKindInput(data, size), false);
    return 0;
}
