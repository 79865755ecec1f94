/*
 * Fixes up a skeleton record in place and reads rest matrices from it. Layout walks the fourteen
 * slots in order, aligning and sizing each present array from the header counts and writing its
 * arena offset into the slot. It then checks the indices that readers use unchecked, and only then
 * writes the total size. Any failure goes through Refuse, which reports it and answers false.
 * GetBoneMatrix chains BindLocalMatrix up through the parents, and it ends because Layout refuses
 * any parent that is not before its child.
 */
#include "model/skeleton/frSkeletonData.h"
#include "core/debug/fReport.h"
#include "render/res/ShapeSetBlock.h"

namespace {

// What sizes an array: a count of the header times an element size, the bit
// array rule, the named-entry list (its count is its first word) or the blob.
enum SizeKind : uint8_t { kPerBone, kPerGroup, kPerTarget, kPerFlag, kBoneBits, kEntryList, kBlobData };

// The align values are powers of two, as the mask rounding in Layout needs. elementSize multiplies
// a header count for the per-count kinds and is 0 for the kinds that size themselves.
struct SlotShape {
    uint8_t align;
    SizeKind kind;
    uint8_t elementSize;
};

// One entry per slot, in Slot order. For example, slot 4 takes 64 bytes per bone at 16-byte
// alignment, and slot 5 takes 32 bytes per bone, one bind record each.
constexpr SlotShape kSlotShapes[frSkeletonData::kSlotCount] = {
    {1, kPerBone, 2},    {1, kPerGroup, 2},  {1, kPerTarget, 2}, {1, kPerFlag, 2},
    {16, kPerBone, 64},  {16, kPerBone, 32}, {1, kPerBone, 1},   {2, kPerGroup, 4},
    {1, kPerBone, 1},    {4, kBoneBits, 0},  {2, kPerBone, 2},   {4, kBoneBits, 0},
    {4, kEntryList, 0},  {16, kBlobData, 0},
};

// Answers false so that callers can write return Refuse(...).
bool Refuse(const char* why) {
    ReportMessage(kReportError, nullptr, TempFormat("Skeleton refused: %s", why), "frSkeletonData", 0, __FILE__,
                  __LINE__, "frSkeletonData::Layout");
    return false;
}

// The indices the readers use unchecked: parents before their children,
// the designated bone and mirror entries below N, groups within the targets
// and every target inside a group.
bool CheckIndices(const frSkeletonData& s) {
    // Runs after Layout has turned every slot into an offset, because the accessors read the slots
    // as offsets.
    const uint32_t n = s.boneCount, g = s.GroupCount(), t = s.targetCount;
    if (s.designatedBone != frSkeletonData::kNoBone && s.designatedBone >= n)
        return Refuse("designated bone out of range");
    const uint8_t* parents = s.Parents();
    const uint8_t* mirror = s.Mirror();
    for (uint32_t i = 0; i < n; ++i) {
        // Because a parent must be below i, bone 0 can only be a root.
        if (parents[i] != frSkeletonData::kNoBone && parents[i] >= i) return Refuse("parent not before its bone");
        if (mirror && mirror[i] >= n) return Refuse("mirror entry out of range");
    }
    const uint16_t* ranges = s.GroupRanges();
    // Ranges are required whenever targets exist, so the loop below can index ranges whenever t is
    // above zero.
    if (t > 0 && !ranges) return Refuse("morph targets without groups");
    for (uint32_t k = 0; ranges && k < g; ++k)
        if (ranges[2 * k + 1] > t) return Refuse("morph group ends past the targets");
    // A target belongs to the first group ending after it, which must also start at or before it.
    for (uint32_t i = 0; i < t; ++i) {
        uint32_t first = g;
        for (uint32_t j = 0; j < g; ++j)
            if (ranges[2 * j + 1] > i) {
                first = j;
                break;
            }
        if (first == g || ranges[2 * first] > i) return Refuse("morph target outside every group");
    }
    return true;
}

}  // namespace

