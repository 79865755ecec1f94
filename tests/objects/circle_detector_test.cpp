// The drawn circle detector: its point ring, the winding tracker, the five
// steps of adding a point with the search walk, and the script class.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "luabind/LuaOrientation.h"
#include "lualib/support/SubgameScript.h"
#include "objects/helpers/CircleWindingTracker.h"
#include "objects/helpers/DrawnCircleDetector.h"
#include "objects/helpers/DrawnCircleDetectorClass.h"
#include "objects/helpers/PointRing.h"

namespace {

std::vector<float> RingXs(const PointRing& r) {
    std::vector<float> xs;
    for (uint32_t i = 0; i < r.Count(); ++i) xs.push_back(r[i].x);
    return xs;
}

TEST(PointRing, GrowsByHalfItsCapacityFromEmpty) {
    PointRing r;
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 19; ++i) {
        ASSERT_TRUE(r.PushBack(DrawnPoint{(float)i, 0.0f, 0.0f}));
        if (capacities.empty() || capacities.back() != r.Capacity()) capacities.push_back(r.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 3, 4, 6, 9, 13, 19}));
    EXPECT_EQ(r.Count(), 19u);
    EXPECT_EQ(r[18].x, 18.0f);
}

// A ring of capacity 9 holding 4 .. 12, wrapped: head at slot 4.
PointRing WrappedRing() {
    PointRing r;
    for (int i = 0; i < 9; ++i) r.PushBack(DrawnPoint{(float)i, 0.0f, 0.0f});
    r.PopFront(4);
    for (int i = 9; i < 13; ++i) r.PushBack(DrawnPoint{(float)i, 0.0f, 0.0f});
    return r;
}

TEST(PointRing, RemovingARangeMovesTheShorterSideAcrossTheWrap) {
    {
        PointRing r = WrappedRing();
        ASSERT_EQ(r.Capacity(), 9u);
        ASSERT_EQ(r.Head(), 4u);
        EXPECT_EQ(RingXs(r), (std::vector<float>{4, 5, 6, 7, 8, 9, 10, 11, 12}));
    }
    const PointRing front = WrappedRing();
    // Copies are laid out from slot 0 with exactly the count.
    const PointRing copy(front);
    EXPECT_EQ(copy.Capacity(), 9u);
    EXPECT_EQ(copy.Head(), 0u);
    EXPECT_EQ(RingXs(copy), RingXs(front));
    // One point before the range, six after: the front side moves up.
    PointRing a = WrappedRing();
    a.EraseRange(1, 3);
    EXPECT_EQ(a.Head(), 6u);
    EXPECT_EQ(RingXs(a), (std::vector<float>{4, 7, 8, 9, 10, 11, 12}));
    // Five before, two after (the range spans the wrap): the back moves down.
    PointRing b = WrappedRing();
    b.EraseRange(5, 7);
    EXPECT_EQ(b.Head(), 4u);
    EXPECT_EQ(RingXs(b), (std::vector<float>{4, 5, 6, 7, 8, 11, 12}));
    // From the front only the head moves.
    PointRing c = WrappedRing();
    c.PopFront(6);
    EXPECT_EQ(c.Head(), 1u);
    EXPECT_EQ(RingXs(c), (std::vector<float>{10, 11, 12}));
}

