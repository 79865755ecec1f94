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
//
// Or a terrain, built whole (its tiles, levels, chunks, stream format,
// props and prop tree; no tile, chunk, prop, format or level record with it):
//   terrain WIDTH DEPTH NX NZ       a height field of NX x NZ quads (1 to 4096)
//                                   over WIDTH x DEPTH in the xz plane, centred
//                                   on the origin, +y up; the statements below
//                                   come after it
//   base HEIGHT                     the height everywhere (default 0)
//   hill X Z HEIGHT RADIUS          adds HEIGHT * (1 - d*d / (RADIUS*RADIUS))^2
//                                   within RADIUS of (X, Z), d the distance
//   picture SCALE                   adds a picture of heights times SCALE: the
//     row H H ...                   NZ + 1 rows of NX + 1 heights each, the
//     end                           first row at the least z, ended by "end"
//   pgm FILE SCALE                  or adds a grey-map picture (P2 or P5, up
//                                   to 16 bits) of NX + 1 x NZ + 1 pixels,
//                                   its values from 0 to the largest times
//                                   SCALE, its top row at the least z; FILE
//                                   is named relative to the description's
//                                   folder (no absolute path, no "..")
//   tilesize N                      quads a tile side (default 16, at most
//                                   128), a divisor of NX and NZ
//   texrepeat N                     texture repeats across the terrain (default 1)
//   detail DISTANCE                 the full-detail level is drawn nearer than
//                                   DISTANCE (default 100000)
//   lod STEP DISTANCE               a further level of every STEP-th sample (a
//                                   divisor of the tile size), drawn nearer
//                                   than DISTANCE, beyond the levels before it
//   propbox SX SY SZ                the props' box, standing on its base
//                                   (default 1 1 1)
//   place X Z [DEGREES]             a prop on the ground at (X, Z), turned
//                                   about +y
// The first material names the ground's material, the second the props'
// ("landscape" when none is given). One chunk a level; a tile a sub-mesh,
// one triangle strip of float positions (from the tile's centre), normals
// packed in bytes as the models pack them, and float texture coordinates.
// Every number must fit its field: a whole number in the field's range for
// counts, indices and codes, a finite single-precision value for the rest;
// anything else is an error naming its line.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "landscape/LandscapeWriter.h"

namespace lsw {
namespace {

// The most bytes one pattern-filled buffer may ask for, and all of them
// together in one text.
constexpr uint32_t kMaxBytes = 64u << 20;
constexpr uint64_t kMaxTotalBytes = 256u << 20;

std::vector<uint8_t> Bytes(uint32_t n) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
    return v;
}

}  // namespace

