/*
 * Registers a raw resource type for the level collision records and forwards 2D hit queries to the
 * shared physics world. When a present entry links, the type's entry event measures the bytes of
 * the overlay block from the record onward and runs the record's validation. A record that fails
 * is reported, its entry is set to the no-definition state and its handles are notified. Each
 * query function returns false for a null world and otherwise returns the world's answer
 * unchanged.
 */
#include "objects/physics/Hitcheck2D.h"

#include <new>

#include "core/debug/fReport.h"
#include "core/res/RawGameResourceType.h"
#include "core/res/fResEntry.h"
#include "core/res/fResOverlayData.h"
#include "objects/physics/Hitcheck2DData.h"
#include "objects/physics/SharedPhyWorld.h"

namespace {

// The entry state of a symbol with no definition present.
constexpr uint32_t kHitcheck2DNoDefinition = 2;

// Checks every record when its part links: a record whose tables, counts or
// indices do not lie inside its block is refused, and its handles stay
// unbound.
class Hitcheck2DType : public RawGameResourceType {
public:
    Hitcheck2DType() : RawGameResourceType("BV2M", "Hitcheck2D", 2) {}
    bool WantsEntryEvents() override { return true; }
    void EntryEvent(fResOverlayData* overlay, void* data, fResEntry* entry, uint32_t event,
                    const fString&) override {
        // Unload events and missing or absent entries have nothing to check, so they leave the
        // entry as it is.
        if (event == kResEntryEventUnload || !entry || !entry->IsPresent()) return;
        const auto* record = static_cast<const Hitcheck2DData*>(data);
        // Without an overlay or data the byte count is 0, so the size test below fails and the
        // record is refused.
        const uint32_t bytes = overlay && data ? overlay->BlockBytesFrom(data) : 0;
        // The size test runs first, so Validate is only called when a whole 40-byte record follows
        // the data pointer.
        if (bytes >= sizeof(Hitcheck2DData) && record->Validate(data, bytes)) return;
        ReportMessage(kReportError, nullptr, "Hitcheck2D data does not lie inside its block; not loaded", "", 0,
                      __FILE__, __LINE__, "Hitcheck2DType::EntryEvent");
        // The entry takes the no-definition state before its handles are notified, so the handles
        // stay unbound.
        entry->data = kHitcheck2DNoDefinition;
        entry->NotifyHandles();
    }
};

// Stays null until Register makes the type; GetResType returns it as it is.
Hitcheck2DType* g_hitcheck2DType = nullptr;

}  // namespace

void Hitcheck2D::Register() {
    // The nothrow factory yields null instead of throwing when the allocation fails.
    RegisterRawGameResourceType(g_hitcheck2DType, "Hitcheck2D", [] { return new (std::nothrow) Hitcheck2DType; });
}

void Hitcheck2D::Unregister() { UnregisterRawGameResourceType(g_hitcheck2DType); }

fResTypeInfo* Hitcheck2D::GetResType() { return g_hitcheck2DType; }

bool Hitcheck2D::IntersectSphere(SharedPhyWorld* world, const b2Vec2& centre, float radius, uint32_t include,
                                 uint32_t exclude, uint32_t* category, uint32_t** userData) {
    // With a null world the output pointers are left untouched.
    return world && world->IntersectCircle(centre, radius, include, exclude, category, userData);
}

bool Hitcheck2D::RayHitCheck(SharedPhyWorld* world, const b2Vec2& start, const b2Vec2& move, uint32_t include,
                             float* fraction, float* normal, uint32_t* category, uint32_t** userData, float limit,
                             uint32_t exclude) {
    return world && world->RayCast(start, move, include, fraction, normal, category, userData, limit, exclude);
}

bool Hitcheck2D::SweepSphere(SharedPhyWorld* world, const b2Vec2& start, const b2Vec2& move, float radius,
                             uint32_t include, uint32_t exclude, float* fraction, float* normal, uint32_t* category,
                             uint32_t** userData) {
    return world && world->SweepCircle(start, move, radius, include, exclude, fraction, normal, category, userData);
}
