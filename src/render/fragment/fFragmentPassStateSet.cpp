/*
 * Copies the name (empty for null) and, on destruction, asks the layer to forget this set unless
 * the layer pointer was cleared.
 */
#include "render/fragment/fFragmentPassStateSet.h"

fFragmentPassStateSet::fFragmentPassStateSet(fFragmentRenderLayer* owner, const char* text, uint16_t id,
                                             const fFragmentPassStateSetKey& mapKey)
    : layer(owner), name(text ? text : ""), nameId(id), key(mapKey) {}

fFragmentPassStateSet::~fFragmentPassStateSet() {
    if (layer) layer->ForgetPassStateSet(this);
}