bool ParseLandscapeText(const std::string& text, LandscapeDesc& out, std::string& name, std::string& error,
                        const FileReader& read) {
    out = LandscapeDesc{};
    name = "landscape";
    std::istringstream lines(text);
    std::string line;
    uint32_t number = 0;
    TreeDesc* tree = nullptr;
    TerrainDesc terrain;
    bool hasTerrain = false, inPicture = false;
    uint32_t pictureRows = 0;
    uint64_t totalBytes = 0;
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
        // The first number of the statement that does not fit its field.
        std::string bad;
        auto whole = [&](double v, double lo, double hi) -> double {
            if (std::isfinite(v) && v == std::floor(v) && v >= lo && v <= hi) return v;
            if (bad.empty()) {
                std::ostringstream text;
                text.precision(15);
                text << "\"" << word << "\": " << v << " is not a whole number from " << lo << " to " << hi;
                bad = text.str();
            }
            return 0;
        };
        auto u = [&](size_t i) { return uint32_t(whole(n[i], 0, 4294967295.0)); };
        auto u16 = [&](size_t i) { return uint16_t(whole(n[i], 0, 65535)); };
        auto u8 = [&](size_t i) { return uint8_t(whole(n[i], 0, 255)); };
        auto i16 = [&](size_t i) { return int16_t(whole(n[i], -32768, 32767)); };
        auto bytes = [&](size_t i) {
            const uint32_t count = uint32_t(whole(n[i], 0, kMaxBytes));
            if (totalBytes + count > kMaxTotalBytes) {
                if (bad.empty()) bad = "\"" + word + "\": the buffers hold more than 256 MiB in all";
                return std::vector<uint8_t>{};
            }
            totalBytes += count;
            return Bytes(count);
        };
        auto f = [&](size_t i) {
            const double v = n[i];
            if (std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max()) return float(v);
            if (bad.empty()) {
                std::ostringstream text;
                text.precision(15);
                text << "\"" << word << "\": " << v << " is not a finite number";
                bad = text.str();
            }
            return 0.0f;
        };
        auto code = [&](const std::string& w, double hi) {
            char* end = nullptr;
            const double v = std::strtod(w.c_str(), &end);
            return whole(end && !*end && end != w.c_str() ? v : std::nan(""), 0, hi);
        };
        const bool terrainWord = word == "base" || word == "hill" || word == "picture" || word == "pgm" ||
                                 word == "tilesize" ||
                                 word == "texrepeat" || word == "detail" || word == "lod" || word == "propbox" ||
                                 word == "place";
        auto positive = [&](size_t i) {
            const float v = f(i);
            if (!(v > 0.0f) && bad.empty()) bad = "\"" + word + "\": " + words[i] + " is not positive";
            return v;
        };
        if (inPicture) {
            const uint32_t wide = terrain.nx + 1, tall = terrain.nz + 1;
            if (word == "row") {
                if (!numbers(0)) return fail("\"row\": a height is not a number");
                if (n.size() != wide)
                    return fail("the row has " + std::to_string(n.size()) + " heights, not " + std::to_string(wide));
                if (pictureRows == tall) return fail("the picture has more than " + std::to_string(tall) + " rows");
                for (size_t i = 0; i < n.size(); ++i) terrain.picture.push_back(f(i));
                ++pictureRows;
            } else if (word == "end" && words.empty()) {
                if (pictureRows != tall)
                    return fail("the picture has " + std::to_string(pictureRows) + " rows, not " + std::to_string(tall));
                inPicture = false;
            } else {
                return fail("the picture is not ended");
            }
        } else if (word == "terrain" && need(4)) {
            if (hasTerrain) return fail("a second terrain");
            terrain.width = positive(0);
            terrain.depth = positive(1);
            terrain.nx = uint32_t(whole(n[2], 1, 4096));
            terrain.nz = uint32_t(whole(n[3], 1, 4096));
            terrain.terrainLine = number;
            hasTerrain = true;
        } else if (terrainWord && !hasTerrain) {
            return fail("\"" + word + "\" before the terrain");
        } else if (word == "base" && need(1)) {
            terrain.base = f(0);
        } else if (word == "hill" && need(4)) {
            terrain.hills.push_back({f(0), f(1), f(2), positive(3)});
        } else if (word == "picture" && need(1)) {
            if (!terrain.picture.empty() || terrain.pictureLine) return fail("a second picture");
            terrain.pictureScale = f(0);
            terrain.pictureLine = number;
            inPicture = true;
            pictureRows = 0;
        } else if (word == "pgm" && words.size() == 2 && need(1, 1)) {
            if (!terrain.picture.empty() || terrain.pictureLine) return fail("a second picture");
            terrain.pictureScale = f(0);
            terrain.pictureLine = number;
            if (!read) return fail("\"pgm\": no folder to read " + words[0] + " from");
            std::string bytes, why;
            if (!read(words[0], bytes, why)) return fail("\"pgm\": " + why);
            uint32_t wide = 0, tall = 0;
            if (!ParsePgm(bytes, wide, tall, terrain.picture, why)) return fail(words[0] + ": " + why);
            if (wide != terrain.nx + 1 || tall != terrain.nz + 1)
                return fail("the picture " + words[0] + " is " + std::to_string(wide) + " x " + std::to_string(tall) +
                            ", not " + std::to_string(terrain.nx + 1) + " x " + std::to_string(terrain.nz + 1));
        } else if (word == "tilesize" && need(1)) {
            terrain.tile = uint32_t(whole(n[0], 1, 128));
            terrain.tileLine = number;
        } else if (word == "texrepeat" && need(1)) {
            terrain.texRepeat = positive(0);
        } else if (word == "detail" && need(1)) {
            terrain.detail = positive(0);
        } else if (word == "lod" && need(2)) {
            terrain.lods.push_back({uint32_t(whole(n[0], 1, 128)), positive(1), number});
        } else if (word == "propbox" && need(3)) {
            terrain.propSize[0] = positive(0);
            terrain.propSize[1] = positive(1);
            terrain.propSize[2] = positive(2);
        } else if (word == "place" && numbers(0) && (n.size() == 2 || n.size() == 3)) {
            if (terrain.places.size() >= 65535) return fail("too many props");
            terrain.places.push_back({f(0), f(1), n.size() == 3 ? f(2) : 0.0f, number});
        } else if (word == "name" && words.size() == 1) {
            name = words[0];
        } else if (word == "levels" && need(1)) {
            out.levelCount = u16(0);
            out.levelLine = number;
        } else if (word == "shapes" && need(1)) {
            out.shapeCount = u16(0);
            out.shapeLine = number;
        } else if (word == "material" && words.size() == 1) {
            out.materials.push_back(words[0]);
            out.materialLines.push_back(number);
        } else if (word == "format" && !words.empty() && words.size() % 3 == 0) {
            StreamFormatDesc format;
            format.line = number;
            for (size_t i = 0; i < words.size(); i += 3)
                format.elements.push_back({words[i], uint16_t(code(words[i + 1], 65535)),
                                      uint8_t(code(words[i + 2], 255))});
            out.streamFormats.push_back(format);
        } else if (word == "tile" && words.empty()) {
            out.tiles.emplace_back().line = number;
            open = kTile;
        } else if (word == "proptable" && words.empty()) {
            out.propLevelTables.emplace_back();
            out.propLevelTableLines.push_back(number);
            open = kPropTable;
        } else if (word == "level" && open == kTile && need(5)) {
            out.tiles.back().levels.push_back(
                {u16(0), u16(1), u16(2), u16(3), f(4), number});
        } else if (word == "level" && open == kPropTable && need(3)) {
            out.propLevelTables.back().push_back({u16(0), u16(1), f(2), number});
        } else if (word == "level" && open == kChunk && numbers(0) && n.size() >= 2 && n.size() % 2 == 0) {
            LevelDescriptorDesc l{u16(0), u16(1), {}};
            for (size_t i = 2; i < n.size(); i += 2) l.entries.push_back({u16(i), u16(i + 1)});
            out.chunks.back().levels.push_back(l);
        } else if (word == "prop" && need(8)) {
            PropDesc p;
            p.position = {f(0), f(1), f(2)};
            p.rotation = {i16(3), i16(4), i16(5), i16(6)};
            p.levelTable = u16(7);
            p.line = number;
            out.props.push_back(p);
        } else if (word == "proptree" && words.empty()) {
            tree = &out.propTree;
            tree->line = number;
        } else if (word == "node" && tree && need(5)) {
            TreeNodeDesc node{u16(0), u16(1), u16(2), u16(3), u16(4)};
            node.line = number;
            tree->nodes.push_back(node);
        } else if (word == "child" && tree && need(1)) {
            tree->children.push_back(u(0));
        } else if (word == "chunk" && words.empty()) {
            out.chunks.emplace_back().line = number;
            open = kChunk;
            tree = nullptr;
        } else if ((word == "raw" || word == "indices" || word == "vertices") && open == kChunk && need(1)) {
            ChunkDesc& c = out.chunks.back();
            (word == "raw" ? c.raw : word == "indices" ? c.indices : c.vertices) = bytes(0);
        } else if (word == "tilesub" && open == kChunk && need(5)) {
            out.chunks.back().tileSubMeshes.push_back(
                {u(0), u(1), u16(2), u16(3), u16(4)});
        } else if (word == "propsub" && open == kChunk && need(5)) {
            out.chunks.back().propSubMeshes.push_back(
                {u(0), u(1), u16(2), u16(3), u16(4)});
        } else if (word == "subtree" && open == kChunk && words.empty()) {
            out.chunks.back().subTrees.emplace_back();
            tree = &out.chunks.back().subTrees.back();
        } else if (word == "shapeblock" && words.empty()) {
            out.shapeBlocks.emplace_back().line = number;
            open = kShapes;
        } else if (word == "entry" && open == kShapes && need(6)) {
            ShapeEntryDesc e;
            e.globalShape = u16(0);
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
                item.mesh = {u(4) != 0, u16(5), u8(6), u(1), u(2), u(3), u(7) != 0};
            out.shapeBlocks.back().entries.back().set.groups.back().items.push_back(item);
        } else if (word == "volume" && words.size() == 2 && need(1, 1)) {
            VolumeDesc v;
            v.named = words[0] != "-";
            v.name = v.named ? words[0] : "";
            v.root = u16(0);
            v.line = number;
            out.volumes.push_back(v);
            open = kVolume;
        } else if (word == "vnode" && open == kVolume && need(6)) {
            out.volumes.back().nodes.push_back(
                {{f(0), f(1), f(2), f(3)}, u16(4), u16(5)});
        } else if (word == "cell" && open == kVolume && words.empty()) {
            out.volumes.back().cells.emplace_back();
        } else if (word == "plane" && open == kVolume && need(4) && !out.volumes.back().cells.empty()) {
            out.volumes.back().cells.back().push_back({f(0), f(1), f(2), f(3)});
        } else if (word == "hull" && words.size() == 5 && need(4, 1)) {
            const bool named = words[0] != "-";
            out.hulls.push_back(
                {named, named ? words[0] : "", u16(0), u16(1), u16(2), u16(3), number});
        } else if (word == "hullindices" && need(1)) {
            out.hullIndices = bytes(0);
        } else if (word == "hullvertices" && need(1)) {
            out.hullVertices = bytes(0);
        } else if (word == "secondindices" && need(1)) {
            out.secondIndices = bytes(0);
        } else if (word == "secondvertices" && need(1)) {
            out.secondVertices = bytes(0);
        } else {
            return fail("unknown or malformed statement \"" + word + "\"");
        }
        if (!bad.empty()) return fail(bad);
    }
    if (inPicture) return fail("the picture is not ended");
    if (!hasTerrain) return true;
    if (!out.tiles.empty() || !out.chunks.empty() || !out.props.empty() || !out.propLevelTables.empty() ||
        !out.streamFormats.empty() || out.levelCount)
        return fail("a terrain is not mixed with tile, chunk, prop, format or level records");
    // The terrain's own errors name their statement's line.
    if (!BuildTerrain(terrain, out, error)) return false;
    return true;
}

