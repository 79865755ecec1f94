// Which implementation f3dxFrustum::TestSphere runs. By default the choice
// is made once from the processor's level (the four-plane path needs SSE3)
// and kept; tests and benchmarks force either path to compare them.
#pragma once
#include <cstdint>

enum class f3dxSpherePath : int32_t {
    Automatic = 0,
    Scalar = 1,
    Sse3 = 2,
};

// Forces a path; false (and no change) when Sse3 is asked for on a
// processor without SSE3.
bool f3dxForceSpherePath(f3dxSpherePath path);
// The path TestSphere runs now (Scalar or Sse3).
f3dxSpherePath f3dxGetSpherePath();
