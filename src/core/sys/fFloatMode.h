// The processor's floating-point modes for all kit code: SSE rounds to
// nearest and flushes denormal inputs and results to zero; the x87 unit
// computes in single precision. Set once at start-up for the main thread and
// by every kit thread when it starts.
#pragma once

void SetFloatingPointModes();
