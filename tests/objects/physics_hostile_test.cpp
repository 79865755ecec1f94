// Random body and world operations with hostile numbers, polygons and
// outline records, between steps: the library's asserts must never fire
// and the sanitizers must see nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <box2d/b2_body.h>

#include "objects/physics/PhyBody.h"
#include "objects/physics/SharedPhyWorld.h"
#include "support/PhysicsFixture.h"

using namespace objects_test;

namespace {

// Scatters small stored values over the full 32-bit range, so level categories get arbitrary bit
// patterns.
uint32_t CategoryOf(uint32_t v) { return v * 2654435761u; }

// The generator is fixed-seeded, so every run plays the same operation sequence.
struct Hostile {
    std::mt19937 rng{20261213};

    // Returns a value in 0..n-1. n must be nonzero.
    uint32_t U(uint32_t n) { return uint32_t(rng() % n); }
    // Each of four sources is picked with equal chance: a table of non-finite, huge, tiny and
    // signed-zero values, a narrow uniform range, a wide uniform range, or a small integer from -3
    // to 3.
    float F() {
        static const float special[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 1e30f, -1e30f,
                                        3.4e38f, 0.0f, -0.0f, -1.0f, 1e-30f, 1e-8f, 1e5f, -1e5f, 1e4f, 0.0025f};
        switch (U(4)) {
        case 0: return special[U(std::size(special))];
        case 1: return std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng);
        case 2: return std::uniform_real_distribution<float>(-100.0f, 100.0f)(rng);
        default: return float(int(U(7)) - 3);
        }
    }
    // One time in three all bits are set. Otherwise one random bit is set, half the time together
    // with the level bit.
    uint32_t Bits() { return U(3) == 0 ? 0xFFFFFFFFu : (1u << U(32)) | (U(2) ? kPhyLevelCategory : 0); }
};

}  // namespace

TEST(PhysicsHostile, RandomOperationsNeverAbort) {
    ArenaHeap arena;
    ReportCapture reports;  // the refusals are expected
    Hostile h;
    SharedPhyWorld w;
    std::vector<PhyBody*> live;
    std::vector<uint32_t> ids(64);
    for (int op = 0; op < 20000; ++op) {
        // A body is created when none is live, or with chance 1/12 while fewer than 40 are live.
        if (live.empty() || (live.size() < 40 && h.U(12) == 0)) {
            uint32_t category = h.Bits();
            live.push_back(w.CreateBody(h.U(2) != 0, h.U(2) ? &category : nullptr));
            continue;
        }
        PhyBody* b = live[h.U(uint32_t(live.size()))];
        // Cases 0 to 24 are operations, and the three remaining values (25 to 27) all step the
        // world.
        switch (h.U(28)) {
        case 0: b->MakeCircle(h.F()); break;
        case 1: b->MakeRectangle(h.F(), h.F()); break;
        case 2: {
            // Up to 12 points, which is the size of pts.
            const uint32_t n = h.U(13);
            Vector4 pts[12];
            for (uint32_t i = 0; i < n; ++i) {
                // A point copies an earlier one, lies on the line through the first two, or is
                // fresh.
                if (i > 0 && h.U(4) == 0) pts[i] = pts[h.U(i)];  // duplicate
                else if (i > 1 && h.U(4) == 0) pts[i] = pts[0] + (pts[1] - pts[0]) * h.F();  // collinear
                else pts[i] = Vector4(h.F(), h.F(), 0.0f);
            }
            b->MakePolygon(pts, n);
            break;
        }
        case 3: b->SetDensity(h.F()); break;
        case 4: b->SetPosition(h.F(), h.F()); break;
        case 5: b->SetOrientation(h.F()); break;
        case 6: b->SetVelocity(h.F(), h.F()); break;
        case 7: b->SetAngVelocity(h.F()); break;
        case 8: b->SetLinearDamping(h.F()); b->SetAngularDamping(h.F()); break;
        case 9: b->SetBullet(h.U(2)); break;
        case 10: b->SetPositionAlsoSmoothed(h.F(), h.F()); b->SetOrientationAlsoSmoothed(h.F()); break;
        case 11: b->SetFilterCategory(h.Bits()); break;
        case 12: b->SetFilterMask(h.Bits()); b->SetFilterExclude(h.U(2) ? 0 : h.Bits()); break;
        case 13: b->SetSensor(h.U(2)); break;
        case 14: b->EnableRotation(h.U(2)); break;
        case 15: b->EnableFriction(h.U(2)); break;
        case 16: b->SetPhysicsParams(h.F(), h.F()); break;
        case 17: b->SetCollisionRecording(h.U(3) != 0); break;
        case 18:
            // Touches each recorded partner's user data, so a dangling partner pointer reaches
            // memory the sanitizers watch.
            for (int32_t k = 0; k < b->GetRecentCollisionCount(); ++k)
                if (const RecentCollision* r = b->GetRecentCollision(k); r->other) (void)r->other->GetUserData();
            b->ClearRecentCollisions();
            break;
        case 19: b->ClearShapes(); break;
        case 20: b->SetUserData(&ids[h.U(64)]); break;
        case 21:
            if (h.U(3) == 0) {
                // A destroyed body leaves the live list, so no later operation is sent to it.
                b->Destroy();
                live.erase(std::find(live.begin(), live.end(), b));
            }
            break;
        case 22: {
            float scales[16];
            // Most scales are made non-negative; one in eight keeps its sign.
            for (float& s : scales) s = h.U(8) ? std::fabs(h.F()) : h.F();
            w.SetFrictionScales(scales);
            break;
        }
        case 23: {
            std::vector<Outline> outlines(h.U(5));
            for (Outline& o : outlines) {
                o.surface = h.U(40);
                const uint32_t n = h.U(12);
                for (uint32_t i = 0; i < n; ++i)
                    o.points.push_back(h.U(3) == 0 && i > 0 ? o.points[h.U(i)]
                                                            : std::pair{uint16_t(h.rng()), uint16_t(h.rng())});
            }
            Hitcheck2DBlock rec = BuildHitcheck2D(h.F(), h.F(), h.F(), h.F(), outlines);
            // Up to three random bytes are overwritten. One time in four the size is cut short as
            // well, and only a record that passes Validate is built.
            for (uint32_t k = h.U(4); k > 0; --k) rec.block[h.U(uint32_t(rec.size))] = uint8_t(h.rng());
            const uint64_t size = h.U(4) == 0 ? h.U(uint32_t(rec.size) + 1) : rec.size;
            if (rec.Record()->Validate(rec.block, size)) w.CreateObject(rec.Record(), CategoryOf);
            MemFree(rec.block);
            break;
        }
        case 24: (void)b->GetVelocity(); (void)b->GetDensity(); (void)b->GetFilterMask(); break;
        // Usually a step of 0, 0.02, 0.04 or 0.06; one time in twenty a hostile time.
        default: w.Step(h.U(20) == 0 ? h.F() : h.U(4) * 0.02f); break;
        }
    }
    // Whatever happened, every surviving body must end at a finite position.
    for (PhyBody* b : live) {
        const b2Vec2 p = b->GetBody()->GetPosition();
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
}
