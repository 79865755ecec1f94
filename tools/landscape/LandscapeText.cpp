// The landscape writer's text format: one statement a line, '#' starts a
// comment. Statements that open a record (tile, proptable, chunk, subtree,
// shapeblock, entry, group, volume, cell) make it the current one; the
// statements after it fill it.
//
//   name NAME                       symbol name (default "landscape")
//   levels N / shapes N             sizes of the level and shape tables
//   material NAME
//   format SEMANTIC FORMAT INDEX... one stream format (f3dFormat codes)
//   tile                            then: level FIRST END SUBFIRST SUBEND DISTANCE
//   proptable                       then: level FIRST END DISTANCE
//   prop X Y Z QX QY QZ QW TABLE
//   proptree                        then: node ... / child N
//   chunk                           then: raw N, indices N, vertices N,
//                                   level GLOBAL CHUNK [SUBMESH MATERIAL]...,
//                                   tilesub OFFSET FIRSTVERTEX FORMAT SUBTREE MAXVERTEX,
//                                   propsub OFFSET FIRSTVERTEX FORMAT MAXVERTEX PRIMITIVES,
//                                   subtree (then node / child)
//   node FIRST OWNEND SUBTREEEND CHILDFIRST CHILDEND
//   shapeblock                      then: entry GLOBAL D E F M TRAILING,
//                                   group, item TYPE [VERTICES TRIANGLES ENTRIES
//                                   HEADER RECORDS HEADERENTRIES VALUES]
//   volume NAME|- ROOT              then: vnode NX NY NZ D POSITIVE NEGATIVE,
//                                   cell, plane NX NY NZ D
//   hull NAME|- FIRSTVERTEX FIRSTINDEX PRIMITIVES ITEMS
//   hullindices N / hullvertices N / secondindices N / secondvertices N
// Byte counts (raw, indices, vertices, buffers) are filled with a pattern.
#include <cstdlib>
#include <sstream>

#include "landscape/LandscapeWriter.h"

namespace lsw {
namespace {

std::vector<uint8_t> Bytes(uint32_t n) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
    return v;
}

}  // namespace

