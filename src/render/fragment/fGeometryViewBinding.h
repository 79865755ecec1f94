// fGeometryViewBinding: a geometry node's binding for one view: the items
// submitted as visible in that view this frame, each with the mask of the
// pass groups it draws in. Listed with its node.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/cont/fSentinelList.h"
#include "render/fragment/fRenderViewBinding.h"

class fRenderNodeBinding;

struct fRenderSubmission {
    fRenderNodeBinding* item;
    uint32_t groupMask;
};

class fGeometryViewBinding : public fRenderViewBinding {
public:
    fGeometryViewBinding(fRenderNode* node, fRenderView* view) : fRenderViewBinding(node, view), link(this) {}

    fListNode link;
    fShortArray<fRenderSubmission> submissions;  // never shrinks: reused every frame
};
