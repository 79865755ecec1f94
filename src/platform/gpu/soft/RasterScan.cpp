/*
 * Runs the batch scan built for the requested vector level. On builds other than x86-64 there is
 * no batch scan, so it returns zero pixels covered and scans nothing.
 */
#include "platform/gpu/soft/RasterScan.h"

namespace platform::gpu::soft {

uint32_t RasterScanAt(SoftIsa isa, const RasterScanTriangle& t, RasterBatch* pending, uint32_t capacity,
                      RasterSink* sink) {
#if defined(__x86_64__)
    switch (isa) {
        case SoftIsa::kAvx512: return RasterScanAvx512(t, pending, capacity, sink);
        case SoftIsa::kAvx2: return RasterScanAvx2(t, pending, capacity, sink);
        case SoftIsa::kSse2: break;
    }
    // SSE2 breaks out of the switch to reach this call.
    return RasterScanSse2(t, pending, capacity, sink);
#else
    (void)isa, (void)t, (void)pending, (void)capacity, (void)sink;
    return 0;
#endif
}

}  // namespace platform::gpu::soft
