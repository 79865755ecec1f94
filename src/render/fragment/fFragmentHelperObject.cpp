/*
 * Binds a render item to a material. The constructor accepts the owning node's layer only if it is
 * a fragment render layer, asks it for the material's pass-state set, installs the set as the
 * item's source and drops the reference the lookup returned.
 */
#include "render/fragment/fFragmentHelperObject.h"

#include "render/fragment/fFragmentPassStateSet.h"
#include "render/fragment/fGeometryNode.h"
#include "render/fragment/fFragmentRenderLayer.h"

fFragmentHelperObject::fFragmentHelperObject(fGeometryNode* owner, FragmentMaterial* material,
                                             fFragmentMaterialParams* options)
    : fRenderNodeBinding(owner),
      m_layer(owner ? dynamic_cast<fFragmentRenderLayer*>(owner->layer) : nullptr) {
    if (!m_layer) return;
    fFragmentPassStateSet* set = m_layer->GetPassStateSet(material, options, 0, 0);
    if (!set) return;
    SetSource(set);
    set->Release();  // the item's own reference stays
}
