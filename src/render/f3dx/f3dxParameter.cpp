/*
 * Counts a descriptor subtree recursively: a leaf or empty aggregate is 1, an array multiplies its
 * first element's subtree by the member count, and a structure sums its members' subtrees in turn.
 */
#include "render/f3dx/f3dxParameter.h"

uint32_t f3dxParameterNodeCount(const f3dxParameter* parameter) {
    if (!parameter->IsAggregate()) return 1;
    const uint32_t members = parameter->GetMemberCount();
    if (members == 0) return 1;
    if (parameter->IsArray()) return 1 + members * f3dxParameterNodeCount(parameter + 1);
    uint32_t count = 1;
    for (uint32_t i = 0; i < members; ++i) count += f3dxParameterNodeCount(parameter + count);
    return count;
}
