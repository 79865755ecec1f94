#include "anim/module/frAnimSkeletonListener.h"

#include "model/skeleton/frSkeletonData.h"

void frAnimSkeletonListener::OnSkeletonReleased(const frSkeletonData* skeleton) {
    // No binding exists before the binding cache is built, and only that
    // cache sets the bound bit; until then there is nothing to drop.
    (void)skeleton;
}
