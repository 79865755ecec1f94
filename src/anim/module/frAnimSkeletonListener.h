// The animation module's skeleton listener: linked into the skeleton
// listener list while the module is initialised, told when a skeleton
// record goes away so that the bindings made for it can be dropped.
#pragma once
#include "model/skeleton/frSkeletonListener.h"

class frAnimSkeletonListener : public frSkeletonListener {
public:
    // Slot 1. Skeletons without the bound bit (bit 15 of the group word)
    // were never matched or bound, so nothing refers to them yet.
    void OnSkeletonReleased(const frSkeletonData* skeleton) override;
};