TEST(CircleWindingTracker, FailsNearTheCentreAndWhenTurningBack) {
    CircleWindingTracker t;
    const DrawnPoint start{1.0f, 0.0f, 0.0f};
    t.Start(_mm_setzero_ps(), start);
    EXPECT_EQ(t.Step(DrawnPoint{0.03f, 0.0f, 0.0f}), CircleWindingTracker::kFail);
    EXPECT_EQ(t.winding, 0.0f);  // nothing changed
    // Turning one way settles the sense once the spread passes 0.2 ...
    EXPECT_EQ(t.Step(DrawnPoint{std::cos(0.15f), std::sin(0.15f), 0.0f}), CircleWindingTracker::kGoOn);
    EXPECT_FALSE(t.decided);
    EXPECT_EQ(t.Step(DrawnPoint{std::cos(0.3f), std::sin(0.3f), 0.0f}), CircleWindingTracker::kGoOn);
    EXPECT_TRUE(t.decided);
    EXPECT_EQ(t.sense, 1.0f);
    // ... a step back within 0.2 goes on, one beyond it fails.
    EXPECT_EQ(t.Step(DrawnPoint{std::cos(0.15f), std::sin(0.15f), 0.0f}), CircleWindingTracker::kGoOn);
    EXPECT_EQ(t.Step(DrawnPoint{std::cos(-0.05f), std::sin(-0.05f), 0.0f}), CircleWindingTracker::kFail);
    // Crossing the +-pi seam wraps the step.
    CircleWindingTracker w;
    w.Start(_mm_setzero_ps(), DrawnPoint{-1.0f, 0.01f, 0.0f});
    EXPECT_EQ(w.Step(DrawnPoint{-1.0f, -0.01f, 0.0f}), CircleWindingTracker::kGoOn);
    EXPECT_NEAR(w.winding, 0.02f, 1e-3f);
}

TEST(CircleWindingTracker, APassFeedsItsPointsAsSingleStepsDo) {
    // A wobbly stroke around (0.3, 0.2) crossing near the centre now and
    // then, in a ring that wraps.
    PointRing points;
    for (int i = 0; i < 40; ++i) points.PushBack(DrawnPoint{0.0f, 0.0f, 0.0f});
    points.PopFront(37);
    uint32_t seed = 7;
    for (int i = 0; i < 200; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float wobble = (float)(seed >> 8) / 16777216.0f;
        const float a = 0.13f * (float)i;
        const float r = (i % 37 == 0) ? 0.02f : 0.5f + wobble;
        points.PushBack(DrawnPoint{0.3f + r * std::cos(a), 0.2f + r * std::sin(-a * wobble), 0.0f});
    }
    const __m128 centre = _mm_set_ps(0.0f, 0.0f, 0.2f, 0.3f);
    for (uint32_t first = 1; first < points.Count(); first += 13)
        for (uint32_t last = 0; last <= first; last += 5) {
            CircleWindingTracker a, b;
            a.Start(centre, points.Back());
            b.Start(centre, points.Back());
            uint32_t at = 0xFFFF, j = first + 1;
            const CircleWindingTracker::StepResult ra = a.Pass(points, first, last, &at);
            CircleWindingTracker::StepResult rb = CircleWindingTracker::kGoOn;
            while (j-- > last && (rb = b.Step(points[j])) == CircleWindingTracker::kGoOn) {}
            ASSERT_EQ(ra, rb) << first << " " << last;
            if (ra != CircleWindingTracker::kGoOn) {
                EXPECT_EQ(at, j);
            }
            EXPECT_EQ(a.winding, b.winding);
            EXPECT_EQ(a.lastAngle, b.lastAngle);
            EXPECT_EQ(a.lowWinding, b.lowWinding);
            EXPECT_EQ(a.highWinding, b.highWinding);
            EXPECT_EQ(a.sense, b.sense);
        }
}

// Points on a circle of radius r about (cx, cy), n per turn, one every dt;
// sign +1 counter-clockwise.
struct Stroke {
    float cx = 0, cy = 0, r = 1, dt = 1.0f / 60.0f;
    int perTurn = 60;
    float sign = 1.0f;
    float sx = 1.0f, sy = 1.0f;  // squash
    DrawnPoint At(int i) const {
        const float a = sign * 6.2831855f * (float)i / (float)perTurn;
        return DrawnPoint{cx + sx * r * std::cos(a), cy + sy * r * std::sin(a), 0.0f};
    }
};

