/*
 * Sets a pose source's contents: a pose always, plus morph values and visibility when its skeleton
 * has groups or flags.
 */
#include "model/pose/frAnimPoseSource.h"
#include "model/skeleton/frSkeletonData.h"

frAnimPoseSource::frAnimPoseSource(const frSkeletonData* s) : skeleton(s), contents(kHasPose) {
    if (s->GroupCount() != 0) contents |= kHasMorphValues;
    if (s->flagCount != 0) contents |= kHasVisibility;
}
