/*
 * Decides whether two fixtures collide, and whether a ray may hit a fixture, using the
 * PhyFixtureData side record named by each fixture's user-data pointer. PhyFilterOf supplies
 * default filter data when a fixture has no record, so both callbacks treat such a fixture as
 * category 1 that accepts every category.
 */
#include "objects/physics/PhyFilter.h"

#include <box2d/b2_fixture.h>

bool PhyFilterData::ShouldCollide(const PhyFilterData& a, const PhyFilterData& b) {
    // Example: if both groups are -3, the result is false even when the masks would accept each
    // other.
    if (a.groupIndex == b.groupIndex && a.groupIndex != 0) return a.groupIndex > 0;
    if ((a.maskBits & b.categoryBits) == 0) return false;
    if ((a.categoryBits & b.maskBits) == 0) return false;
    if ((a.excludeBits & b.categoryBits) != 0) return false;
    if ((a.categoryBits & b.excludeBits) != 0) return false;
    return true;
}

PhyFixtureData* PhyFixtureData::Of(const b2Fixture* fixture) {
    return reinterpret_cast<PhyFixtureData*>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer);
}

PhyFilterData PhyFilterOf(const b2Fixture* fixture) {
    const PhyFixtureData* data = PhyFixtureData::Of(fixture);
    return data ? data->filter : PhyFilterData{};
}

bool PhyContactFilter::ShouldCollide(b2Fixture* fixtureA, b2Fixture* fixtureB) {
    return PhyFilterData::ShouldCollide(PhyFilterOf(fixtureA), PhyFilterOf(fixtureB));
}

bool PhyContactFilter::RayCollide(void* userData, b2Fixture* fixture) {
    if (!userData) return false;
    return static_cast<const PhyRayFilter*>(userData)->Passes(PhyFilterOf(fixture).categoryBits);
}
