// What the model benchmarks share: timing in the thread's processor time (on
// a shared machine the time the thread waits for a processor enters neither
// side of a ratio), medians of ratios, resource memory in the kit arena (the
// model records name each other by arena offsets) and a model node that
// draws nothing.
#pragma once
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemorySpace.h"
#include "model/node/frModelRenderNode.h"

namespace modelbench {

inline double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// One heap in the arena for every model benchmark of the program; what the
// benchmarks allocate from it lives until the program ends.
inline fLockedHeap* ArenaHeap() {
    static constexpr size_t kSize = 16 << 20;
    static fLockedHeap* heap = new fLockedHeap(kSize, fArena::ReserveRange(kSize), kMemSpaceVirtual);
    return heap;
}

// size zeroed bytes, 16-byte aligned, from the arena heap (null when it is full).
template <class T>
T* ArenaAlloc(uint32_t size) {
    PushHeap(ArenaHeap());
    void* p = MemAllocAligned(16, size, 0);
    PopHeap();
    if (p) std::memset(p, 0, size);
    return static_cast<T*>(p);
}

class NullPassNode : public frModelRenderNode {
public:
    using frModelRenderNode::frModelRenderNode;
    void ExecutePass(fRenderView*, fRenderPassGroup*, fRenderPass*) override {}
};

}  // namespace modelbench
