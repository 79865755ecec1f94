// The game's collision filter. Box2D 2.4 keeps a 16-bit filter without an
// exclude set, so every fixture's user data points at a PhyFixtureData side
// record with the game's 32-bit sets; the library's own b2Filter keeps its
// defaults and PhyContactFilter decides from the side records alone.
#pragma once
#include <cstdint>

#include <box2d/b2_world_callbacks.h>

class b2Fixture;
class PhyBody;

// Bit of every level-geometry fixture's category.
constexpr uint32_t kPhyLevelCategory = 0x100000u;

struct PhyFilterData {
    uint32_t categoryBits = 1;
    uint32_t maskBits = 0xFFFFFFFFu;
    uint32_t excludeBits = 0;
    int16_t groupIndex = 0;

    // The pair rule: a shared non-zero group decides alone (positive
    // collides, negative never); otherwise both masks must accept the other
    // category and neither exclude set may name it.
    static bool ShouldCollide(const PhyFilterData& a, const PhyFilterData& b);
};

// Side record of one fixture, owned by it: created with the fixture and
// freed when the fixture is destroyed (explicitly or by the destruction
// listener when its body goes).
struct PhyFixtureData {
    PhyBody* body = nullptr;  // null for level geometry
    PhyFilterData filter;
    bool sensor = false;      // reports contacts but never pushes

    static PhyFixtureData* Of(const b2Fixture* fixture);
};

// The filter data of a fixture; the defaults for one without a side record.
PhyFilterData PhyFilterOf(const b2Fixture* fixture);

// What a ray may hit, passed by address as a ray cast's user data.
struct PhyRayFilter {
    uint32_t includeMask;
    uint32_t excludeMask;

    bool Passes(uint32_t categoryBits) const {
        return (categoryBits & includeMask) != 0 && (categoryBits & excludeMask) == 0;
    }
    // True when some category can pass at all.
    bool IsValid() const { return includeMask != 0 && (includeMask & excludeMask) == 0; }
};

class PhyContactFilter : public b2ContactFilter {
public:
    ~PhyContactFilter() override = default;
    bool ShouldCollide(b2Fixture* fixtureA, b2Fixture* fixtureB) override;
    // The ray test: null user data hits nothing; otherwise it is a
    // PhyRayFilter applied to the fixture's category.
    virtual bool RayCollide(void* userData, b2Fixture* fixture);
};