bool ParseLandscapeText(const std::string& text, LandscapeDesc& out, std::string& name, std::string& error) {
    out = LandscapeDesc{};
    name = "landscape";
    std::istringstream lines(text);
    std::string line;
    uint32_t number = 0;
    TreeDesc* tree = nullptr;
    enum { kNone, kTile, kPropTable, kChunk, kShapes, kVolume } open = kNone;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream in(line);
        std::string word;
        if (!(in >> word)) continue;
        std::vector<double> n;
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        auto numbers = [&](size_t from) {
            n.clear();
            for (size_t i = from; i < words.size(); ++i) {
                char* end = nullptr;
                n.push_back(std::strtod(words[i].c_str(), &end));
                if (!end || *end) return false;
            }
            return true;
        };
        auto need = [&](size_t count, size_t from = 0) { return numbers(from) && n.size() == count; };
        auto u = [&](size_t i) { return uint32_t(n[i]); };
        if (word == "name" && words.size() == 1) {
            name = words[0];
        } else if (word == "levels" && need(1)) {
            out.levelCount = uint16_t(u(0));
        } else if (word == "shapes" && need(1)) {
            out.shapeCount = uint16_t(u(0));
        } else if (word == "material" && words.size() == 1) {
            out.materials.push_back(words[0]);
        } else if (word == "format" && !words.empty() && words.size() % 3 == 0) {
            StreamFormatDesc f;
            for (size_t i = 0; i < words.size(); i += 3)
                f.elements.push_back({words[i], uint16_t(std::atoi(words[i + 1].c_str())),
                                      uint8_t(std::atoi(words[i + 2].c_str()))});
            out.streamFormats.push_back(f);
        } else if (word == "tile" && words.empty()) {
            out.tiles.emplace_back();
            open = kTile;
        } else if (word == "proptable" && words.empty()) {
            out.propLevelTables.emplace_back();
            open = kPropTable;
        } else if (word == "level" && open == kTile && need(5)) {
            out.tiles.back().levels.push_back(
                {uint16_t(u(0)), uint16_t(u(1)), uint16_t(u(2)), uint16_t(u(3)), float(n[4])});
        } else if (word == "level" && open == kPropTable && need(3)) {
            out.propLevelTables.back().push_back({uint16_t(u(0)), uint16_t(u(1)), float(n[2])});
        } else if (word == "level" && open == kChunk && numbers(0) && n.size() >= 2 && n.size() % 2 == 0) {
            LevelDescriptorDesc l{uint16_t(u(0)), uint16_t(u(1)), {}};
            for (size_t i = 2; i < n.size(); i += 2) l.entries.push_back({uint16_t(u(i)), uint16_t(u(i + 1))});
            out.chunks.back().levels.push_back(l);
        } else if (word == "prop" && need(8)) {
            PropDesc p;
            p.position = {float(n[0]), float(n[1]), float(n[2])};
            p.rotation = {int16_t(n[3]), int16_t(n[4]), int16_t(n[5]), int16_t(n[6])};
            p.levelTable = uint16_t(u(7));
            out.props.push_back(p);
        } else if (word == "proptree" && words.empty()) {
            tree = &out.propTree;
        } else if (word == "node" && tree && need(5)) {
            tree->nodes.push_back({uint16_t(u(0)), uint16_t(u(1)), uint16_t(u(2)), uint16_t(u(3)), uint16_t(u(4))});
        } else if (word == "child" && tree && need(1)) {
            tree->children.push_back(u(0));
        } else if (word == "chunk" && words.empty()) {
            out.chunks.emplace_back();
            open = kChunk;
            tree = nullptr;
        } else if ((word == "raw" || word == "indices" || word == "vertices") && open == kChunk && need(1)) {
            ChunkDesc& c = out.chunks.back();
            (word == "raw" ? c.raw : word == "indices" ? c.indices : c.vertices) = Bytes(u(0));
        } else if (word == "tilesub" && open == kChunk && need(5)) {
            out.chunks.back().tileSubMeshes.push_back(
                {u(0), u(1), uint16_t(u(2)), uint16_t(u(3)), uint16_t(u(4))});
        } else if (word == "propsub" && open == kChunk && need(5)) {
            out.chunks.back().propSubMeshes.push_back(
                {u(0), u(1), uint16_t(u(2)), uint16_t(u(3)), uint16_t(u(4))});
        } else if (word == "subtree" && open == kChunk && words.empty()) {
            out.chunks.back().subTrees.emplace_back();
            tree = &out.chunks.back().subTrees.back();
        } else if (word == "shapeblock" && words.empty()) {
            out.shapeBlocks.emplace_back();
            open = kShapes;
        } else if (word == "entry" && open == kShapes && need(6)) {
            ShapeEntryDesc e;
            e.globalShape = uint16_t(u(0));
            e.set.d = u(1), e.set.e = u(2), e.set.f = u(3), e.set.m = u(4), e.set.trailing = u(5);
            out.shapeBlocks.back().entries.push_back(e);
        } else if (word == "group" && open == kShapes && words.empty() && !out.shapeBlocks.back().entries.empty()) {
            out.shapeBlocks.back().entries.back().set.groups.emplace_back();
        } else if (word == "item" && open == kShapes && numbers(0) && (n.size() == 1 || n.size() == 8) &&
                   !out.shapeBlocks.back().entries.empty() &&
                   !out.shapeBlocks.back().entries.back().set.groups.empty()) {
            ShapeItemDesc item;
            item.type = u(0);
            if (n.size() == 8)
                item.mesh = {u(4) != 0, uint16_t(u(5)), uint8_t(u(6)), u(1), u(2), u(3), u(7) != 0};
            out.shapeBlocks.back().entries.back().set.groups.back().items.push_back(item);
        } else if (word == "volume" && words.size() == 2 && need(1, 1)) {
            VolumeDesc v;
            v.named = words[0] != "-";
            v.name = v.named ? words[0] : "";
            v.root = uint16_t(u(0));
            out.volumes.push_back(v);
            open = kVolume;
        } else if (word == "vnode" && open == kVolume && need(6)) {
            out.volumes.back().nodes.push_back(
                {{float(n[0]), float(n[1]), float(n[2]), float(n[3])}, uint16_t(u(4)), uint16_t(u(5))});
        } else if (word == "cell" && open == kVolume && words.empty()) {
            out.volumes.back().cells.emplace_back();
        } else if (word == "plane" && open == kVolume && need(4) && !out.volumes.back().cells.empty()) {
            out.volumes.back().cells.back().push_back({float(n[0]), float(n[1]), float(n[2]), float(n[3])});
        } else if (word == "hull" && words.size() == 5 && need(4, 1)) {
            const bool named = words[0] != "-";
            out.hulls.push_back(
                {named, named ? words[0] : "", uint16_t(u(0)), uint16_t(u(1)), uint16_t(u(2)), uint16_t(u(3))});
        } else if (word == "hullindices" && need(1)) {
            out.hullIndices = Bytes(u(0));
        } else if (word == "hullvertices" && need(1)) {
            out.hullVertices = Bytes(u(0));
        } else if (word == "secondindices" && need(1)) {
            out.secondIndices = Bytes(u(0));
        } else if (word == "secondvertices" && need(1)) {
            out.secondVertices = Bytes(u(0));
        } else {
            return fail("unknown or malformed statement \"" + word + "\"");
        }
    }
    return true;
}

}  // namespace lsw
