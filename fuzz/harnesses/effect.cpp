// Effect files: loaded into the pool over the recording device; what loads
// commits every technique and is released. A refused file is reported.
#include "FuzzEffects.h"
#include "FuzzHarness.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectFile.h"

FE_FUZZ_HARNESS(effect) {
    fuzz::QuietReports();
    if (size > UINT32_MAX) return 0;
    const unsigned live = fuzz::LiveShaders();
    // The flag of globals listing from the last byte, so both ways are fuzzed.
    const bool listGlobals = size > 0 && (data[size - 1] & 1);
    if (f3dxEffect* effect = f3dxEffectFile::Load(fuzz::EffectPool(), data, static_cast<uint32_t>(size), listGlobals,
                                                  nullptr))
        fuzz::CommitAndRelease(effect);
    fuzz::CheckEffectsFreed(live);
    return 0;
}
