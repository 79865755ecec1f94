// The records of a loaded landscape resource, byte for byte as the file lays
// them out. Pointer fields naming resource memory are Ptr32 offsets filled
// when a block is fixed up; those naming device objects (buffers, vertex
// stream formats) hold handles of the device's object table.
#pragma once
#include <cstdint>

#include "core/mem/Ptr32.h"

struct frLandscapeTile;
struct frLandscapePropLevelTable;
struct frLandscapeProp;
struct frLandscapePropTree;
struct frLandscapeChunk;
struct frLandscapeShapeBlock;
struct frLandscapeLevelDescriptor;
struct frLandscapeShapeEntry;
struct frLandscapeVolume;
struct frLandscapeHull;
struct Vector4;

// The record the resource system keeps for each "landscape" resource.
struct frLandscapeHeader {
    // mainBlock and every field down to secondVertexBuffer are run-time fields: the loader zeroes
    // them with one memset up to mainBlockSize, both when it takes the base block and when it
    // discards it. They are then filled by the fix-up or by buffer creation. The static_assert's
    // 112 bytes work out as 14 four-byte Ptr32 fields, four handles, eighteen 16-bit sizes and
    // counts, and useCount.
    Ptr32<uint8_t>                    mainBlock;
    Ptr32<const char>                 strings;
    Ptr32<frLandscapeTile>            tiles;
    Ptr32<frLandscapePropLevelTable>  propLevelTables;
    Ptr32<frLandscapeProp>            props;
    Ptr32<frLandscapePropTree>        propTree;
    Ptr32<frLandscapeChunk>           chunks;
    Ptr32<frLandscapeShapeBlock>      shapeBlocks;
    Ptr32<Ptr32<frLandscapeLevelDescriptor>> levelTable;
    Ptr32<Ptr32<frLandscapeShapeEntry>>      shapeTable;
    // Each material is an offset into the string table. Each stream format slot holds a handle
    // that CreateStreamFormats writes after the fix-up.
    Ptr32<uint32_t>                   materials;      // string-table offsets
    Ptr32<uint32_t>                   streamFormats;  // object-table handles
    Ptr32<frLandscapeVolume>          volumes;
    Ptr32<frLandscapeHull>            hulls;
    // Zero means no buffer. A handle slot owns the buffer's creation reference until the table
    // clears it.
    uint32_t hullIndexBuffer;  // object-table handles
    uint32_t hullVertexBuffer;
    uint32_t secondIndexBuffer;
    uint32_t secondVertexBuffer;
    // From here on the fields come from the file. The six block sizes, summed in 64 bits, must fit
    // the base block's file chunk. For example, 100+16+6+24+0+0 = 146 bytes is refused for a chunk
    // of 140.
    uint16_t mainBlockSize;
    uint16_t streamFormatBlockSize;
    uint16_t hullIndexSize;
    uint16_t hullVertexSize;
    uint16_t secondIndexSize;
    uint16_t secondVertexSize;
    uint16_t stringTableSize;
    uint16_t tileCount;
    uint16_t propLevelTableCount;
    uint16_t propCount;
    uint16_t chunkCount;
    uint16_t shapeBlockCount;
    uint16_t levelCount;
    uint16_t shapeCount;
    uint16_t materialCount;
    uint16_t streamFormatCount;
    uint16_t volumeCount;
    uint16_t hullCount;
    // The memset of the run-time fields stops before mainBlockSize, so PrepareBase zeroes this
    // counter separately.
    uint32_t useCount;  // landscape instances made from the resource (atomic)
};
static_assert(sizeof(frLandscapeHeader) == 112);

struct frLandscapeTileLevelItem {
    uint16_t first, end;            // entries of the level descriptor
    uint16_t subTreeFirst, subTreeEnd;
    float    distance;
};
static_assert(sizeof(frLandscapeTileLevelItem) == 12);

struct frLandscapeTile {
    float axes[3][3];
    float lower[3];
    float upper[3];
    Ptr32<frLandscapeTileLevelItem> levelItems;
    uint16_t levelItemCount;
    uint16_t unused;
};
static_assert(sizeof(frLandscapeTile) == 68);

struct frLandscapePropLevelItem {
    uint16_t first, end;
    float    distance;
};
static_assert(sizeof(frLandscapePropLevelItem) == 8);

