// Fragment materials: the input (see FuzzKindInput.h) is the 40-byte
// material object and its stream, whose chunk holds the data block; the
// kind's loader checks the block and interns its names, then the loaded
// material's integer values are looked up (without a pipeline no effect is
// built).
#include "FuzzHarness.h"
#include "FuzzResources.h"
#include "core/name/fName.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResRef.h"
#include "overlay/OverlayWriter.h"
#include "render/res/FragmentMaterial.h"

FE_FUZZ_HARNESS(material) {
    fuzz::StartResources();
    fuzz::LoadKind({"OMBR", "FragmentMaterial", "fgm", 2}, fuzz::ParseKindInput(data, size), false,
                   [](fResOverlayScope* scope) {
                       fResRef<FragmentMaterial> ref("k", scope, true);
                       FragmentMaterial* m = ref.Get();
                       if (!m) return;
                       int32_t value = 0;
                       for (const char* name : {"passes", "layer", "k"}) m->GetInt(fName::Find(name), &value);
                       if (m->GetEffect(0)) fuzz::Fail("an effect without a pipeline");
                   });
    return 0;
}
