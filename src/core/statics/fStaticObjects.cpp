// The static objects of the job system and the kernel (group 9): the four
// profiling scopes and the work-source label registry. All of them are
// constant-initialised, so they exist before any constructor of any group
// runs and need no destructor.
#include "core/job/fProfileScope.h"
#include "core/job/fWorkSourceLabels.h"

namespace {

fProfileScope g_profileScopes[kProfileScopeCount] = {
    {"Idle", {}},
    {"Render Jobs", {}},
    {"Kernel Jobs", {}},
    {"Service Work", {}},
};

constinit fWorkSourceLabels g_workSourceLabels;

}  // namespace

fProfileScope& GetProfileScope(fProfileScopeId id) {
    return g_profileScopes[id < kProfileScopeCount ? id : kProfileScopeIdle];
}

fWorkSourceLabels& GetWorkSourceLabels() { return g_workSourceLabels; }