struct frLandscapePropLevelTable {
    Ptr32<frLandscapePropLevelItem> items;
    uint16_t itemCount;
    uint16_t unused;
};
static_assert(sizeof(frLandscapePropLevelTable) == 8);

struct frLandscapeProp {
    float    position[3];
    int16_t  rotation[4];  // x, y, z, w scaled by 1/32767
    uint16_t levelTable;
    uint16_t unused;
};
static_assert(sizeof(frLandscapeProp) == 24);

struct frLandscapeTreeNode {
    float    boxMin[3];
    float    boxMax[3];
    uint16_t firstItem, ownEnd, subtreeEnd;
    uint16_t childFirst, childEnd;
    uint16_t unused;
};
static_assert(sizeof(frLandscapeTreeNode) == 36);

// The fields the prop tree header and the chunk sub-trees share.
struct frLandscapeTree {
    uint8_t unused[48];
    Ptr32<frLandscapeTreeNode> nodes;
    Ptr32<uint32_t>            children;
    uint16_t nodeCount;
    uint16_t childCount;
};
static_assert(sizeof(frLandscapeTree) == 60);

struct frLandscapePropTree : frLandscapeTree {
    uint8_t tail[8];
};
static_assert(sizeof(frLandscapePropTree) == 68);

struct frLandscapeSubTree : frLandscapeTree {
    uint8_t tail[4];
};
static_assert(sizeof(frLandscapeSubTree) == 64);

// Four bytes, two 16-bit indices; there is no static_assert for it.
struct frLandscapeLevelEntry {
    uint16_t subMesh;
    uint16_t material;
};

// Chunk blocks hold these descriptors. FinaliseChunk publishes each one into the header's
// levelTable slot named by globalLevel. UnloadChunk empties that slot only while it still points
// at this descriptor.
struct frLandscapeLevelDescriptor {
    Ptr32<frLandscapeLevelEntry> entries;
    uint16_t entryCount;
    uint16_t globalLevel;
    // This is an index into the header's chunks taken from the file. frLandscapeChunkOf checks it
    // against chunkCount before use.
    uint16_t chunk;
    uint16_t unused;
};
static_assert(sizeof(frLandscapeLevelDescriptor) == 12);

struct frLandscapeTileSubMesh {
    uint32_t indexOffset;
    uint32_t firstVertex;
    uint16_t streamFormat;
    uint16_t subTree;
    uint16_t maxVertex;
    uint16_t unused;
};
static_assert(sizeof(frLandscapeTileSubMesh) == 16);

struct frLandscapePropSubMesh {
    uint32_t indexOffset;
    uint32_t firstVertex;
    uint16_t streamFormat;
    uint16_t maxVertex;
    uint16_t unused;
    uint16_t primitiveCount;
};
static_assert(sizeof(frLandscapePropSubMesh) == 16);

// PrepareChunk allocates dataBlock with dataSize bytes and creates the two buffers with indexSize
// and vertexSize bytes. A chunk's file block holds index, vertex and data bytes in that order. A
// non-null dataBlock marks the chunk as prepared or loaded.
struct frLandscapeChunk {
    // DiscardBlock frees dataBlock and nulls rawArea, levels and both sub-mesh and sub-tree
    // arrays, so nothing still points into the freed block.
    Ptr32<uint8_t> dataBlock;
    Ptr32<uint8_t> rawArea;
    uint32_t indexBuffer;   // object-table handles
    uint32_t vertexBuffer;
    Ptr32<frLandscapeLevelDescriptor> levels;
    Ptr32<frLandscapeTileSubMesh>     tileSubMeshes;
    Ptr32<frLandscapePropSubMesh>     propSubMeshes;
    Ptr32<frLandscapeSubTree>         subTrees;
    // These sizes come from the file. Their sum must fit the chunk's file block, and the check is
    // made both when preparing and when reading.
    uint32_t dataSize;
    uint32_t rawSize;
    uint32_t indexSize;
    uint32_t vertexSize;
    uint32_t unused;
    uint16_t levelCount;
    uint16_t tileSubMeshCount;
    uint16_t propSubMeshCount;
    uint16_t subTreeCount;
};
static_assert(sizeof(frLandscapeChunk) == 60);

