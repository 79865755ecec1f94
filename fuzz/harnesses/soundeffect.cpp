// Sound-effect descriptions: the input (see FuzzKindInput.h) is the 20-byte
// description followed by its variants, with the variant table's pointer
// (and any other) as fixups inside the block. Filling play requests from
// it never leaves the block: a request names no sound (none lies in this
// overlay) and a variant's volume and pitch come from the block.
#include "FuzzHarness.h"
#include "FuzzResources.h"
#include "audio/data/SoundEffectDesc.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResRef.h"
#include "overlay/OverlayWriter.h"

FE_FUZZ_HARNESS(soundeffect) {
    fuzz::StartResources();
    fuzz::LoadKind({"BV2M", "SoundEffectDesc", "sfx", 1}, fuzz::ParseKindInput(data, size), false,
                   [](fResOverlayScope* scope) {
                       fResRef<SoundEffectDesc> ref("k", scope, true);
                       auto* desc = static_cast<SoundEffectDesc*>(ref.GetData());
                       if (!desc) return;
                       for (int i = 0; i < 4; ++i) {
                           SoundPlayRequest request;
                           SoundEffectDesc::FillRequest(&request, desc);
                           if (request.sound) fuzz::Fail("a request names a sound the overlay does not hold");
                       }
                   });
    return 0;
}
