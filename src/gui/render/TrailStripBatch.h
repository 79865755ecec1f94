// TrailStripBatch: the process-wide queue of trail strips, in the order the
// strips were made, which is the order they are drawn in. The queue exists
// without anything that draws it; the strips belong to their trails, which
// make and destroy them here.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"

class TrailStrip;
class fResHandle;

class TrailStripBatch {
public:
    // A new empty strip on the texture (see TrailStrip), appended to the
    // queue; null when no memory is left.
    static TrailStrip* CreateStrip(const fResHandle& texture);
    // Removes every occurrence of the strip from the queue, then destroys a
    // non-null strip and frees it.
    static void DestroyStrip(TrailStrip* strip);
    // The queue, first made first.
    static fArray<TrailStrip*>& GetStrips();
};
