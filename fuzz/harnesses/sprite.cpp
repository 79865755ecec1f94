// Sprite sheets: the input (see FuzzKindInput.h) is the sheet's block and
// the pointer fixups inside it, a symbol block of the Sprite kind. A sheet
// that loads has every array inside its block, and every accessor reads
// within them.
#include <cmath>

#include "FuzzHarness.h"
#include "FuzzResources.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResRef.h"
#include "gui/res/Sprite.h"
#include "gui/res/SpriteType.h"
#include "overlay/OverlayWriter.h"

namespace {

float Exercise(const Sprite* s) {
    float sum = 0.0f;
    const float angles[] = {0.0f, 1.0f, -2.5f, 1e9f, INFINITY, NAN};
    const float times[] = {0.0f, 0.45f, -3.0f, 1e6f, NAN};
    for (int32_t a = -1; a <= (int32_t)s->GetAnimationCount(); ++a)
        for (float angle : angles)
            for (float time : times)
                if (const SpriteFrame* f = s->GetAnimationFrame(a, angle, time)) sum += f->width;
    sum += (float)s->FindAnimation("run") + (float)s->FindHotpoint("a") + (float)s->FindHotpoint("zz");
    for (uint32_t i = 0; i < s->GetFrameCount(); ++i) {
        const SpriteFrame& f = s->frames.Get()[i];
        sum += f.GetLocalRect().max.x;
        for (uint32_t h = 0; h < s->GetHotpointCount(); ++h) sum += f.GetHotpointOffset((int32_t)h).y;
        for (uint32_t k = 0; k < f.shapeCount; ++k) sum += f.shapes.Get()[k].GetCentre().x;
    }
    return sum;
}

}  // namespace

FE_FUZZ_HARNESS(sprite) {
    fuzz::StartResources();
    fuzz::LoadKind({"BV2M", "Sprite", "sprite", 102}, fuzz::ParseKindInput(data, size), true,
                   [](fResOverlayScope* scope) {
                       fResRef<Sprite> ref("k", scope, true);
                       if (!ref.IsLoaded()) return;
                       fRes::GetLock()->Enter();
                       const bool whole = SpriteType::IsWellFormed(ref.GetEntry()->owner, ref.Get());
                       fRes::GetLock()->Leave();
                       if (!whole) fuzz::Fail("a loaded sheet reaches past its block");
                       volatile float sink = Exercise(ref.Get());
                       (void)sink;
                   });
    return 0;
}
