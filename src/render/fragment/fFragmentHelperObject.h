// fFragmentHelperObject: a render item bound to a material: the sprites,
// trails and effect objects of the game draw through it. Its constructor
// takes the material's pass-state set from the node's fragment render layer
// and makes it the item's source; the derived kinds supply the drawing.
#pragma once

#include "render/fragment/fRenderNodeBinding.h"

class fFragmentMaterialParams;
class fFragmentRenderLayer;
struct FragmentMaterial;

class fFragmentHelperObject : public fRenderNodeBinding {
public:
    // Without a node on a fragment render layer the item has no source.
    fFragmentHelperObject(fGeometryNode* node, FragmentMaterial* material, fFragmentMaterialParams* options);
    ~fFragmentHelperObject() override = default;

    // A further operation of the derived kinds; nothing here.
    virtual void Reserved() {}

    fFragmentRenderLayer* GetLayer() const { return m_layer; }

private:
    fFragmentRenderLayer* m_layer;
};