// Feeds points first .. last - 1; returns the index of the first call that
// detected, -1 when none did.
int Feed(DrawnCircleDetector& d, const Stroke& s, int first, int last) {
    int detected = -1;
    for (int i = first; i < last; ++i) {
        const DrawnPoint p = s.At(i);
        d.AddPoint(p.x, p.y, i == 0 ? 0.0f : s.dt);
        if (d.found && detected < 0) detected = i;
    }
    return detected;
}

TEST(DrawnCircleDetector, DetectsATurnOnceItsWindingPassesTheFullTurn) {
    for (float sign : {1.0f, -1.0f}) {
        SCOPED_TRACE(sign);
        Stroke s;
        s.sign = sign;
        DrawnCircleDetector d;
        // Exactly one turn (61 points, winding 6.2832) is not enough.
        EXPECT_EQ(Feed(d, s, 0, 61), -1);
        EXPECT_FALSE(d.found);
        EXPECT_EQ(Feed(d, s, 61, 62), 61);
        EXPECT_NEAR(d.centreX, 0.0f, 0.05f);
        EXPECT_NEAR(d.centreY, 0.0f, 0.05f);
        EXPECT_NEAR(d.area, 4.0f, 0.01f);
        EXPECT_NEAR(d.duration, 61.0f / 60.0f, 1e-4f);
        // The angle decreasing in drawing order is direction true.
        EXPECT_EQ(d.direction, sign < 0.0f);
    }
}

TEST(DrawnCircleDetector, FoundIsClearedByTheNextSearchingCall) {
    Stroke s;
    DrawnCircleDetector d;
    ASSERT_EQ(Feed(d, s, 0, 62), 61);
    const float area = d.area;
    // A point far off moves the box centre outside the loop: no turn about it.
    d.AddPoint(5.0f, 0.0f, s.dt);
    EXPECT_FALSE(d.found);
    EXPECT_EQ(d.area, area);  // the last detection's fields stay
}

TEST(DrawnCircleDetector, NarrowStrokesNeverDetect) {
    Stroke s;
    s.sy = 0.035f;  // half height below 0.04
    DrawnCircleDetector d;
    EXPECT_EQ(Feed(d, s, 0, 150), -1);
    Stroke wide = s;
    wide.sy = 0.045f;
    DrawnCircleDetector e;
    EXPECT_GE(Feed(e, wide, 0, 150), 0);
}

TEST(DrawnCircleDetector, FirstPointAndShortSpansKeepTheResults) {
    DrawnCircleDetector d;
    d.AddPoint(3.0f, 4.0f, 7.0f);
    ASSERT_EQ(d.points.Count(), 1u);
    EXPECT_EQ(d.points[0].t, 0.0f);
    EXPECT_FALSE(d.found);
    EXPECT_EQ(d.area, 0.0f);

    // After a detection a step above the window drops every older point; the
    // new stroke spans less than 0.2 and the results come back unchanged.
    Stroke s;
    DrawnCircleDetector e;
    ASSERT_EQ(Feed(e, s, 0, 62), 61);
    const float cx = e.centreX, area = e.area, duration = e.duration;
    e.AddPoint(7.0f, 7.0f, 4.0f);
    EXPECT_EQ(e.points.Count(), 1u);
    EXPECT_EQ(e.points[0].t, 0.0f);
    e.AddPoint(7.5f, 7.0f, 0.1f);
    EXPECT_TRUE(e.found);
    EXPECT_EQ(e.centreX, cx);
    EXPECT_EQ(e.area, area);
    EXPECT_EQ(e.duration, duration);
}

