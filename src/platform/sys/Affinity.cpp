#include "platform/sys/Affinity.h"
#include <pthread.h>
#include <sched.h>

namespace plat {
namespace {
// The processors the process may use, read once before any thread is pinned
// (a pinned thread's own mask would otherwise hide the others).
cpu_set_t g_processCpus;
int g_processCpuCount = -1;

void ReadProcessCpus() {
    if (g_processCpuCount >= 0) return;
    CPU_ZERO(&g_processCpus);
    if (sched_getaffinity(0, sizeof(g_processCpus), &g_processCpus) != 0) {
        g_processCpuCount = 0;
        return;
    }
    g_processCpuCount = CPU_COUNT(&g_processCpus);
}
// Runs at start-up, before any thread could have narrowed its mask.
__attribute__((constructor)) void InitProcessCpus() { ReadProcessCpus(); }
}  // namespace

bool ProcessHasCpu(uint32_t cpu) {
    ReadProcessCpus();
    return g_processCpuCount > 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &g_processCpus);
}

uint32_t ProcessCpuCount() {
    ReadProcessCpus();
    return g_processCpuCount > 0 ? static_cast<uint32_t>(g_processCpuCount) : 0;
}

int SetCurrentThreadCpu(uint32_t cpu) {
    ReadProcessCpus();
    if (g_processCpuCount <= 0) return -1;
    int chosen = -1;
    if (cpu < CPU_SETSIZE && CPU_ISSET(cpu, &g_processCpus)) {
        chosen = (int)cpu;
    } else {
        int k = (int)(cpu % (uint32_t)g_processCpuCount);
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (!CPU_ISSET(i, &g_processCpus)) continue;
            if (k-- == 0) { chosen = i; break; }
        }
    }
    if (chosen < 0) return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(chosen, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0 ? chosen : -1;
}

void UseProcessCpus(pthread_attr_t* attr) {
    ReadProcessCpus();
    if (g_processCpuCount > 0) pthread_attr_setaffinity_np(attr, sizeof(g_processCpus), &g_processCpus);
}
}  // namespace plat
