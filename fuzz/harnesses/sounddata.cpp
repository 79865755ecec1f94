// Sound data: the input (see FuzzKindInput.h) is the 40-byte BVAudio record
// and its stream, whose chunk 0 is the sample data. A loaded record either
// keeps no samples or sample storage of exactly its counted bytes, all of
// which are read.
#include "FuzzHarness.h"
#include "FuzzResources.h"
#include "audio/data/SoundData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResRef.h"
#include "overlay/OverlayWriter.h"

FE_FUZZ_HARNESS(sounddata) {
    fuzz::StartResources();
    fuzz::LoadKind({"BV2M", "BVAudio", "aud", 2}, fuzz::ParseKindInput(data, size), false,
                   [](fResOverlayScope* scope) {
                       fResRef<BVAudio> ref("k", scope, true);
                       const auto* record = static_cast<const SoundDataRecord*>(ref.GetData());
                       if (!record) return;
                       const int16_t* samples = record->GetSamples();
                       if (!samples) return;
                       const uint64_t bytes = record->GetSampleBytes();
                       if (bytes > (uint64_t(1) << 31)) fuzz::Fail("a record kept more samples than it may");
                       volatile int32_t sum = 0;
                       for (uint64_t i = 0; i < bytes / 2; ++i) sum = sum + samples[i];
                       (void)record->GetDuration();
                   });
    return 0;
}
