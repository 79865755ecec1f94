/*
 * Passes each released skeleton on to the binding cache.
 */
#include "anim/module/frAnimSkeletonListener.h"

#include "anim/bind/frAnimBinding.h"

void frAnimSkeletonListener::OnSkeletonReleased(const frSkeletonData* skeleton) {
    frAnimBindingCache::OnSkeletonReleased(skeleton);
}
