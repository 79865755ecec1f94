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

CircleWindingTracker::StepResult CircleWindingTracker::Step(const DrawnPoint& p) {
    const __m128 d = _mm_sub_ps(LoadPointXY(p), centre);
    const __m128 sq = _mm_mul_ps(d, d);
    const float lengthSquared = _mm_cvtss_f32(_mm_add_ss(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(1, 1, 1, 1))));
    if (_mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(lengthSquared))) < kCentreDistance) return kFail;

    const float a = PolarAngle(d);
    float step = a - lastAngle;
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
            sense = lowWinding < winding ? 1.0f : 0.0f;
        }
    }

    if (highWinding - lowWinding > kFullTurnWinding) return kFullTurn;
    lastAngle = a;
    return kGoOn;
}
