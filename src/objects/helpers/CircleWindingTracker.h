// One attempt at finding a full turn of the drawn points about a centre:
// fed points from the newest towards older ones, it sums the wrapped steps
// of their polar angle and fails when a point comes too close to the centre
// or the turning goes back against its settled sense.
#pragma once
#include <emmintrin.h>

#include <cstdint>

struct DrawnPoint;
class PointRing;

struct CircleWindingTracker {
    enum StepResult : int { kGoOn = 0, kFail = 1, kFullTurn = 2 };

    static constexpr float kCentreDistance = 0.04f;
    static constexpr float kTurnTolerance = 0.2f;
    static constexpr float kFullTurnWinding = 6.3f;
    static constexpr float kPi = 3.1415927f;
    static constexpr float kTwoPi = 6.2831855f;

    float lastAngle;
    float winding;
    float lowWinding, highWinding;
    bool decided;
    float sense;     // 0.0 winding falling, 1.0 rising (once decided)
    __m128 centre;   // x, y, 0, 0

    // centre: x, y, 0, 0; p0 the first (newest) point.
    void Start(__m128 c, const DrawnPoint& p0);
    StepResult Step(const DrawnPoint& p);
    // Step's work after its centre-distance test, for a point at that
    // polar angle about the centre.
    StepResult StepAngle(float angle);
    // Feeds points first, first - 1, ..., last (first >= last) as Step
    // does, the distances and angles four at a time. Stops at the first
    // result other than kGoOn and gives its point in *at.
    StepResult Pass(const PointRing& points, uint32_t first, uint32_t last, uint32_t* at);
};

// The point's x and y in lanes 0 and 1, zeros above.
inline __m128 LoadPointXY(const DrawnPoint& p) {
    return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&p)));
}
