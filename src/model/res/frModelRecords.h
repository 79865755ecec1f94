// The records of a loaded model set, as they lie in resource memory (the kit
// arena). Fields that name resource memory are Ptr32 offsets behind
// accessors; device objects are handles of the device's object table; a
// mesh's vertex format and a cloth mesh's binding are sequence numbers of the
// module's two shared tables.
#pragma once
#include <cstdint>
#include "core/mem/Ptr32.h"

struct frModelData;
class frSkeletonHandler;
struct frModelPart;
struct frSkeletonData;
struct frSkinVertexFormat;
struct frModelClothBinding;

// The modelSet2 resource record (structured data of the overlay).
struct frModelSetData {
    uint16_t reserved0;
    uint16_t instanceCount;  // live model instances on the set's models
    uint16_t partCount;      // P
    uint16_t modelCount;     // M
    uint16_t nameCount;      // N
    uint16_t declCount;      // D
    Ptr32<uint8_t>     block1;  // ids, declaration handles, then block 1's file data
    Ptr32<frModelPart> parts;   // null when P is 0
    Ptr32<frModelData> models;  // null when M is 0

    uint16_t* NameIds() const { return reinterpret_cast<uint16_t*>(block1.Get()); }
    // The declaration table lies right behind the name ids: 4-byte aligned
    // only when N is even, so it is read and written unaligned.
    uint8_t* DeclTable() const { return block1.Get() + 2u * nameCount; }
    uint32_t DeclHandle(uint32_t j) const;
    void SetDeclHandle(uint32_t j, uint32_t handle) const;
    // Offset of block 1's file data inside the block-1 buffer.
    static uint32_t HeaderBytes(uint32_t n, uint32_t d) { return ((n + 2u * d) * 2u + 15u) & ~15u; }
};
static_assert(sizeof(frModelSetData) == 24);

// One geometry part: CPU data in the arena, index and vertex buffers on the device.
struct frModelPart {
    uint32_t       cpuSize;
    Ptr32<uint8_t> cpuData;
    uint32_t       indexSize;    // bytes; size / 2 16-bit indices
    uint32_t       indexBuffer;  // object-table handle
    uint32_t       reserved16;
    uint32_t       vertexSize;   // bytes
    uint32_t       vertexBuffer; // object-table handle
    uint32_t       reserved28;
};
static_assert(sizeof(frModelPart) == 32);

struct frModelMaterialSlot {
    uint16_t name;      // name index in the file, fName id after loading
    int8_t   priority;
    uint8_t  extraEnd;  // bits 0-6: end offset of this slot's alternates in the extra bytes
};
static_assert(sizeof(frModelMaterialSlot) == 4);

struct frModelRenderItem {
    static constexpr uint16_t kPartLoaded = 0x8000;
    uint8_t  reserved[4];
    uint16_t part;         // low 15 bits the part index; bit 15 while the part is loaded
    uint16_t paletteSize;  // bones used
    uint16_t firstDraw, endDraw;
    uint16_t firstClothDraw, endClothDraw;

    uint32_t PartIndex() const { return part & 0x7FFFu; }
};
static_assert(sizeof(frModelRenderItem) == 16);

struct frModelDrawEntry {
    uint16_t slot;
    uint16_t mesh;  // or cloth mesh, for entries in a cloth range
};
static_assert(sizeof(frModelDrawEntry) == 4);

struct frModelMesh {
    enum : uint16_t { kFormatBits = 0x1F, kNeedsViewAxis = 0x100 };
    Ptr32<frModelPart> part;  // part index in the file
    uint32_t format;          // declaration index in the file; the skin format's sequence number after loading
    uint32_t variantIndexCount;
    uint32_t vertexCount;
    uint32_t sectionOffset;   // in the part's CPU data: sectionCount records of 8 bytes
    uint32_t batchOffset;     // in the part's CPU data: batchCount records of 16 bytes
    uint32_t remapOffset;     // 0xFFFFFFFF: none
    uint32_t firstIndexByte;
    uint32_t staticStreamPos;
    uint32_t sourceOffset;    // packed source vertices in the CPU data
    uint16_t rigidBone;
    uint16_t sectionCount;
    uint16_t batchCount;
    uint16_t itemMask;
    uint16_t flags;
    uint16_t groupCounts[4];
    uint16_t ungrouped;       // nonzero: every vertex has four influences
    uint8_t  reserved60[4];

    frSkinVertexFormat* Format() const;
};
static_assert(sizeof(frModelMesh) == 64);

struct frModelClothMesh {
    Ptr32<frModelPart> part;
    uint32_t binding;  // declaration index in the file; the binding's sequence number after loading
    uint16_t itemMask;
    uint16_t reserved10;
    uint32_t indexCount;
    uint32_t frameCount;           // V
    uint16_t anchoredCount;        // F
    uint16_t simulatedCount;       // S
    uint32_t groupedConstraints[2];
    uint32_t constraintCount[2];
    uint32_t reserved40;
    uint32_t tensionLinkCount;
    uint32_t firstIndexByte;
    uint32_t staticStreamPos;
    uint32_t framesOffset;
    uint32_t skinsOffset;
    uint32_t followOffset;
    uint32_t collisionOffset;
    uint32_t constraintsOffset;
    uint32_t tensionOffset;
    float    stiffness[2];
    float    damping;
    float    gain;
    float    windResponse;
    uint16_t iterations;
    uint8_t  clothFlags;
    uint8_t  reserved103;

    frModelClothBinding* Binding() const;
};
static_assert(sizeof(frModelClothMesh) == 104);

struct frModelCapsuleCollider {
    float    start[3];
    float    direction[3];
    float    radius;
    float    length;
    uint32_t bone;
};
static_assert(sizeof(frModelCapsuleCollider) == 36);

struct frModelSphereCollider {
    float    centre[3];
    float    radius;
    uint32_t bone;
};
static_assert(sizeof(frModelSphereCollider) == 20);

struct frModelData {
    Ptr32<frModelSetData> set;
    uint8_t  reserved4[24];
    float    sphere[4];  // centre x, y, z and radius, model space
    uint16_t slotCount;        // S
    uint16_t itemCount;        // R
    uint16_t drawCount;        // C
    uint16_t meshCount;        // H
    uint16_t clothCount;       // K
    uint16_t capsuleCount;     // A
    uint16_t sphereCount;      // B
    uint16_t reserved58;
    uint32_t entryWord;        // first word of the model's entry record
    Ptr32<frModelMaterialSlot>    slots;
    Ptr32<uint8_t>                slotExtra;
    Ptr32<frModelRenderItem>      items;
    Ptr32<frModelDrawEntry>       draws;
    Ptr32<frModelMesh>            meshes;
    Ptr32<frModelClothMesh>       cloths;
    Ptr32<frModelCapsuleCollider> capsules;
    Ptr32<frModelSphereCollider>  spheres;
    Ptr32<frSkeletonData>         skeleton;  // nonzero in the file: present
    Ptr32<uint8_t>                blob;      // nonzero in the file: present

    // Links a skeleton handler to this model's skeleton block: false when the
    // model has none or the handler refuses it.
    bool LinkHandler(frSkeletonHandler& handler) const;
    // Unlinks a handler linked by LinkHandler.
    static void UnlinkHandlers(frSkeletonHandler& handler);
    // Lets a linked handler build its per-item vertex table from one byte
    // per render item.
    static bool BuildVertexTable(frSkeletonHandler& handler, const uint8_t* itemBytes, uint32_t itemCount,
                                 void* out);
};
static_assert(sizeof(frModelData) == 104);
