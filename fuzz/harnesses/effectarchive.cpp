// Effect archives: every entry loaded into the pool over the recording
// device with the archive's shared shaders; each effect that loads commits
// every technique and is released.
#include "FuzzEffects.h"
#include "FuzzHarness.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectArchive.h"

namespace {

struct CommitEach : f3dxEffectArchiveSink {
    void Add(const char*, f3dxEffect* effect) override {
        if (effect) fuzz::CommitAndRelease(effect);
    }
};

}  // namespace

FE_FUZZ_HARNESS(effectarchive) {
    fuzz::QuietReports();
    if (size > UINT32_MAX) return 0;
    const unsigned live = fuzz::LiveShaders();
    {
        f3dxEffectArchive archive;
        CommitEach sink;
        if (archive.SetBytes(data, static_cast<uint32_t>(size))) archive.LoadEntries(fuzz::EffectPool(), &sink);
    }
    fuzz::CheckEffectsFreed(live);
    return 0;
}