TEST(DrawnCircleDetector, APauseWipesTheStrokeAndKeepsTheDirection) {
    Stroke s;
    s.sign = -1.0f;
    DrawnCircleDetector d;
    ASSERT_GE(Feed(d, s, 0, 62), 0);
    ASSERT_TRUE(d.direction);
    // Hold still: after 0.1 the speed over the last 0.1 is 0.
    const DrawnPoint last = s.At(61);
    int calls = 0;
    while (d.points.Count() > 0 && calls < 20) {
        d.AddPoint(last.x, last.y, s.dt);
        ++calls;
    }
    EXPECT_EQ(d.points.Count(), 0u);
    EXPECT_LE(calls, 8);
    EXPECT_FALSE(d.found);
    EXPECT_EQ(d.centreX, 0.0f);
    EXPECT_EQ(d.area, 0.0f);
    EXPECT_EQ(d.duration, 0.0f);
    EXPECT_TRUE(d.direction);
    d.AddPoint(1.0f, 1.0f, 0.5f);
    EXPECT_EQ(d.points[0].t, 0.0f);
    // Moving at just over 0.1 per time unit is no pause.
    DrawnCircleDetector slow;
    for (int i = 0; i < 30; ++i) slow.AddPoint(0.11f * 0.05f * (float)i, 0.0f, 0.05f);
    EXPECT_EQ(slow.points.Count(), 30u);
}

TEST(DrawnCircleDetector, OldPointsLeaveTheWindowAndTimesAreRebased) {
    DrawnCircleDetector d;
    for (int i = 0; i < 40; ++i) d.AddPoint((float)i, 0.0f, 0.125f);  // t = 0 .. 4.875
    ASSERT_EQ(d.points.Count(), 25u);
    EXPECT_EQ(d.points[0].t, 0.0f);
    EXPECT_EQ(d.points.Back().t, 3.0f);
    EXPECT_EQ(d.points[0].x, 15.0f);  // t 1.875 is the oldest within 3.0 of 4.875
}

TEST(DrawnCircleDetector, StepsThatDoNotAdvanceTimeKeepTheRingBounded) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float step : {0.0f, nan, inf, -1.0f}) {
        SCOPED_TRACE(step);
        DrawnCircleDetector d;
        // Negative steps rebase the full ring at every point: fewer of them.
        const int points = step < 0.0f ? 10000 : 100000;
        for (int i = 0; i < points; ++i) d.AddPoint((float)(i % 7), (float)(i % 5), step);
        EXPECT_LE(d.points.Count(), DrawnCircleDetector::kMaxPoints);
        EXPECT_EQ(d.points[0].t, 0.0f);
        EXPECT_TRUE(std::isfinite(d.points.Back().t));
    }
}

TEST(DrawnCircleDetector, BreakCircleClearsAllButTheDirection) {
    Stroke s;
    s.sign = -1.0f;
    DrawnCircleDetector d;
    ASSERT_GE(Feed(d, s, 0, 62), 0);
    d.Reset();
    EXPECT_EQ(d.points.Count(), 0u);
    EXPECT_FALSE(d.found);
    EXPECT_EQ(d.centreX, 0.0f);
    EXPECT_EQ(d.centreY, 0.0f);
    EXPECT_EQ(d.area, 0.0f);
    EXPECT_EQ(d.duration, 0.0f);
    EXPECT_TRUE(d.direction);
}

class CircleScript : public ::testing::Test {
protected:
    void SetUp() override {
        s.Require("DrawnCircleDetector", &DrawnCircleDetectorClass::luaopen);
        // A box of another class: an orientation.
        LuaClass<Matrix34>::PushValue(s.L(), Matrix34());
        lua_setglobal(s.L(), "o");
    }
    // Calls DrawnCircleDetector.new with the next `refuse` script
    // allocations refused and keeps the result as the global name.
    void NewRefusing(const char* name, uint32_t refuse) {
        lua_settop(s.L(), 0);
        lua_getglobal(s.L(), "DrawnCircleDetector");
        lua_getfield(s.L(), -1, "new");
        s.host.alloc.refuse = refuse;
        ASSERT_EQ(lua_pcall(s.L(), 0, 1, 0), 0);
        s.host.alloc.refuse = 0;
        lua_setglobal(s.L(), name);
        lua_settop(s.L(), 0);
    }
    subgametest::ScriptSubgame s;
};