bool ParsePgm(const std::string& bytes, uint32_t& width, uint32_t& height, std::vector<float>& values,
              std::string& error) {
    values.clear();
    width = height = 0;
    size_t at = 0;
    auto fail = [&](const std::string& why) {
        error = why;
        values.clear();
        return false;
    };
    // The header's numbers, past white space and comments.
    auto number = [&](uint32_t& v) {
        for (;;) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
                continue;
            }
            break;
        }
        uint64_t n = 0;
        const size_t first = at;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && n <= 0xFFFFFFFFu)
            n = n * 10 + uint64_t(bytes[at++] - '0');
        if (at == first || n > 0xFFFFFFFFu) return false;
        v = uint32_t(n);
        return true;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '2' && bytes[1] != '5'))
        return fail("not a grey map (P2 or P5)");
    const bool binary = bytes[1] == '5';
    at = 2;
    uint32_t maxValue = 0;
    if (!number(width) || !number(height) || !number(maxValue)) return fail("the grey map's header is malformed");
    if (width == 0 || height == 0 || width > 4097 || height > 4097) return fail("the grey map's size is out of range");
    if (maxValue == 0 || maxValue > 65535) return fail("the grey map's largest value is out of range");
    const size_t count = size_t(width) * height;
    values.reserve(count);
    if (binary) {
        // One white-space byte ends the header.
        if (at >= bytes.size() || !std::isspace(static_cast<unsigned char>(bytes[at])))
            return fail("the grey map's header is malformed");
        ++at;
        const size_t size = maxValue > 255 ? 2 : 1;
        if (bytes.size() - at < count * size) return fail("the grey map is cut short");
        for (size_t i = 0; i < count; ++i, at += size) {
            uint32_t v = static_cast<unsigned char>(bytes[at]);
            if (size == 2) v = (v << 8) | static_cast<unsigned char>(bytes[at + 1]);
            if (v > maxValue) return fail("a grey map value is above its largest");
            values.push_back(float(v) / float(maxValue));
        }
        return true;
    }
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        if (!number(v)) return fail("the grey map is cut short or holds a value that is not a number");
        if (v > maxValue) return fail("a grey map value is above its largest");
        values.push_back(float(v) / float(maxValue));
    }
    return true;
}

FileReader FolderReader(const std::string& folder) {
    return [folder](const std::string& name, std::string& bytes, std::string& error) {
        const std::filesystem::path path(name);
        bool upward = false;
        for (const auto& part : path) upward = upward || part == "..";
        if (name.empty() || path.is_absolute() || path.has_root_name() || upward) {
            error = name + " is not a plain name under the description's folder";
            return false;
        }
        std::ifstream in(std::filesystem::path(folder) / path, std::ios::binary);
        if (!in) {
            error = "cannot read " + name;
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        bytes = text.str();
        return true;
    };
}

}  // namespace lsw
