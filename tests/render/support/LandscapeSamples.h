// Landscape descriptions the landscape tests share: a full one touching
// every record kind, and a bare one without strings or props.
#pragma once
#include <cstdint>
#include <vector>

#include "landscape/LandscapeWriter.h"
#include "render/f3d/f3dFormat.h"

namespace render_test {

// Byte i is seed + 13i + i/8, truncated to 8 bits. For seed 1, bytes 0, 1 and 8 are 1, 14 and 106,
// so buffers of different seeds differ.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 13 + (i >> 3));
    return v;
}

inline lsw::TreeDesc OneNodeTree(uint16_t items) {
    lsw::TreeDesc t;
    // A single node whose second and third fields are both items.
    t.nodes.push_back({0, items, items, 0, 0});
    return t;
}

inline lsw::ShapeSetDesc SmallShapeSet(uint32_t arrays) {
    lsw::ShapeSetDesc s;
    s.d = arrays;
    s.trailing = 3;
    // Only the first of the two groups gets items: a type 2 item with empty data, and a type 8
    // mesh of 3 vertices, 1 triangle, a header and 1 record.
    s.groups.resize(2);
    lsw::ShapeItemDesc mesh;
    mesh.type = 8;
    mesh.mesh.vertices = 3;
    mesh.mesh.triangles = 1;
    mesh.mesh.header = true;
    mesh.mesh.records = 1;
    s.groups[0].items = {lsw::ShapeItemDesc{2, {}}, mesh};
    return s;
}

// Every kind of record: strings, tiles with and without levels, prop
// level tables, props with their tree, two chunks, two shape-set blocks,
// stream formats, volumes (two sharing a name, one unnamed), hulls.
inline lsw::LandscapeDesc FullLandscape() {
    lsw::LandscapeDesc d;
    d.levelCount = 4;
    // Three shape sets, matching the entries of the two shape blocks below (0 and 2 in the first
    // block, 1 in the second).
    d.shapeCount = 3;
    d.materials = {"rock", "grass"};
    // Two stream formats. The second adds a colour element, and its texcoord has 1 as its last
    // field.
    d.streamFormats = {{{{"position", f3dFormat_R32G32B32f_In32, 0}, {"texcoord", f3dFormat_R32G32f_In32, 0}}},
                       {{{"position", f3dFormat_R32G32B32f_In32, 0}, {"colour", f3dFormat_R8G8B8A8un_In8, 0},
                         {"texcoord", f3dFormat_R32G32f_In32, 1}}}};
    // Tile 1 gets no levels; tile 0 gets two and tile 2 gets one.
    d.tiles.resize(3);
    d.tiles[0].levels = {{0, 2, 0, 1, 10.0f}, {0, 1, 0, 1, 40.0f}};
    d.tiles[2].levels = {{0, 1, 0, 0, 10.0f}};
    // The second level table is empty and is used by prop 1. Prop 2 gets only a position.
    d.propLevelTables = {{{0, 1, 5.0f}, {0, 1, 9.0f}}, {}};
    d.props.resize(3);
    d.props[0].levelTable = 0;
    d.props[1].levelTable = 1;
    d.props[2].position = {1.0f, 2.0f, 3.0f};
    d.propTree.nodes = {{0, 1, 3, 0, 2}, {1, 2, 2, 2, 2}, {2, 3, 3, 2, 2}};
    d.propTree.children = {1, 2};
    // Chunk 0 uses every field. Chunk 1 has indices but no vertices, and chunk 2 has vertices but
    // no indices.
    d.chunks.resize(3);
    lsw::ChunkDesc& c0 = d.chunks[0];
    c0.raw = Pattern(12, 1);
    c0.indices = Pattern(12, 2);
    c0.vertices = Pattern(64, 3);
    c0.levels = {{0, 0, {{0, 0}, {1, 1}}}, {3, 0, {}}};
    c0.tileSubMeshes = {{0, 0, 0, 0, 3}, {6, 0, 1, 1, 3}};
    c0.propSubMeshes = {{0, 4, 1, 2, 1}};
    // Chunk 0's second subtree is left empty.
    c0.subTrees = {OneNodeTree(3), {}};
    lsw::ChunkDesc& c1 = d.chunks[1];
    c1.indices = Pattern(6, 4);
    c1.levels = {{1, 1, {{0, 1}}}};
    c1.tileSubMeshes = {{0, 0, 1, 0, 2}};
    c1.subTrees = {OneNodeTree(3)};
    lsw::ChunkDesc& c2 = d.chunks[2];
    c2.vertices = Pattern(20, 5);
    c2.levels = {{2, 2, {}}};
    d.shapeBlocks.resize(2);
    d.shapeBlocks[0].entries = {{0, SmallShapeSet(2)}, {2, SmallShapeSet(0)}};
    d.shapeBlocks[1].entries = {{1, SmallShapeSet(1)}};
    lsw::VolumeDesc room;
    room.named = true;
    room.name = "room";
    room.nodes = {{{1, 0, 0, 2}, 0x8000, 1}, {{0, 1, 0, 1}, 0x8001, 0xFFFF}};
    room.cells = {{{1, 0, 0, 1}, {0, 0, 1, 1}}, {}};
    room.root = 0;
    // A default volume with no name, placed first in the volume list.
    lsw::VolumeDesc unnamed;
    // A copy of room with different cells, so two volumes share the name "room".
    lsw::VolumeDesc room2 = room;
    room2.cells = {{}, {{0, 1, 0, 3}}};
    lsw::VolumeDesc hall;
    hall.named = true;
    hall.name = "hall";
    hall.cells = {{{0, 0, 1, 0}}};
    // The same root value as the bare landscape's volume.
    hall.root = 0x8000;
    d.volumes = {unnamed, room, room2, hall};
    // Two hulls share the name "door". The unnamed hull's itemCount is set to 0 after the list is
    // built.
    d.hulls = {{true, "door", 0, 0, 2, 2}, {false, "", 1, 2, 1, 0}, {true, "door", 0, 0, 1, 1}};
    d.hulls[1].itemCount = 0;
    // Each buffer uses its own seed, so no two of them hold the same bytes.
    d.hullIndices = Pattern(8, 6);
    d.hullVertices = Pattern(36, 7);
    d.secondIndices = Pattern(4, 8);
    d.secondVertices = Pattern(12, 9);
    return d;
}

// No string table, no props, no buffers of the base block.
inline lsw::LandscapeDesc BareLandscape() {
    // Two levels, two tiles of which only the second has a level, and no materials, stream formats
    // or shape blocks.
    lsw::LandscapeDesc d;
    d.levelCount = 2;
    d.tiles.resize(2);
    d.tiles[1].levels = {{0, 0, 0, 0, 1.0f}};
    d.chunks.resize(2);
    d.chunks[0].indices = Pattern(4, 1);
    d.chunks[0].vertices = Pattern(8, 2);
    d.chunks[0].levels = {{0, 0, {}}};
    d.chunks[1].indices = Pattern(6, 3);
    d.chunks[1].vertices = Pattern(10, 4);
    d.chunks[1].levels = {{1, 1, {}}};
    lsw::VolumeDesc v;
    v.cells = {{}};
    v.root = 0x8000;
    d.volumes = {v};
    // One unnamed hull with all its numbers zero.
    d.hulls = {{false, "", 0, 0, 0, 0}};
    return d;
}

}  // namespace render_test