bool frSkeletonData::Layout(frSkeletonData* s, bool withoutBlob, uint32_t available, uint32_t* totalSize) {
    *totalSize = 0;
    // The counts are read from the header, so the header must fit first.
    if (available < kHeaderSize) return Refuse("header past the bytes available");
    // Requiring 16-byte alignment of the record means the rounding below, done relative to the
    // record, also gives absolute alignment.
    if (!fArena::Contains(s) || (reinterpret_cast<uintptr_t>(s) & 15u) != 0)
        return Refuse("record outside resource memory or misaligned");
    const uint32_t n = s->boneCount;
    if (n > kMaxBones) return Refuse("more than 160 bones");
    if (s->flagCount > kMaxFlags) return Refuse("more than 160 visibility flags");
    if (n > 0 && (!s->slots[kBindPose] || !s->slots[kParents])) return Refuse("bones without bind pose or parents");
    // A zero slot is skipped by the loop, so clearing slot 13 leaves the blob unplaced.
    if (withoutBlob) s->slots[kBlob] = 0;
    s->mappingLists = 0;

    uint8_t* base = reinterpret_cast<uint8_t*>(s);
    uint64_t at = kArraysStart;
    for (uint32_t k = 0; k < kSlotCount; ++k) {
        if (!s->slots[k]) continue;
        const SlotShape& shape = kSlotShapes[k];
        // Rounds up to the slot's alignment: at 82 with alignment 16 becomes 96.
        at = (at + shape.align - 1) & ~(uint64_t)(shape.align - 1);
        uint64_t bytes = 0;
        switch (shape.kind) {
            // 64-bit products keep a large count from wrapping before the bounds check.
            case kPerBone: bytes = (uint64_t)n * shape.elementSize; break;
            case kPerGroup: bytes = (uint64_t)s->GroupCount() * shape.elementSize; break;
            case kPerTarget: bytes = (uint64_t)s->targetCount * shape.elementSize; break;
            case kPerFlag: bytes = (uint64_t)s->flagCount * shape.elementSize; break;
            // For n = 40 the result is (71 AND NOT 39) / 8 = 64 / 8 = 8 bytes.
            case kBoneBits: bytes = BitArrayBytes(n); break;
            case kEntryList: {
                // The count word is read from the data, so the list's 8-byte head must lie inside
                // the record.
                if (at + 8 > available) return Refuse("arrays past the bytes available");
                const uint32_t count = *reinterpret_cast<const uint32_t*>(base + at);
                // The head holds a count word and a pointer word, followed by count entries of 36
                // bytes each.
                bytes = 8 + (uint64_t)count * kNamedEntrySize;
                break;
            }
            case kBlobData: {
                // The blob lays itself out in place and answers its own end.
                if (at >= available) return Refuse("arrays past the bytes available");
                uint32_t blobSize = 0;
                // at is below available here, so the subtraction cannot wrap.
                if (!ShapeSetBlock::Layout(base + at, available - (uint32_t)at, &blobSize))
                    return Refuse("parameter blob past the bytes available");
                bytes = blobSize;
                break;
            }
        }
        if (at + bytes > available) return Refuse("arrays past the bytes available");
        s->slots[k] = Ptr32<uint8_t>::Make(base + at).offset;
        if (shape.kind == kEntryList) {
            // The list's pointer word names its first entry, right behind it.
            reinterpret_cast<uint32_t*>(base + at)[1] = Ptr32<uint8_t>::Make(base + at + 8).offset;
        }
        at += bytes;
    }
    // size is a 16-bit field, so a record of 65536 bytes or more is refused.
    if (at > 0xFFFFu) return Refuse("record larger than its size field");
    if (!CheckIndices(*s)) return false;
    s->size = (uint16_t)at;
    *totalSize = (uint32_t)at;
    return true;
}

Matrix44 frSkeletonData::BindLocalMatrix(const float* record) {
    const float x = record[4], y = record[5], z = record[6], w = record[7];
    // For the identity quaternion (0, 0, 0, 1), k is 1 and every off-diagonal term is 0, giving an
    // identity rotation.
    const float x2 = 2 * x, y2 = 2 * y, z2 = 2 * z, k = 2 * w * w - 1;
    Matrix44 m;
    m.row[0] = Vector4(x * x2 + k, x * y2 + w * z2, x * z2 - w * y2, 0);
    m.row[1] = Vector4(y * x2 - w * z2, y * y2 + k, y * z2 + w * x2, 0);
    m.row[2] = Vector4(z * x2 + w * y2, z * y2 - w * x2, z * z2 + k, 0);
    m.row[3] = Vector4(record[0], record[1], record[2], 1);
    return m;
}

Matrix44 frSkeletonData::GetBoneMatrix(uint32_t bone) const {
    const float* bind = BindPose();
    const uint8_t* parents = Parents();
    // Out-of-range bones and records without bind or parent arrays give the identity matrix.
    if (bone >= boneCount || !bind || !parents) return Matrix44::Identity();
    const Matrix44 local = BindLocalMatrix(bind + 8 * bone);
    // Layout guarantees a parent comes before its child, so this ends.
    if (parents[bone] == kNoBone) return local;
    // Local first, then the parent's matrix, because the matrices act on row vectors.
    return Matrix44Multiply(local, GetBoneMatrix(parents[bone]));
}
