// fFragmentPassGroup: a pass group of the fragment render layer with its
// kind, its default pass indices and its ordered list of technique names:
// name suffixes tried in order when a material's effect is looked up for
// the group (the empty name stands for the effect itself).
#pragma once
#include <cstdint>

#include "core/str/fString.h"
#include "render/fragment/fRenderPassGroup.h"

enum : uint32_t {
    kFragmentGroupMainColour = 1,
    kFragmentGroupDepth = 2,
    kFragmentGroupShadow = 4,
    kFragmentGroupVelocity = 8,
};

class fFragmentPassGroup : public fRenderPassGroup {
public:
    // The base with (layer, name, index, passCount); the kind; default pass
    // indices -1; the names copied by reference.
    fFragmentPassGroup(fRenderLayerBase* layer, const char* name, uint32_t index, uint32_t passCount,
                       uint32_t groupKind, const fString* names, uint32_t nameCount);
    // Releases the names last to first.
    ~fFragmentPassGroup() override;

    // Count 0 changes nothing; otherwise the new names go before the old
    // ones (atFront) or after them. Duplicates stay. False, with the list
    // unchanged, when memory runs out.
    bool AddTechniqueNames(const fString* names, uint32_t count, bool atFront);

    uint32_t GetTechniqueNameCount() const { return techniqueNameCount; }
    const fString& GetTechniqueName(uint32_t i) const { return techniqueNames[i]; }

    // The names' storage: the element count in the word before the first
    // element; null when empty.
    fString* techniqueNames;
    uint32_t techniqueNameCount;
    uint32_t groupKind;
    int32_t opaquePass;
    int32_t alphaPass;
    int32_t sortedAlphaPass;
    int32_t stencilPass;
};
