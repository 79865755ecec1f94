// fFragmentPassGroupSet: creates the five pass groups of a fragment render
// layer (main, main, depth, shadow, velocity), each with its 22 passes, and
// destroys them with the layer. The groups live in the layer's pass-group
// table.
#pragma once
#include <cstdint>

class fRenderLayerBase;
class fString;

class fFragmentPassGroupSet {
public:
    static constexpr uint32_t kGroupCount = 5;
    static constexpr uint32_t kPassCount = 22;
    // Default pass indices of every group.
    static constexpr int32_t kOpaquePass = 4;
    static constexpr int32_t kAlphaPass = 10;
    static constexpr int32_t kSortedAlphaPass = 11;
    static constexpr int32_t kStencilPass = 3;

    // Builds the groups and their passes; a group or pass that cannot be
    // allocated is skipped.
    explicit fFragmentPassGroupSet(fRenderLayerBase* layer);
    // Every group of the layer's table: its passes, then the group.
    virtual ~fFragmentPassGroupSet();
    fFragmentPassGroupSet(const fFragmentPassGroupSet&) = delete;
    fFragmentPassGroupSet& operator=(const fFragmentPassGroupSet&) = delete;

    // Forwards to the group's AddTechniqueNames; false, with a report, when
    // the layer has no such group.
    bool AddTechniqueNames(uint32_t groupIndex, const fString* names, uint32_t count, bool atFront);

    // The mode bits of pass index in a main (0 or 1) or other group.
    static uint32_t PassMode(uint32_t index, bool mainGroup);

    fRenderLayerBase* owner;
};
