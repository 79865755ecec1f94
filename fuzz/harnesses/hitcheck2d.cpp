// Level collision outlines (Hitcheck2D): the input (see FuzzKindInput.h) is
// the block, the record first, with its four table pointers as fixups inside
// the block. A record the loader accepts makes the physics world's level
// object, which a few queries then cross.
#include <box2d/b2_math.h>

#include "FuzzHarness.h"
#include "FuzzResources.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResRef.h"
#include "objects/physics/Hitcheck2D.h"
#include "objects/physics/Hitcheck2DData.h"
#include "objects/physics/SharedPhyWorld.h"
#include "overlay/OverlayWriter.h"

namespace {
uint32_t CategoryOf(uint32_t value) { return value | 1u; }
}  // namespace

FE_FUZZ_HARNESS(hitcheck2d) {
    fuzz::StartResources();
    static bool registered = false;
    if (!registered) {
        Hitcheck2D::Register();
        registered = true;
    }
    fuzz::LoadKind({"BV2M", "Hitcheck2D", "hitcheck2d", 2}, fuzz::ParseKindInput(data, size), true,
                   [](fResOverlayScope* scope) {
                       fResRef<Hitcheck2D> ref("k", scope, true);
                       const auto* record = static_cast<const Hitcheck2DData*>(ref.GetData());
                       if (!record) return;
                       SharedPhyWorld world;
                       if (!world.CreateObject(record, &CategoryOf)) return;
                       uint32_t category = 0, *user = nullptr;
                       float fraction = 0.0f, normal[3] = {};  // x, y and a zero z
                       const float cx = 0.5f * (record->minX + record->maxX), cy = 0.5f * (record->minY + record->maxY);
                       Hitcheck2D::IntersectSphere(&world, b2Vec2(cx, cy), 1.0f, ~0u, 0, &category, &user);
                       Hitcheck2D::RayHitCheck(&world, b2Vec2(record->minX, record->minY),
                                               b2Vec2(record->maxX - record->minX, record->maxY - record->minY), ~0u,
                                               &fraction, normal, &category, &user, 1.0f, 0);
                       Hitcheck2D::SweepSphere(&world, b2Vec2(record->minX, cy), b2Vec2(record->maxX - record->minX, 0),
                                               0.5f, ~0u, 0, &fraction, normal, &category, &user);
                   });
    return 0;
}
