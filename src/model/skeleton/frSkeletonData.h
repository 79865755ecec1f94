// A model part's skeleton record: loaded data fixed up in place, in resource
// memory (the kit arena). A 72-byte header of counts and 14 array slots; each
// slot is non-zero in the data when its array is present and, after Layout,
// holds the array's address as an arena offset (Ptr32). The arrays follow the
// header from offset 80.
#pragma once
#include <cstdint>
#include "core/math/Matrix44.h"
#include "core/mem/Ptr32.h"

struct frSkeletonData {
    enum Slot : uint32_t {
        kBoneNames = 0,
        kGroupNames = 1,
        kTargetNames = 2,
        kFlagNames = 3,
        kBoneMatrices = 4,
        kBindPose = 5,
        kParents = 6,
        kGroupRanges = 7,
        kMirror = 8,
        kBoneBitsA = 9,
        kBoneWords = 10,
        kBoneBitsB = 11,
        kNamedEntries = 12,
        kBlob = 13,
        kSlotCount = 14,
    };
    static constexpr uint32_t kHeaderSize = 72;
    static constexpr uint32_t kArraysStart = 80;
    static constexpr uint32_t kMaxBones = 160;  // bone masks hold at most 160 bits
    static constexpr uint32_t kMaxFlags = 160;
    static constexpr uint8_t kNoBone = 255;
    static constexpr uint32_t kNamedEntrySize = 36;

    uint16_t boneCount;       // N
    uint16_t groupWord;       // bits 0-14 morph group count G; bit 15 bound to an animation
    uint16_t targetCount;     // T
    uint16_t flagCount;       // V
    uint16_t designatedBone;  // 255: none
    uint16_t size;            // record with its arrays, written by Layout
    uint32_t slots[kSlotCount];
    uint32_t mappingLists;    // always 0: mapping lists live in a side table

    uint32_t GroupCount() const { return groupWord & 0x7FFFu; }

    // Size in bytes of each one-bit-per-bone array: ((N + 31) AND NOT (N - 1)) / 8,
    // in unsigned 32-bit arithmetic (stored records follow this rule).
    static uint32_t BitArrayBytes(uint32_t n) { return ((n + 31u) & ~(n - 1u)) / 8u; }

    // Places the arrays of a record of `available` bytes (16-byte aligned, in
    // the arena) and writes the total size into `size`. False, reported, when
    // the record is unusable: counts past the masks' limits, indices out of
    // range, arrays every reader needs missing, or arrays past the bytes
    // available. Slot 13's parameter blob is a shape-set block laid out in
    // place; with withoutBlob, slot 13 is set to 0 and not placed.
    static bool Layout(frSkeletonData* record, bool withoutBlob, uint32_t available, uint32_t* totalSize);

    // Address of array k after Layout; null when absent.
    template <class T>
    T* Array(uint32_t k) const {
        return reinterpret_cast<T*>(Ptr32<uint8_t>::FromOffset(slots[k]).Get());
    }
    const uint16_t* BoneNames() const { return Array<uint16_t>(kBoneNames); }
    const uint16_t* GroupNames() const { return Array<uint16_t>(kGroupNames); }
    const uint16_t* TargetNames() const { return Array<uint16_t>(kTargetNames); }
    const uint16_t* FlagNames() const { return Array<uint16_t>(kFlagNames); }
    Matrix44* BoneMatrices() const { return Array<Matrix44>(kBoneMatrices); }
    // Per bone: translation (4 floats) and rotation quaternion (x, y, z, w).
    const float* BindPose() const { return Array<float>(kBindPose); }
    const uint8_t* Parents() const { return Array<uint8_t>(kParents); }
    // Per group {first target, end target}.
    const uint16_t* GroupRanges() const { return Array<uint16_t>(kGroupRanges); }
    const uint8_t* Mirror() const { return Array<uint8_t>(kMirror); }

    // Lookups by interned name id (frSkeletonLookups.cpp): linear, the
    // lowest index wins. Not found: kNoBone for bones, kNotFound otherwise.
    static constexpr uint32_t kNotFound = 0xFFFF;
    uint32_t FindBone(uint16_t id) const;
    uint32_t FindFlag(uint16_t id) const;
    uint32_t FindGroup(uint16_t id) const;
    // The first target of the group's range {first, end} with the id, as an
    // index into the whole target array.
    uint32_t FindTarget(uint32_t group, uint16_t id) const;
    // By text, through the shared name table without adding to it: a text
    // the table does not hold (the empty text included) is not found.
    uint32_t FindBoneByName(const char* text) const;
    uint32_t FindFlagByName(const char* text) const;

    // The model-space rest matrix of a bone from the bind records: its local
    // matrix, times its parent's rest matrix for a bone with a parent.
    Matrix44 GetBoneMatrix(uint32_t bone) const;
    // The local matrix of one 32-byte bind record (translation, quaternion
    // x, y, z, w): rotation rows for row vectors with the diagonal formed
    // from k = 2w*w - 1 (not 1 - 2(y*y + z*z)), then the translation row.
    static Matrix44 BindLocalMatrix(const float* record);

    // The skeleton is going away: every listener is told, then every mapping
    // it takes part in is unlinked from the other skeleton and freed, then
    // its mapping lists.
    static void Release(const frSkeletonData* skeleton);
};

static_assert(sizeof(frSkeletonData) == frSkeletonData::kHeaderSize, "the header is 72 bytes");