struct frLandscapeShapeEntry {
    Ptr32<uint8_t> shapeSet;
    // This is the slot in the header's shapeTable that FinaliseShapes fills with this entry.
    uint16_t globalShape;
    uint16_t unused;
};
static_assert(sizeof(frLandscapeShapeEntry) == 8);

struct frLandscapeShapeBlock {
    Ptr32<uint8_t>               dataBlock;
    Ptr32<frLandscapeShapeEntry> entries;
    uint32_t dataSize;
    uint32_t unused;
    uint16_t entryCount;
    uint16_t unused2;
};
static_assert(sizeof(frLandscapeShapeBlock) == 20);

// Element counts must lie between 1 and kMaxStreamElements (14). The formats take consecutive runs
// of the element array in record order.
struct frLandscapeStreamFormatRecord {
    uint16_t elementCount;
    uint16_t unused;
};
struct frLandscapeStreamElement {
    // The semantic must be an offset below stringTableSize, and the format must be below
    // f3dFormat_Count, or the base block is refused.
    uint32_t semantic;  // string-table offset
    uint16_t format;    // f3dFormat
    uint8_t  semanticIndex;
    uint8_t  unused;
};
static_assert(sizeof(frLandscapeStreamElement) == 8);

// The stream format block is laid out as this 16-byte head, then formatCount 4-byte records, then
// a 4-byte gap when elements exist, then the 8-byte elements. For example, two formats with 3 and
// 2 elements need 16+8+4+40 = 68 bytes.
struct frLandscapeStreamFormatBlock {
    Ptr32<frLandscapeStreamFormatRecord> records;
    Ptr32<frLandscapeStreamElement>      elements;
    uint16_t formatCount;
    uint16_t elementCount;
    uint8_t  unused[4];
};
static_assert(sizeof(frLandscapeStreamFormatBlock) == 16);

constexpr uint32_t kfrLandscapeNoName = 0xFFFFFFFFu;
constexpr uint16_t kfrLandscapeNoReference = 0xFFFF;
constexpr uint16_t kfrLandscapeCellBit = 0x8000;

struct frLandscapeVolumeNode {
    float    plane[4];  // normal x, y, z and distance
    uint16_t positive;
    uint16_t negative;
};
static_assert(sizeof(frLandscapeVolumeNode) == 20);

struct frLandscapeCell {
    Ptr32<float> planes;  // four floats a plane
    uint16_t planeCount;
    uint16_t unused;
};
static_assert(sizeof(frLandscapeCell) == 8);

struct frLandscapeVolume {
    Ptr32<frLandscapeVolumeNode> nodes;
    Ptr32<frLandscapeCell>       cells;
    uint32_t name;
    uint16_t nodeCount;
    uint16_t cellCount;
    uint16_t root;
    uint8_t  unused[6];

    // True when the sphere touches one of the volume's cells (frLandscapeVolume.cpp).
    bool TouchesSphere(const Vector4& centre, float radius) const;
};
static_assert(sizeof(frLandscapeVolume) == 24);

struct frLandscapeHull {
    Ptr32<uint8_t> items;  // 60-byte records
    uint32_t name;
    uint16_t firstVertex;
    uint16_t firstIndex;
    uint16_t primitiveCount;
    uint16_t itemCount;
};
static_assert(sizeof(frLandscapeHull) == 16);

// Block ids: kind in the high 16 bits, index in the low 16.
enum : uint32_t {
    kfrLandscapeBlockBase = 0,
    kfrLandscapeBlockChunk = 1,
    kfrLandscapeBlockShapes = 2,
};
// For example, kind 1 and index 5 give 0x00010005. Only the low 16 bits of the index survive, and
// a kind above 0xFFFF is shifted out of the 32 bits.
inline uint32_t frLandscapeBlockId(uint32_t kind, uint32_t index) { return (kind << 16) | (index & 0xFFFF); }

// The chunk holding a level descriptor, or null when its index is out of range.
inline const frLandscapeChunk* frLandscapeChunkOf(const frLandscapeHeader* h, const frLandscapeLevelDescriptor* level) {
    // The chunk index comes from the file. An index at or past chunkCount, a null descriptor or a
    // header without a chunks array all yield null rather than a pointer outside the array.
    if (!level || h->chunks.IsNull() || level->chunk >= h->chunkCount) return nullptr;
    return &h->chunks.Get()[level->chunk];
}
