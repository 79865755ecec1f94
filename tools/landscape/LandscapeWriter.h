// Landscape writer: builds version-9 landscape resources (the 112-byte
// header, the base block's content, each chunk's and each shape-set block's
// content) from a description, and records where the loader's fix-ups must
// point every run-time address field, so tests can check them. The pieces
// go into overlays made with the overlay writer (AddToOverlay).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "overlay/OverlayWriter.h"

namespace lsw {

// ---- shape sets -----------------------------------------------------------

struct MeshDesc {
    bool     header = false;  // a mesh header with its arrays
    uint16_t records = 0;     // 80-byte records of the header
    uint8_t  headerEntries = 0;
    uint32_t vertices = 0;
    uint32_t triangles = 0;
    uint32_t entries = 0;
    bool     triangleValues = false;
};
struct ShapeItemDesc {
    uint32_t type = 0;
    MeshDesc mesh;  // type 8
};
struct ShapeGroupDesc {
    std::vector<ShapeItemDesc> items;
};
struct ShapeSetDesc {
    std::vector<ShapeGroupDesc> groups;
    uint32_t d = 0, e = 0, f = 0, m = 0, trailing = 0;
    bool     g40 = false, g4 = false, counted = false;
    uint32_t countedCount = 0;
};

// An address field of a block and where it must point: a byte offset in
// the same block, or kNull.
constexpr uint32_t kNull = 0xFFFFFFFFu;
struct Address {
    uint32_t field;
    uint32_t target;
};

// Appends the shape set at out's end (a multiple of 16 from the block's
// start), recording its address fields relative to the set's start. An
// item whose type takes no space keeps its type code in the first bytes of
// what follows it; when nothing of the set does, the code is given in
// *tail, the 4 bytes that must follow the set.
void AppendShapeSet(const ShapeSetDesc& desc, std::vector<uint8_t>& out, std::vector<Address>* addresses,
                    std::vector<uint8_t>* tail);

// ---- landscapes ------------------------------------------------------------

// `line` fields: the description's line of the statement that made the
// record (0: none), named when the main block grows past its 16-bit size.
struct TileLevelDesc {
    uint16_t first = 0, end = 0, subTreeFirst = 0, subTreeEnd = 0;
    float    distance = 100.0f;
    uint32_t line = 0;
};
struct TileDesc {
    std::vector<TileLevelDesc> levels;
    // Three axes, lower and upper bounds; unset: a pattern of t + i.
    std::optional<std::array<float, 15>> box;
    uint32_t line = 0;
};
struct PropLevelDesc {
    uint16_t first = 0, end = 0;
    float    distance = 50.0f;
    uint32_t line = 0;
};
struct PropDesc {
    std::array<float, 3>   position{};
    std::array<int16_t, 4> rotation{0, 0, 0, 32767};
    uint16_t levelTable = 0;
    uint32_t line = 0;
};
struct TreeNodeDesc {
    uint16_t firstItem = 0, ownEnd = 0, subtreeEnd = 0, childFirst = 0, childEnd = 0;
    std::array<float, 6> box{0, 1, 2, 3, 4, 5};  // minimum, maximum
    uint32_t line = 0;  // 0: the tree's
};
struct TreeDesc {
    std::vector<TreeNodeDesc> nodes;
    std::vector<uint32_t>     children;
    uint32_t line = 0;  // also the children's
};
struct LevelDescriptorDesc {
    uint16_t globalLevel = 0;
    uint16_t chunk = 0;
    std::vector<std::array<uint16_t, 2>> entries;  // sub-mesh, material
};
struct TileSubMeshDesc {
    uint32_t indexOffset = 0, firstVertex = 0;
    uint16_t streamFormat = 0, subTree = 0, maxVertex = 0;
};
struct PropSubMeshDesc {
    uint32_t indexOffset = 0, firstVertex = 0;
    uint16_t streamFormat = 0, maxVertex = 0, primitiveCount = 0;
};
struct ChunkDesc {
    std::vector<uint8_t> raw, indices, vertices;
    std::vector<LevelDescriptorDesc> levels;
    std::vector<TileSubMeshDesc> tileSubMeshes;
    std::vector<PropSubMeshDesc> propSubMeshes;
    std::vector<TreeDesc> subTrees;
    uint32_t line = 0;
};
struct ShapeEntryDesc {
    uint16_t     globalShape = 0;
    ShapeSetDesc set;
};
struct ShapeBlockDesc {
    std::vector<ShapeEntryDesc> entries;
    uint32_t line = 0;
};
struct StreamElementDesc {
    std::string semantic;
    uint16_t    format = 0;  // f3dFormat
    uint8_t     index = 0;
};
struct StreamFormatDesc {
    std::vector<StreamElementDesc> elements;
    uint32_t line = 0;
};
struct VolumeNodeDesc {
    std::array<float, 4> plane{};
    uint16_t positive = 0xFFFF, negative = 0xFFFF;
};
struct VolumeDesc {
    bool        named = false;
    std::string name;
    std::vector<VolumeNodeDesc> nodes;
    std::vector<std::vector<std::array<float, 4>>> cells;  // planes of each cell
    uint16_t root = 0xFFFF;
    uint32_t line = 0;  // also its nodes' and cells'
};
struct HullDesc {
    bool        named = false;
    std::string name;
    uint16_t    firstVertex = 0, firstIndex = 0, primitiveCount = 0, itemCount = 0;
    uint32_t    line = 0;
};

struct LandscapeDesc {
    std::vector<TileDesc> tiles;
    std::vector<std::vector<PropLevelDesc>> propLevelTables;
    std::vector<uint32_t> propLevelTableLines;  // each table's line (none: 0)
    std::vector<PropDesc> props;
    TreeDesc propTree;  // written when there are props
    std::vector<ChunkDesc> chunks;
    std::vector<ShapeBlockDesc> shapeBlocks;
    uint16_t levelCount = 0;
    uint16_t shapeCount = 0;
    uint32_t levelLine = 0, shapeLine = 0;  // of the two counts
    std::vector<std::string> materials;
    std::vector<uint32_t> materialLines;  // each material's line (none: 0)
    std::vector<StreamFormatDesc> streamFormats;
    std::vector<VolumeDesc> volumes;
    std::vector<HullDesc> hulls;
    std::vector<uint8_t> hullIndices, hullVertices, secondIndices, secondVertices;
};

struct BuiltLandscape {
    std::vector<uint8_t> header;  // 112 bytes
    std::vector<uint8_t> base;    // kind 0 content
    std::vector<std::vector<uint8_t>> chunks;       // kind 1 content
    std::vector<std::vector<uint8_t>> shapeBlocks;  // kind 2 content
    std::vector<uint8_t> mainBlock, formatBlock;    // the first two parts of `base`
    // Address fields: the header's and the main block's point into the
    // main block; a chunk data block's and a shape-set data block's into
    // themselves.
    std::vector<Address> headerAddresses, mainAddresses;
    std::vector<std::vector<Address>> chunkAddresses, shapeAddresses;
    // Offsets of records in the main block.
    uint32_t chunksAt = 0, shapeBlocksAt = 0, tilesAt = 0, volumesAt = 0, hullsAt = 0;
    uint32_t StringOffset(const std::string& s) const;
    std::vector<std::string> strings;  // in table order
    std::vector<uint32_t> stringOffsets;
};

// False with a message when a size or count does not fit its field. When
// the main block passes 65,535 bytes, the message names the line of the
// statement whose records, taken in the description's order, push it past
// (a name in the string table is the bytes of the statement that used it
// first; bytes owned by no line count first).
bool BuildLandscape(const LandscapeDesc& desc, BuiltLandscape& out, std::string& error);

// The block id of kind and index.
inline uint32_t BlockId(uint32_t kind, uint32_t index) { return (kind << 16) | (index & 0xFFFF); }

// Adds the landscape to a part of an overlay as symbol "name:landscape":
// the header as a block of `group` and one stream holding the base block,
// every chunk and every shape-set block in that order. Declares the type
// once.
void AddToOverlay(const BuiltLandscape& built, const std::string& name, ovw::OverlayDesc& overlay,
                  ovw::PartDesc& part, ovw::GroupDesc& group);

// ---- terrain -----------------------------------------------------------------

struct TerrainHill {
    float x = 0, z = 0, height = 0, radius = 1;
};
struct TerrainLod {
    uint32_t step = 1;
    float distance = 0;
    uint32_t line = 0;  // the description's line, for errors (0: none)
};
struct TerrainPlace {
    float x = 0, z = 0, degrees = 0;
    uint32_t line = 0;  // the description's line (0: none)
};
// A height field of nx x nz quads over width x depth in the xz plane,
// centred on the origin: base, plus the picture's heights times its scale
// (nz + 1 rows of nx + 1, the first at the least z), plus the hills.
struct TerrainDesc {
    float width = 0, depth = 0;
    uint32_t nx = 0, nz = 0;
    float base = 0;
    std::vector<TerrainHill> hills;
    std::vector<float> picture;
    float pictureScale = 1;
    uint32_t tile = 16;        // quads a tile side
    float texRepeat = 1;       // texture repeats across the terrain
    float detail = 100000.0f;  // the full level's distance
    std::vector<TerrainLod> lods;
    float propSize[3] = {1, 1, 1};
    std::vector<TerrainPlace> places;
    // The description's lines of the terrain, tile size and picture
    // statements, named by errors (0: none).
    uint32_t terrainLine = 0, tileLine = 0, pictureLine = 0;
};

// Fills out's tiles, levels, chunks, stream format, props and their tree
// from the terrain; out.materials names the ground's material (and the
// props', second), "landscape" when empty. False with a message for a
// terrain out of range.
bool BuildTerrain(const TerrainDesc& terrain, LandscapeDesc& out, std::string& error);

// Reads a file a description names (a height picture) into bytes; false
// with a message when it cannot.
using FileReader = std::function<bool(const std::string& name, std::string& bytes, std::string& error)>;

// The text description (see LandscapeText.cpp); `name` is the symbol name.
// Files it names are read through `read`; without one they are refused.
bool ParseLandscapeText(const std::string& text, LandscapeDesc& out, std::string& name, std::string& error,
                        const FileReader& read = {});

// A portable grey map (P2 text or P5 binary, values of up to 16 bits) as
// heights from 0 to 1, rows from the top; false with a message for a
// malformed one.
bool ParsePgm(const std::string& bytes, uint32_t& width, uint32_t& height, std::vector<float>& values,
              std::string& error);

// Reads files named relative to a folder: plain relative names only (no
// absolute path, no ".." part), so a description reads only what lies
// under its own folder.
FileReader FolderReader(const std::string& folder);

}  // namespace lsw
