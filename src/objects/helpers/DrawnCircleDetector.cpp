/*
 * Detects a full drawn turn from timed pointer samples. Append keeps the ring trimmed to the time
 * window, with times rebased so the oldest kept point sits at 0, and wipes the stroke after a
 * pause. Search runs only when Append answers true. It walks from the newest point back, growing a
 * bounding box. Once a point is old enough and the box wide enough, it winds a
 * CircleWindingTracker about the box centre until the tracker reports a full turn, and the results
 * land in the public fields.
 */
#include "objects/helpers/DrawnCircleDetector.h"

#include <emmintrin.h>

#include <cmath>

#include "objects/helpers/CircleWindingTracker.h"

namespace {

// Subtracts the front point's time from every point.
void RebaseTimes(PointRing& points) {
    // Times stay relative to the front point, so after any removal the new front is rebased to 0;
    // a front already at 0 needs no pass. Example: times 1, 1.5, 4 become 0, 0.5, 3.
    const float base = points[0].t;
    if (base == 0.0f) return;
    for (uint32_t i = 0; i < points.Count(); ++i) points[i].t -= base;
}

}  // namespace

void DrawnCircleDetector::Reset() {
    points.Clear();
    found = false;
    centreX = centreY = 0.0f;
    area = 0.0f;
    duration = 0.0f;
}

bool DrawnCircleDetector::Append(float x, float y, float dt) {
    // 1. Append.
    if (points.IsEmpty()) {
        // The first point of a stroke anchors time at 0; one point cannot show a turn, so no
        // search runs.
        points.PushBack(DrawnPoint{x, y, 0.0f});
        return false;
    }
    // A full ring gives up its oldest point.
    if (points.Count() >= kMaxPoints) {
        // Dropping one point keeps the ring at kMaxPoints, and the changed front needs rebasing.
        points.PopFront(1);
        RebaseTimes(points);
    }
    // A step that is not a finite number does not advance time.
    float t = points.Back().t;
    // The new time is the newest time plus dt only when both the step and the sum are finite;
    // otherwise the point is stamped with the newest time.
    if (std::isfinite(dt) && std::isfinite(t + dt)) t += dt;
    // A failed growth of the ring drops the point and skips the search.
    if (!points.PushBack(DrawnPoint{x, y, t})) return false;

    // 2. Window.
    const float tNew = points.Back().t;
    const float oldest = tNew - kWindow;
    // Example: times 0, 1, 2 and a new 3.5 give oldest 0.5; one point is dropped and the rest
    // rebase to 0, 1, 2.5.
    if (oldest > 0.0f) {
        uint32_t drop = 0;
        while (drop < points.Count() && points[drop].t < oldest) ++drop;
        points.PopFront(drop);
        RebaseTimes(points);
    }

    // 3. Minimum span.
    const DrawnPoint& newest = points.Back();
    const float T = newest.t;
    // Under 0.2 time units of stroke there is nothing to search.
    if (T < kMinimumSpan) return false;

    // 4. Pause.
    const float lookBack = T - kPauseLookBack;
    // Walks back to the newest point at least 0.1 old; its distance to the newest point over their
    // time gap is the recent average speed, and that gap is at least 0.1, so the division is by a
    // positive number.
    for (uint32_t i = points.Count(); i-- > 0;) {
        const DrawnPoint& q = points[i];
        if (!(q.t <= lookBack)) continue;
        const __m128 d = _mm_sub_ps(LoadPointXY(newest), LoadPointXY(q));
        const __m128 sq = _mm_mul_ps(d, d);
        const float distance =
            _mm_cvtss_f32(_mm_sqrt_ss(_mm_add_ss(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(1, 1, 1, 1)))));
        // Example: 0.005 moved over 0.1 time is speed 0.05, under 0.1, so the stroke is wiped.
        // Only the first qualifying point is tested; when none is at least 0.1 old, the search
        // runs.
        if (distance / (T - q.t) < kPauseSpeed) {
            Reset();
            return false;
        }
        break;
    }
    return true;
}

void DrawnCircleDetector::Search() {
    found = false;
    const uint32_t count = points.Count();
    if (count == 0) return;
    const DrawnPoint& newest = points[count - 1];
    const float T = newest.t;
    const float candidateTime = T - kCandidateAge;

    // The box starts at the newest point and takes in each older point in turn, so at step k it
    // bounds points k through the newest.
    __m128 boxMin = LoadPointXY(newest);
    __m128 boxMax = boxMin;
    CircleWindingTracker tracker;
    bool started = false;
    bool failed = false;
    __m128 centre = _mm_setzero_ps();
    const __m128 half = _mm_set1_ps(0.5f);

    for (uint32_t k = count; k-- > 0;) {
        if (found) break;
        // a. Grow the box.
        const DrawnPoint& pk = points[k];
        const __m128 p = LoadPointXY(pk);
        const __m128 newMin = _mm_min_ps(boxMin, p);
        const __m128 newMax = _mm_max_ps(boxMax, p);
        // Grew is true when lane x or y of the minimum or maximum changed; the box centre then
        // moved, and any earlier winding was about another centre.
        const bool grew = (_mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(newMin, boxMin), _mm_cmpeq_ps(newMax, boxMax))) &
                           3) != 3;
        boxMin = newMin;
        boxMax = newMax;

        // b. Candidates are old enough and their box wide enough.
        if (!(pk.t <= candidateTime)) continue;
        const __m128 size = _mm_sub_ps(boxMax, boxMin);
        const float width = _mm_cvtss_f32(size);
        const float height = _mm_cvtss_f32(_mm_shuffle_ps(size, size, _MM_SHUFFLE(1, 1, 1, 1)));
        // Example: a 0.1 by 0.06 box has half its shorter side 0.03, under 0.04, so the point is
        // passed over. The box only grows, so once wide enough it stays so.
        if (!(0.5f * (width < height ? width : height) >= kMinimumHalfBox)) continue;

        uint32_t end = 0;
        bool detected = false;
        // A new or moved centre restarts the tracker from the newest point; otherwise the tracker
        // still winds about the same centre and needs only the one new point.
        if (grew || !started) {
            // c. Full pass about the box centre.
            centre = _mm_mul_ps(half, _mm_add_ps(boxMin, boxMax));
            tracker.Start(centre, newest);
            started = true;
            failed = false;
            // Points count - 2 down to k; a failure ends the pass.
            uint32_t at = k;
            // The pass needs a point before the newest; at receives where the pass stopped, which
            // becomes the oldest point of the turn.
            if (count >= 2 && tracker.Pass(points, count - 2, k, &at) == CircleWindingTracker::kFullTurn) {
                detected = true;
                end = at;
            }
        } else {
            // d. Incremental step of the same tracker.
            if (failed) continue;
            const CircleWindingTracker::StepResult r = tracker.Step(pk);
            if (r == CircleWindingTracker::kFail) failed = true;
            if (r == CircleWindingTracker::kFullTurn) {
                detected = true;
                end = k;
            }
        }

        // e. Detection.
        if (detected) {
            // found also ends the loop at its next turn, so the turn found closest to the newest
            // point wins; the area is the box area and the duration runs from points[end] to the
            // newest.
            found = true;
            centreX = _mm_cvtss_f32(centre);
            centreY = _mm_cvtss_f32(_mm_shuffle_ps(centre, centre, _MM_SHUFFLE(1, 1, 1, 1)));
            area = width * height;
            duration = T - points[end].t;
            direction = tracker.sense != 0.0f;
        }
    }
}
