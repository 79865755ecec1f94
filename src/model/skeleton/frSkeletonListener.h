// Objects told when a skeleton is about to be destroyed (the animation
// module keeps one). The program-wide list is valid before any constructor
// runs; new listeners go to its end.
#pragma once
#include "core/cont/fSentinelList.h"

struct frSkeletonData;

class frSkeletonListener {
public:
    virtual ~frSkeletonListener() = default;
    virtual void OnSkeletonReleased(const frSkeletonData* skeleton) = 0;

    fListNode link{this};
};

void AddSkeletonListener(frSkeletonListener* listener);
void RemoveSkeletonListener(frSkeletonListener* listener);
// Calls every listener, in list order, with the skeleton.
void NotifySkeletonReleased(const frSkeletonData* skeleton);
