// Finds full turns in a stroke the player draws: the scripts feed one
// pointer position per frame with the time since the previous one, and the
// detector answers whether the points of the last three time units close a
// turn about some centre, with the centre, the size of the figure, the time
// the turn took and its sense. A short pause of the pointer wipes the
// stroke. All work happens in AddPoint.
#pragma once
#include <cstdint>

#include "objects/helpers/PointRing.h"

class DrawnCircleDetector {
public:
    static constexpr float kWindow = 3.0f;          // time span of kept points
    static constexpr float kMinimumSpan = 0.2f;     // before any search
    static constexpr float kPauseLookBack = 0.1f;
    static constexpr float kPauseSpeed = 0.1f;
    static constexpr float kCandidateAge = 0.2f;
    static constexpr float kMinimumHalfBox = 0.04f;
    // Steps that never advance time (0, not a number, or negative ones) do
    // not age points out of the window; the ring never holds more than this.
    static constexpr uint32_t kMaxPoints = 4096;

    DrawnCircleDetector() = default;
    DrawnCircleDetector(const DrawnCircleDetector&) = default;
    DrawnCircleDetector& operator=(const DrawnCircleDetector&) = delete;

    // Adds the point dt after the newest one and searches for a turn.
    void AddPoint(float x, float y, float dt) {
        if (Append(x, y, dt)) Search();
    }
    // The steps before the search: appends the point, drops points older
    // than the window and wipes the stroke after a pause. True when the
    // search is to run.
    bool Append(float x, float y, float dt);
    // Walks from the newest point towards the oldest for the first turn.
    void Search();
    // Removes every point and clears the results; direction stays.
    void Reset();

    const PointRing& Points() const { return points; }

    PointRing points;
    bool found = false;
    float centreX = 0.0f, centreY = 0.0f;
    float area = 0.0f;
    float duration = 0.0f;
    bool direction = false;
};
