// The pose holder of a camera manager's captured modes: one output pose,
// rows right, up, forward with w = 0 and the position row with w = 1. All
// zero when made.
#pragma once
#include "core/math/Matrix44.h"

struct Camera {
    Matrix44 outputPose;

    Camera() { outputPose.row[0] = outputPose.row[1] = outputPose.row[2] = outputPose.row[3] = Vector4(); }
};
