/*
 * Detects whether a run of drawn points circles a centre once. Start records the polar angle of
 * the newest point, then Step or Pass feed older points, and StepAngle adds each wrapped angle
 * step to a running winding while it tracks the lowest and highest values. A point nearer the
 * centre than 0.04 fails. Once the spread of the winding passes 0.2, its sense is fixed, and after
 * that a retreat of more than 0.2 from the leading extreme fails. A spread above 6.3, just over
 * one turn, reports a full turn.
 */
#include "objects/helpers/CircleWindingTracker.h"

#include "core/math/fFastMath.h"
#include "objects/helpers/PointRing.h"

namespace {

// atan2 of lane 1 over lane 0.
inline float PolarAngle(__m128 d) {
    return FastAtan2(_mm_cvtss_f32(_mm_shuffle_ps(d, d, _MM_SHUFFLE(1, 1, 1, 1))), _mm_cvtss_f32(d));
}

}  // namespace

void CircleWindingTracker::Start(__m128 c, const DrawnPoint& p0) {
    centre = c;
    lastAngle = PolarAngle(_mm_sub_ps(LoadPointXY(p0), c));
    winding = 0.0f;
    lowWinding = 0.0f;
    highWinding = 0.0f;
    decided = false;
    sense = 0.0f;
}

inline CircleWindingTracker::StepResult CircleWindingTracker::StepAngle(float a) {
    float step = a - lastAngle;
    // The step is wrapped into -pi..pi: going from 3.0 to -3.0, the raw step of -6.0 becomes
    // 0.283, a small forward step across the seam.
    if (step < -kPi)
        step += kTwoPi;
    else if (step > kPi)
        step -= kTwoPi;
    winding += step;

    if (decided) {
        if (sense == 0.0f) {
            if (lowWinding < winding - kTurnTolerance) return kFail;
            if (winding < lowWinding) lowWinding = winding;
        } else {
            if (winding + kTurnTolerance < highWinding) return kFail;
            if (winding > highWinding) highWinding = winding;
        }
    } else {
        if (winding < lowWinding) lowWinding = winding;
        if (winding > highWinding) highWinding = winding;
        if (highWinding - lowWinding > kTurnTolerance) {
            decided = true;
            // The sense is rising when the winding now stands above its low, else falling; for
            // example, low 0 and winding 0.25 give rising.
            sense = lowWinding < winding ? 1.0f : 0.0f;
        }
    }

    if (highWinding - lowWinding > kFullTurnWinding) return kFullTurn;
    // The angle advances only on kGoOn, so after a fail or a full turn the state stays at the
    // previous point.
    lastAngle = a;
    return kGoOn;
}

CircleWindingTracker::StepResult CircleWindingTracker::Step(const DrawnPoint& p) {
    const __m128 d = _mm_sub_ps(LoadPointXY(p), centre);
    const __m128 sq = _mm_mul_ps(d, d);
    const float lengthSquared = _mm_cvtss_f32(_mm_add_ss(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(1, 1, 1, 1))));
    const float distance = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(lengthSquared)));
    // Points this close to the centre fail before their angle is taken, since the angle swings
    // widely near the centre.
    if (distance < kCentreDistance) return kFail;
    return StepAngle(PolarAngle(d));
}

CircleWindingTracker::StepResult CircleWindingTracker::Pass(const PointRing& points, uint32_t first, uint32_t last,
                                                            uint32_t* at) {
    const __m128 cx = _mm_shuffle_ps(centre, centre, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 cy = _mm_shuffle_ps(centre, centre, _MM_SHUFFLE(1, 1, 1, 1));
    alignas(16) float x[4], y[4], distance[4], angle[4];
    uint32_t next = first + 1;  // one above the next point to feed
    // next counts down past last: first 10 and last 3 give blocks 10..7 and 6..3, while first 5
    // and last 3 give a single block of three.
    while (next > last) {
        const uint32_t n = next - last < 4 ? next - last : 4;
        for (uint32_t l = 0; l < 4; ++l) {
            // Unused lanes repeat the first point of the block.
            const DrawnPoint& p = points[next - 1 - (l < n ? l : 0)];
            x[l] = p.x;
            y[l] = p.y;
        }
        const __m128 dx = _mm_sub_ps(_mm_load_ps(x), cx);
        const __m128 dy = _mm_sub_ps(_mm_load_ps(y), cy);
        _mm_store_ps(distance, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy))));
        _mm_store_ps(angle, FastAtan2x4(dy, dx));
        // Only the distance and atan2 are batched; the steps run one at a time, because each step
        // depends on the last kept angle.
        for (uint32_t l = 0; l < n; ++l) {
            const StepResult r = distance[l] < kCentreDistance ? kFail : StepAngle(angle[l]);
            if (r != kGoOn) {
                *at = next - 1 - l;
                return r;
            }
        }
        next -= n;
    }
    return kGoOn;
}