TEST_F(CircleScript, NewPointAnswersTheFiveStoredFields) {
    EXPECT_EQ(s.Run("d = DrawnCircleDetector.new()"), "");
    EXPECT_EQ(s.Eval("d:NewPoint(fv2(1, 2), 0.5)"), "false (0,0) 0 0 false");
    // A turn drawn clockwise.
    EXPECT_EQ(s.Run("d2 = DrawnCircleDetector.new() "
                    "for i = 0, 61 do local a = -6.2831855 * i / 60 "
                    "r = {d2:NewPoint(fv2(math.cos(a), math.sin(a)), 1 / 60)} end"),
              "");
    EXPECT_EQ(s.Eval("r[1], r[5]"), "true true");
    EXPECT_EQ(s.Eval("math.abs(r[3] - 4) < 0.01, math.abs(r[4] - 61 / 60) < 0.001"), "true true");
    // Wrong arguments read as (0, 0) and 0; BreakCircle keeps the direction.
    EXPECT_EQ(s.Run("d2:BreakCircle() d2:NewPoint('x', {})"), "");
    EXPECT_EQ(s.Eval("d2:NewPoint(fv2(0, 0))"), "false (0,0) 0 0 true");
    EXPECT_EQ(s.Global<DrawnCircleDetector>("d2")->points.Count(), 2u);
    // A new detector starts its direction false.
    EXPECT_EQ(s.Eval("DrawnCircleDetector.new():NewPoint(fv2(0, 0), 1)"), "false (0,0) 0 0 false");
}

TEST_F(CircleScript, ForeignSelvesAndFailedBlocksDoNothing) {
    EXPECT_EQ(s.Run("d = DrawnCircleDetector.new()"), "");
    // A box of another class, a table, a number: no results, no error.
    EXPECT_EQ(s.Eval("DrawnCircleDetector.NewPoint(o, fv2(1, 1), 1)"), "");
    EXPECT_EQ(s.Eval("DrawnCircleDetector.NewPoint(fv2(1, 1), fv2(1, 1), 1)"), "");
    EXPECT_EQ(s.Eval("DrawnCircleDetector.NewPoint(3)"), "");
    EXPECT_EQ(s.Eval("DrawnCircleDetector.BreakCircle({})"), "");
    // The hook itself, called by a script, frees only its own class's
    // boxes, once.
    EXPECT_EQ(s.Run("DrawnCircleDetector.__gc(o) DrawnCircleDetector.__gc(d) "
                    "DrawnCircleDetector.__gc(d)"),
              "");
    EXPECT_EQ(s.Eval("d:NewPoint(fv2(1, 1), 1)"), "");
    // Both requests refused: the box holds nothing and its calls do nothing.
    NewRefusing("e", 2);
    EXPECT_EQ(s.host.alloc.refused, 2u);
    EXPECT_EQ(s.Eval("type(e) == 'userdata'"), "true");
    EXPECT_EQ(s.Global<DrawnCircleDetector>("e"), nullptr);
    EXPECT_EQ(s.Eval("e:NewPoint(fv2(1, 1), 1)"), "");
    EXPECT_EQ(s.Eval("e:BreakCircle()"), "");
    // One refusal: the retry after a full collection succeeds.
    NewRefusing("f", 1);
    EXPECT_EQ(s.host.alloc.refused, 3u);
    EXPECT_NE(s.Global<DrawnCircleDetector>("f"), nullptr);
}

TEST_F(CircleScript, TheCollectorFreesPointsAndBlock) {
    const uint64_t before = s.host.alloc.frees;
    EXPECT_EQ(s.Run("do local d = DrawnCircleDetector.new() "
                    "for i = 1, 50 do d:NewPoint(fv2(i, 0), 0.01) end end collectgarbage()"),
              "");
    EXPECT_GT(s.host.alloc.frees, before);
}

}  // namespace
