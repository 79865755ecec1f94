// A named profiling scope: a name and a cleared block of counters that the
// profiler fills. The job system and the kernel keep four of them
// ("Idle", "Render Jobs", "Kernel Jobs", "Service Work").
#pragma once
#include <cstdint>

struct fProfileScope {
    const char* name;
    uint8_t     data[288];
};

enum fProfileScopeId : uint32_t {
    kProfileScopeIdle = 0,
    kProfileScopeRenderJobs,
    kProfileScopeKernelJobs,
    kProfileScopeServiceWork,
    kProfileScopeCount,
};

fProfileScope& GetProfileScope(fProfileScopeId id);
