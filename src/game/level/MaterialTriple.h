// MaterialTriple: the materials through whose lighting contexts the scene's
// lights reach what a render object draws: one per scene receiver (the mesh
// node's, the second material node's and the landscape node's) and, for
// items of the first material node, a fourth. Each material goes to what
// its own node draws.
#pragma once
#include <cstdint>

class LightTable;
class fRenderMaterial;
class fRenderNode;
class fRenderNodeBinding;
class frLandscapeInstance;
class frModelInstance;

class MaterialTriple {
public:
    enum : uint32_t { kMesh = 0, kSecond = 1, kLandscape = 2, kFirst = 3, kCount = 4 };

    MaterialTriple() = default;
    // The light table's receivers, in its order (mesh node, second
    // material node, landscape node, first material node); empty without
    // a table.
    static MaterialTriple FromLightTable(const LightTable* table);

    // A new model instance takes the mesh material as its pass reference
    // in every pass group of the material's layer.
    void PrepareForModel(frModelInstance* instance) const;
    // The landscape material on the instance, in its group.
    void ApplyToLandscape(frLandscapeInstance* instance) const;
    // A new render item takes the material of the receiver whose node it
    // is made in (nothing for an item of another node).
    void RegisterWithLayer(fRenderNodeBinding* item) const;

    fRenderMaterial* materials[kCount] = {};
    fRenderNode* nodes[kCount] = {};
};
