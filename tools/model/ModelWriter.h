// Model-set writer: builds modelSet2 resources (the 24-byte record, the
// name and declaration block, block 1 with the part table and the model
// records and their arrays, one block per part) from a small description,
// and adds them to an overlay description with the set's run of model2
// entries. It records where it put every array, for tests that check or
// patch bytes. Tests, fixtures and the sample data use it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "overlay/OverlayWriter.h"

namespace mdw {

constexpr uint32_t kNull = 0xFFFFFFFFu;  // a placement that was not written

struct ElementDesc {
    std::string name;    // the semantic, e.g. "position"
    uint8_t     usage = 0;
    uint8_t     format = 0;  // f3dFormat
};
struct DeclDesc {
    std::vector<ElementDesc> elements;
};

struct SlotDesc {
    std::string material;
    int8_t      priority = 0;
    uint8_t     extraEnd = 0;  // the slot's fourth byte: bits 0-6 the end of its alternates
};
struct ItemDesc {
    uint16_t part = 0, paletteSize = 0;
    uint16_t firstDraw = 0, endDraw = 0, firstCloth = 0, endCloth = 0;
};
struct DrawDesc {
    uint16_t slot = 0, mesh = 0;
};

struct SectionDesc {
    uint32_t end = 0;
    int16_t  flag = -1;  // visibility flag; negative: always visible
    uint16_t firstBone = 0;
};
struct DeltaRunDesc {
    uint16_t withDelta = 0, without = 0;  // vertices with and without a delta (9 bits each)
};
struct MorphDesc {
    uint16_t target = 0;
    std::vector<DeltaRunDesc> runs;  // deltas are written as zero bytes
};
struct BatchDesc {
    uint32_t end = 0;
    uint16_t morphSet = 0xFFFF;
    std::vector<MorphDesc> morphs;
    float    scale = 1.0f;
};
inline BatchDesc Batch(uint32_t end) {
    BatchDesc b;
    b.end = end;
    return b;
}
struct MeshDesc {
    uint32_t part = 0, decl = 0;
    uint16_t flags = 0;  // bits 0-4 format bits, 5 strip, 6 filtered, 8 view axis
    uint32_t vertexCount = 0;
    uint16_t rigidBone = 0, itemMask = 0, ungrouped = 0;
    uint16_t groupCounts[4] = {};
    std::vector<SectionDesc> sections;
    std::vector<BatchDesc>   batches;
    std::vector<uint8_t>     packed;  // packed source vertices; empty: zeros of the layout's stride
    std::vector<uint8_t>     remap;   // empty: no remap table
    std::vector<uint16_t>    indices; // appended to the part's index run
};
struct ClothDesc {
    uint32_t part = 0, decl = 0;
    uint16_t itemMask = 0;
    uint32_t frames = 0;
    uint16_t anchored = 0, simulated = 0;
    uint32_t constraints[2] = {};
    uint32_t tensionLinks = 0;
    std::vector<uint16_t> indices;  // appended to the part's index run
    // The simulation's settings (zeros unless given).
    uint32_t grouped[2] = {};  // constraints of each pass solved in groups of 8
    float    stiffness[2] = {}, damping = 0.0f, gain = 0.0f, windResponse = 0.0f;
    uint16_t iterations = 0;
    // The arrays' records as bytes: vertex frames (16 bytes each), skin
    // records (20 per particle), follow and collision weights (4 per
    // simulated particle), constraints of both passes (12) and tension links
    // (8). Empty: zeros; otherwise the size must match the counts.
    std::vector<uint8_t> frameData, skinData, followData, collisionData, constraintData, tensionData;
};
struct CapsuleDesc {
    float    start[3] = {}, direction[3] = {0, 1, 0};
    float    radius = 0.5f, length = 1.0f;
    uint32_t bone = 0;
};
struct SphereDesc {
    float    centre[3] = {};
    float    radius = 0.5f;
    uint32_t bone = 0;
};

struct SkeletonDesc {
    std::vector<std::string> bones;
    std::vector<uint8_t>     parents;  // 255: root
    std::vector<float>       bind;     // 8 floats per bone (translation, quaternion); empty: identity
    std::vector<float>       boneMatrices;  // 16 per bone when matrices is set; empty: identity
    std::vector<std::string> groups;
    std::vector<uint16_t>    ranges;   // 2 per group
    std::vector<std::string> targets;
    std::vector<std::string> flags;
    std::vector<std::string> entries;  // slot 12's named entries
    uint16_t designated = 255;
    bool matrices = false, mirror = false, bitArrays = false;
    std::optional<uint32_t> blobTrailing;  // slot 13: a parameter blob with this many trailing bytes
};

struct ModelDesc {
    std::string name;  // the model2 symbol
    float sphere[4] = {0, 0, 0, 1};
    std::vector<SlotDesc>    slots;
    std::vector<uint8_t>     extra;   // alternates: written when the last slot's end is nonzero
    std::vector<ItemDesc>    items;
    std::vector<DrawDesc>    draws;
    std::vector<MeshDesc>    meshes;
    std::vector<ClothDesc>   cloths;
    std::vector<CapsuleDesc> capsules;
    std::vector<SphereDesc>  spheres;
    std::optional<SkeletonDesc> skeleton;
    std::optional<uint32_t>  blobTrailing;  // a parameter blob with this many trailing bytes
    uint32_t storedWord = 0x5A5A5A50u;      // what the file holds in the pointer words 64 to 92
};

struct PartDesc {
    std::vector<uint8_t>  cpu;       // leading CPU bytes; the meshes' arrays follow
    std::vector<uint16_t> indices;   // leading indices; the meshes' follow
    std::vector<uint8_t>  vertices;
};

struct SetDesc {
    std::vector<std::string> names;  // names placed first; the rest are added as used
    std::vector<DeclDesc>  decls;
    std::vector<PartDesc>  parts;
    std::vector<ModelDesc> models;
};

// Where the writer put things. Block-1 offsets are from the first byte of
// block 1's file data; CPU offsets from the part's CPU data.
struct MeshPlacement {
    uint32_t sections = kNull, batches = kNull, morphEntries = kNull, deltas = kNull, remap = kNull, packed = kNull;
    uint32_t firstIndex = 0;
};
struct ClothPlacement {
    uint32_t frames = kNull, skins = kNull, follow = kNull, collision = kNull, constraints = kNull, tension = kNull;
    uint32_t firstIndex = 0;
};
struct ModelPlacement {
    uint32_t record = kNull;
    uint32_t slots = kNull, extra = kNull, items = kNull, draws = kNull, meshes = kNull, cloths = kNull,
             capsules = kNull, spheres = kNull, skeleton = kNull, blob = kNull;
    uint32_t skeletonSlots[14] = {};  // from the skeleton's start, 0 when absent
    uint32_t skeletonSize = 0;        // with its blob
    std::vector<MeshPlacement>  meshData;   // per mesh, in its part's CPU data
    std::vector<ClothPlacement> clothData;  // per cloth mesh
};
struct BuiltSet {
    std::vector<uint8_t> record;   // the 24-byte modelSet2 record
    std::vector<uint8_t> names;    // block 0
    std::vector<uint8_t> shared;   // block 1
    std::vector<std::vector<uint8_t>> parts;  // block 2 + i
    std::vector<std::string> nameList;
    uint32_t partTable = 0;
    std::vector<ModelPlacement> models;
    std::vector<uint32_t> cpuSizes, indexSizes, vertexSizes;
};

bool BuildModelSet(const SetDesc& desc, BuiltSet& out, std::string& error);

// Adds the set as symbol setName:ms2 (its record a block of `group`), a
// model2 symbol per model, the set's stream (blocks 0, 1, 2 + i) and the run
// of its model entries to the part.
void AddToOverlay(const BuiltSet& built, const SetDesc& desc, const std::string& setName, ovw::OverlayDesc& overlay,
                  ovw::PartDesc& part, ovw::GroupDesc& group);

// Reads the text description of a model set (ModelText.cpp documents it)
// into desc and the set's symbol name; false with "line N: reason" in
// error, desc then incomplete.
bool ParseModelText(const std::string& text, SetDesc& desc, std::string& setName, std::string& error);

// Packed source stride of a mesh's format bits; 0 for meshes not skinned on the CPU.
uint32_t PackedStride(uint16_t flags);
// The djb2 hash the name table computes (A-Z folded).
uint32_t NameTableHash(const std::string& text);

}  // namespace mdw
