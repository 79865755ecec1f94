/*
 * Builds a layer's fixed pass groups from a table. Each group gets passes that carry a label, a
 * depth-sorted flag and mode bits, and each group's default pass indices are set. The destructor
 * deletes every pass and group in the layer's table. AddTechniqueNames checks the group index and
 * then forwards to that group.
 */
#include "render/fragment/fFragmentPassGroupSet.h"

#include <new>

#include "core/debug/fReport.h"
#include "core/str/fString.h"
#include "render/fragment/fFragmentPass.h"
#include "render/fragment/fFragmentPassGroup.h"
#include "render/fragment/fRenderLayerBase.h"

namespace {

// Only the first nameCount of the seven name slots are used.
struct GroupDesc {
    const char* label;
    uint32_t kind;
    const char* names[7];
    uint32_t nameCount;
};

// Slots 0 and 1 are both labelled Main. Slot 0 lists only the empty name.
const GroupDesc kGroups[fFragmentPassGroupSet::kGroupCount] = {
    {"Main", kFragmentGroupMainColour, {""}, 1},
    {"Main", kFragmentGroupMainColour, {"HPT", "HPTP", "HDRPreTonemap", "HDRPreTonemapPure", "VertexToneMap"}, 5},
    {"Depth", kFragmentGroupDepth, {"DW", "DWM", "DepthWrite", "DepthWriteMask"}, 4},
    {"Shadow", kFragmentGroupShadow,
     {"SW", "SWM", "SWD", "SWDT", "ShadowWrite", "ShadowWriteMask", "ShadowWriteDither"}, 7},
    {"Velocity", kFragmentGroupVelocity, {"VW", "VWM", "VelocityWrite", "VelocityWriteMask"}, 4},
};

const char* const kPassLabels[fFragmentPassGroupSet::kPassCount] = {
    "ReducedSizeBackground", "VoxlandOpaque", "VoxlandAlpha", "VoxlandStencil", "Opaque", "OpaqueZBias",
    "OpaquePost", "AlphaDepth", "AlphaFadeDepth", "AlphaFadeColour", "Alpha", "AlphaSort", "ReducedSizeAlpha",
    "ScreenDistortion", "ScreenDistortionSecondPass", "ScreenDistortionAlphaDepth", "ScreenDistortionAlphaSort",
    "PostScreenDistortionAlphaSortDepth", "PostScreenDistortionAlphaSort", "PostGUI", "PostGUISecondPassDepth",
    "PostGUISecondPass",
};

}  // namespace

// For example, pass 10 gives 18 (alpha and blended) in a main group but 16 elsewhere, and pass 3
// gives stencil only in a main group.
uint32_t fFragmentPassGroupSet::PassMode(uint32_t i, bool mainGroup) {
    if (mainGroup) {
        if (i == 3) return kFragmentPassStencil;
        if (i == 10) return kFragmentPassAlpha | kFragmentPassBlended;
        if (i == 4) return kFragmentPassOpaque;
    }
    if (i == 5) return kFragmentPassDepthBiased;
    if (i == 2 || (i >= 7 && i <= 11) || i == 15 || i == 16) return kFragmentPassBlended;
    return 0;
}

fFragmentPassGroupSet::fFragmentPassGroupSet(fRenderLayerBase* layer) : owner(layer) {
    for (uint32_t g = 0; g < kGroupCount; ++g) {
        const GroupDesc& d = kGroups[g];
        // Temporary strings; the group's constructor copies them into its own storage.
        fString names[7];
        for (uint32_t i = 0; i < d.nameCount; ++i) names[i] = d.names[i];
        // The group registers itself in the layer's table; one the layer
        // refused is not kept.
        auto* group = new (std::nothrow) fFragmentPassGroup(layer, d.label, g, kPassCount, d.kind, names, d.nameCount);
        if (group && !group->IsRegistered()) delete group;
    }
    // Walks every non-null slot of the layer's table, not only the groups made above.
    for (uint32_t g = 0; g < layer->groupCapacity; ++g) {
        auto* group = static_cast<fFragmentPassGroup*>(layer->groups[g]);
        if (!group) continue;
        // A group counts as main by its slot, 0 or 1, not by its kind.
        const bool main = g == 0 || g == 1;
        for (uint32_t i = 0; i < group->passCapacity; ++i) {
            // Only a main group's passes 11 and 16 are depth-sorted.
            const bool sorted = main && (i == 11 || i == 16);
            // The modulo keeps the label index inside the table when a group holds more than
            // kPassCount passes.
            auto* pass = new (std::nothrow) fFragmentPass(group, kPassLabels[i % kPassCount], i, sorted, PassMode(i, main));
            if (pass && !pass->IsRegistered()) delete pass;
        }
        group->opaquePass = kOpaquePass;
        group->alphaPass = kAlphaPass;
        group->sortedAlphaPass = kSortedAlphaPass;
        group->stencilPass = kStencilPass;
    }
}

fFragmentPassGroupSet::~fFragmentPassGroupSet() {
    for (uint32_t g = 0; g < owner->groupCapacity; ++g) {
        fRenderPassGroup* group = owner->groups[g];
        if (!group) continue;
        // Every pass slot of the group is deleted before the group itself.
        for (uint32_t i = 0; i < group->passCapacity; ++i) delete group->passes[i];
        delete group;
    }
}

bool fFragmentPassGroupSet::AddTechniqueNames(uint32_t groupIndex, const fString* names, uint32_t count,
                                              bool atFront) {
    // An index past the table or an empty slot is reported as an error and returns false.
    if (groupIndex >= owner->groupCapacity || !owner->groups[groupIndex]) {
        ReportMessage(kReportError, nullptr, TempFormat("No pass group %u for technique names", groupIndex),
                      "fFragmentPassGroupSet", 0, __FILE__, __LINE__, "fFragmentPassGroupSet::AddTechniqueNames");
        return false;
    }
    return static_cast<fFragmentPassGroup*>(owner->groups[groupIndex])->AddTechniqueNames(names, count, atFront);
}
