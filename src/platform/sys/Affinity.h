// Binding the calling thread to one processor, and the processors the
// process may use.
#pragma once
#include <cstdint>
#include <pthread.h>

namespace plat {
// Binds the calling thread to processor cpu. When that processor is not
// available to the process, the thread is bound to one that is (cpu taken
// modulo the number of available processors). Never fails; returns the
// processor actually chosen, or -1 when affinity could not be set at all.
int SetCurrentThreadCpu(uint32_t cpu);
// The process may run on processor cpu.
bool ProcessHasCpu(uint32_t cpu);
// How many processors the process may run on, as its mask stood at
// start-up (a thread pinned since, the main thread say, does not narrow
// it); 0 when that could not be read.
uint32_t ProcessCpuCount();

// Makes threads created with attr start on every processor of the process,
// not on the creating thread's processors (a Linux thread inherits its
// creator's mask, so without this every thread started after the main thread
// is pinned would be pinned too).
void UseProcessCpus(pthread_attr_t* attr);
}  // namespace plat
