// fFragmentPassStateSet: the pass states of one material (with its options)
// in every pass group of a fragment render layer, shared by every item that
// draws the material. It knows its layer and leaves the layer's map when
// its last reference goes.
#pragma once
#include <cstdint>

#include "core/str/fString.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderPassStateSet.h"

class fFragmentPassStateSet : public fRenderPassStateSet {
public:
    fFragmentPassStateSet(fFragmentRenderLayer* layer, const char* name, uint16_t nameId,
                          const fFragmentPassStateSetKey& key);
    ~fFragmentPassStateSet() override;

    fFragmentRenderLayer* layer;  // null once the layer is gone
    fString name;                 // the effect's name, or ""
    uint16_t nameId;
    fFragmentPassStateSetKey key;
};
