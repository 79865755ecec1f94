// f3dxParameter: the 8-byte parameter descriptor of effect files and, once
// loaded, the handle callers write values through. A location word keeps
// its table in the low 2 bits (0 the effect's data block, 1 the
// definition's, 2 the pool's global block) and a byte offset, a multiple of
// 4, in the rest. A descriptor is followed by the descriptors of its
// members; NodeCount gives the length of a subtree.
#pragma once
#include <cstdint>

enum : uint16_t {
    kf3dxParamAggregate = 0x0001,      // array or structure
    kf3dxParamStructure = 0x0002,      // of an aggregate: structure, else array
    kf3dxParamShapeBits = 0x03FF,      // bits 0-9: kind, type, rows, columns or member count
    kf3dxParamHoldsObjects = 0x0400,   // global values holding object references
    kf3dxParamOwnState = 0x0800,       // a write invalidates the effect's state objects
    kf3dxParamAllState = 0x1000,       // ... the state objects of every definition and effect
    kf3dxParamOwnBindings = 0x2000,    // ... the effect's texture bindings
    kf3dxParamAllBindings = 0x4000,    // ... the texture bindings of every definition and effect
    kf3dxParamMaterial = 0x8000,       // may be set by a material
    kf3dxParamMergedBits = 0xF800,     // merged into shared global descriptors
};

// Leaf type codes whose 4-byte slot holds a device object handle.
constexpr uint16_t kf3dxTypeTexture = 9;
constexpr uint16_t kf3dxTypeObject = 10;

constexpr uint16_t kf3dxTableEffect = 0;
constexpr uint16_t kf3dxTableDefinition = 1;
constexpr uint16_t kf3dxTableGlobal = 2;

inline uint16_t f3dxLocationTable(uint16_t location) { return location & 3; }
inline uint16_t f3dxLocationOffset(uint16_t location) { return location & 0xFFFC; }

struct f3dxParameter {
    uint16_t location;
    uint16_t name;  // id in the pool's name table
    uint16_t size;
    uint16_t flags;

    bool IsAggregate() const { return flags & kf3dxParamAggregate; }
    bool IsStructure() const { return (flags & (kf3dxParamAggregate | kf3dxParamStructure)) == 3; }
    bool IsArray() const { return (flags & (kf3dxParamAggregate | kf3dxParamStructure)) == 1; }
    uint32_t GetMemberCount() const { return (flags >> 2) & 255; }
    uint32_t GetType() const { return (flags >> 1) & 15; }
    uint32_t GetRows() const { return ((flags >> 5) & 3) + 1; }
    uint32_t GetColumns() const { return ((flags >> 7) & 3) + 1; }
    bool IsObjectLeaf() const {
        return !IsAggregate() && (GetType() == kf3dxTypeTexture || GetType() == kf3dxTypeObject);
    }
    bool IsGlobal() const { return f3dxLocationTable(location) == kf3dxTableGlobal; }
    // Bytes a value write reaches from the location: rows of a 3-column
    // value are 4 words apart, and the last row ends after its columns.
    uint32_t GetWriteExtent() const {
        const uint32_t columns = GetColumns();
        return ((GetRows() - 1) * (columns == 3 ? 4 : columns) + columns) * 4;
    }
};
static_assert(sizeof(f3dxParameter) == 8, "the file layout of a parameter descriptor");

// Descriptors in a subtree (1 for a leaf); the subtree must be well formed.
uint32_t f3dxParameterNodeCount(const f3dxParameter* parameter);
