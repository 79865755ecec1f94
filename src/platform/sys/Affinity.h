// Binding the calling thread to one processor.
#pragma once
#include <cstdint>

namespace plat {
// Binds the calling thread to processor cpu. When that processor is not
// available to the process, the thread is bound to one that is (cpu taken
// modulo the number of available processors). Never fails; returns the
// processor actually chosen, or -1 when affinity could not be set at all.
int SetCurrentThreadCpu(uint32_t cpu);
}  // namespace plat
