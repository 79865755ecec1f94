// Terrain for the landscape writer: a height field (hills over a base
// height, or a picture of heights) cut into square tiles, each a sub-mesh
// of one triangle strip with positions, normals and texture coordinates,
// one chunk a level of detail, and box props standing on the ground. The
// statements are listed in LandscapeText.cpp.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "landscape/LandscapeWriter.h"
#include "model/skin/SkinEncoding.h"
#include "render/f3d/f3dFormat.h"

namespace lsw {

namespace {

// Used only to turn a prop's yaw in degrees into half an angle in radians.
constexpr float kPi = 3.14159265f;
constexpr uint32_t kMaxQuads = 4096;     // a side of the height field
// At the largest tile the level-0 strip is 128 rows × 258 indices + 127 joins × 2 = 33278 indices,
// and 129 × 129 = 16641 vertices, so both fit 16-bit indices.
constexpr uint32_t kMaxTileQuads = 128;  // a tile's strip stays under 65535 indices
// 12 bytes of position, 4 bytes of packed normal and 8 bytes of texture coordinates.
constexpr uint32_t kStride = 24;         // float3 position, packed normal, float2 texture coordinates

struct Vertex {
    float p[3], n[3], uv[2];
};

// Heights at the (nx+1) × (nz+1) grid points, stored in rows of constant z and centred on the
// origin. It keeps a reference to the description, which must outlive it.
class Field {
public:
    // A sample is the base, plus the picture value times its scale, plus for each hill height ×
    // s², where s = 1 - r²/radius². For example, a hill 10 high with radius 4, seen 2 away: s =
    // 0.75, which adds 5.625. Outside the radius it adds nothing.
    explicit Field(const TerrainDesc& t) : d(t), row(t.nx + 1) {
        h.resize(size_t(t.nx + 1) * (t.nz + 1));
        for (uint32_t j = 0; j <= t.nz; ++j)
            for (uint32_t i = 0; i <= t.nx; ++i) {
                float v = t.base;
                if (!t.picture.empty()) v += t.picture[size_t(j) * row + i] * t.pictureScale;
                const float x = X(i), z = Z(j);
                for (const TerrainHill& hill : t.hills) {
                    const float dx = x - hill.x, dz = z - hill.z;
                    const float s = 1.0f - (dx * dx + dz * dz) / (hill.radius * hill.radius);
                    if (s > 0.0f) v += hill.height * s * s;
                }
                h[size_t(j) * row + i] = v;
            }
    }
    // Maps grid index 0..nx onto -width/2..width/2. For example, width 100 with nx 4 puts i = 1 at
    // -25.
    float X(uint32_t i) const { return -0.5f * d.width + d.width * float(i) / float(d.nx); }
    float Z(uint32_t j) const { return -0.5f * d.depth + d.depth * float(j) / float(d.nz); }
    float H(uint32_t i, uint32_t j) const { return h[size_t(j) * row + i]; }
    // Bilinear between the samples; outside the field, its edge.
    float At(float x, float z) const {
        const float u = std::clamp((x / d.width + 0.5f) * float(d.nx), 0.0f, float(d.nx));
        const float v = std::clamp((z / d.depth + 0.5f) * float(d.nz), 0.0f, float(d.nz));
        // Clamping the cell to nx-1 keeps the far corner readable. At u = nx the cell is nx-1 with
        // fu = 1, so the result is exactly H(nx, …) and never reads past the row.
        const uint32_t i = std::min(uint32_t(u), d.nx - 1), j = std::min(uint32_t(v), d.nz - 1);
        const float fu = u - float(i), fv = v - float(j);
        const float a = H(i, j) + (H(i + 1, j) - H(i, j)) * fu;
        const float b = H(i, j + 1) + (H(i + 1, j + 1) - H(i, j + 1)) * fu;
        return a + (b - a) * fv;
    }
    // Central differences (one-sided at the edges).
    void Normal(uint32_t i, uint32_t j, float n[3]) const {
        // At an edge one neighbour is the point itself. Dividing by the actual X or Z distance
        // halves the span correctly, and nx, nz ≥ 1 keeps that distance nonzero.
        const uint32_t i0 = i ? i - 1 : i, i1 = i < d.nx ? i + 1 : i;
        const uint32_t j0 = j ? j - 1 : j, j1 = j < d.nz ? j + 1 : j;
        const float dx = (H(i1, j) - H(i0, j)) / (X(i1) - X(i0));
        const float dz = (H(i, j1) - H(i, j0)) / (Z(j1) - Z(j0));
        // The normal is (-dx, 1, -dz) normalised, the upward normal of the surface y = h(x, z).
        const float l = std::sqrt(dx * dx + 1.0f + dz * dz);
        n[0] = -dx / l;
        n[1] = 1.0f / l;
        n[2] = -dz / l;
    }

private:
    const TerrainDesc& d;
    uint32_t row;
    std::vector<float> h;
};

// Copies the raw bytes in host byte order.
template <class T>
void Append(std::vector<uint8_t>& out, const T* p, size_t n) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n * sizeof(T));
}

// The vertices as the stream format lays them out: the normal as the
// models pack it (bytes z, y, x, w; (v + 1) x 127), decoded by the view
// row's scale and bias the landscape node sets.
std::vector<uint8_t> PackVertices(const std::vector<Vertex>& vertices) {
    std::vector<uint8_t> out;
    out.reserve(vertices.size() * kStride);
    // Writes 24 bytes a vertex, matching `kStride` and the stream format below. The w of the
    // normal is encoded as 0.
    for (const Vertex& v : vertices) {
        Append(out, v.p, 3);
        const float n[4] = {v.n[0], v.n[1], v.n[2], 0.0f};
        uint8_t packed[4];
        SkinEncodeUnitVector(n, packed);
        Append(out, packed, 4);
        Append(out, v.uv, 2);
    }
    return out;
}

// A strip's next run: a degenerate join to it when the strip has triangles
// already (both runs even in length, so every run starts with its winding).
void Join(std::vector<uint16_t>& strip, uint16_t first) {
    // Repeating the last index and then the next run's first adds two degenerate triangles, and
    // the even count keeps the parity. An empty strip needs no join.
    if (strip.empty()) return;
    const uint16_t last = strip.back();
    strip.push_back(last);
    strip.push_back(first);
}

// The prop's box, base at the origin, as quads joined in one strip.
void PropBox(const float size[3], std::vector<Vertex>& vertices, std::vector<uint16_t>& strip) {
    const float h[3] = {size[0] * 0.5f, size[1] * 0.5f, size[2] * 0.5f};
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {1.0f, -1.0f}) {
            // The two other axes, taken cyclically. u is scaled by `side`, so the quad's winding
            // turns with the direction its face looks.
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            float c[3] = {0, h[1], 0}, u[3] = {}, v[3] = {}, n[3] = {};
            c[axis] += side * h[axis];
            n[axis] = side;
            u[a] = side * h[a];
            v[b] = h[b];
            const uint16_t base = uint16_t(vertices.size());
            for (int k = 0; k < 4; ++k) {
                // The corners k = 0..3 take (s, t) = (-1,-1), (1,-1), (1,1), (-1,1), and the
                // texture coordinates map them onto the unit square with v running downward.
                const float s = (k == 1 || k == 2) ? 1.0f : -1.0f, t = k >= 2 ? 1.0f : -1.0f;
                Vertex x{};
                for (int i = 0; i < 3; ++i) {
                    x.p[i] = c[i] + s * u[i] + t * v[i];
                    x.n[i] = n[i];
                }
                x.uv[0] = (s + 1.0f) * 0.5f;
                x.uv[1] = (1.0f - t) * 0.5f;
                vertices.push_back(x);
            }
            // Triangles (0, 1, 2) and (0, 2, 3) of the quad.
            Join(strip, uint16_t(base + 1));
            for (uint16_t i : {1, 2, 0, 3}) strip.push_back(uint16_t(base + i));
        }
}

}  // namespace

bool BuildTerrain(const TerrainDesc& t, LandscapeDesc& out, std::string& error) {
    // A message names the description's line of the statement at fault,
    // when the terrain came from one.
    auto fail = [&](const std::string& why, uint32_t line = 0) {
        // A check that names no line of its own blames the terrain statement. With no lines at
        // all, the message has no prefix.
        if (!line) line = t.terrainLine;
        error = line ? "line " + std::to_string(line) + ": " + why : why;
        return false;
    };
    // `!(width > 0)` also rejects NaN, which a plain `width <= 0` would let through.
    if (t.nx == 0 || t.nz == 0 || t.nx > kMaxQuads || t.nz > kMaxQuads || !(t.width > 0) || !(t.depth > 0))
        return fail("the terrain's size is out of range");
    if (t.tile == 0 || t.tile > kMaxTileQuads) return fail("the tile size is out of range", t.tileLine);
    if (t.nx % t.tile || t.nz % t.tile)
        return fail("the terrain's quads are not a whole number of tiles", t.tileLine);
    // A picture needs one height a grid point, the same count the field indexes.
    if (!t.picture.empty() && t.picture.size() != size_t(t.nx + 1) * (t.nz + 1))
        return fail("the picture's size is not the terrain's", t.pictureLine);
    // Level 0 always uses step 1 at the terrain's detail distance. Each lod adds a coarser step
    // that must divide the tile, so its grid meets the tile edges, and a distance strictly greater
    // than the last.
    std::vector<uint32_t> steps = {1};
    std::vector<float> distances = {t.detail};
    // The description's line that makes each level (the terrain's, then
    // each lod's), for the records that grow with it.
    std::vector<uint32_t> lines = {t.terrainLine};
    for (const TerrainLod& l : t.lods) {
        if (l.step == 0 || t.tile % l.step) return fail("a level's step does not divide the tile size", l.line);
        if (!(l.distance > distances.back())) return fail("the levels' distances do not increase", l.line);
        steps.push_back(l.step);
        distances.push_back(l.distance);
        lines.push_back(l.line);
    }
    const uint32_t tilesX = t.nx / t.tile, tilesZ = t.nz / t.tile, tiles = tilesX * tilesZ;
    // Tile k is recorded with k + 1 and props with tiles + 1 as 16-bit values, so at most 65534
    // tiles keeps tiles + 1 ≤ 65535.
    if (tiles > 65535 - 1) return fail("too many tiles");
    const Field field(t);

    const std::vector<std::string> materials = out.materials.empty() ? std::vector<std::string>{"landscape"}
                                                                     : out.materials;
    out.materials = materials;
    // Props use the second material when one exists; tiles always use material 0.
    const uint16_t propMaterial = materials.size() > 1 ? 1 : 0;
    out.streamFormats = {{{{"position", f3dFormat_R32G32B32f_In32, 0},
                           {"normal", f3dFormat_B8G8R8A8un_In32, 0},
                           {"texcoord", f3dFormat_R32G32f_In32, 0}},
                          t.terrainLine}};
    out.levelCount = uint16_t(steps.size());
    out.levelLine = lines.back();
    const bool props = !t.places.empty();

    // Tiles: their bounds in landscape space; a vertex is placed from its
    // tile's centre.
    const uint32_t tileLine = std::max(t.terrainLine, t.tileLine);
    out.tiles.assign(tiles, TileDesc{});
    std::vector<std::array<float, 6>> bounds(tiles);
    for (uint32_t tz = 0; tz < tilesZ; ++tz)
        for (uint32_t tx = 0; tx < tilesX; ++tx) {
            const uint32_t k = tz * tilesX + tx;
            // The y range covers every sample of the tile, including the edges it shares with its
            // neighbours.
            float lo = 1e30f, hi = -1e30f;
            for (uint32_t j = tz * t.tile; j <= (tz + 1) * t.tile; ++j)
                for (uint32_t i = tx * t.tile; i <= (tx + 1) * t.tile; ++i) {
                    lo = std::min(lo, field.H(i, j));
                    hi = std::max(hi, field.H(i, j));
                }
            bounds[k] = {field.X(tx * t.tile), lo, field.Z(tz * t.tile), field.X((tx + 1) * t.tile), hi,
                         field.Z((tz + 1) * t.tile)};
            // An identity 3 × 3 matrix followed by the minimum and maximum corners.
            std::array<float, 15> box = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            for (int i = 0; i < 6; ++i) box[9 + i] = bounds[k][i];
            out.tiles[k].box = box;
            out.tiles[k].line = tileLine;
            // One record a level. The pair k, k + 1 matches tile k's position in each chunk's tile
            // sub-meshes and descriptor entries, and the record's line is the later of the tile's
            // line and the level's.
            for (uint32_t level = 0; level < steps.size(); ++level)
                out.tiles[k].levels.push_back({uint16_t(k), uint16_t(k + 1), uint16_t(k), uint16_t(k + 1),
                                               distances[level], std::max(tileLine, lines[level])});
        }

    // One chunk a level: every tile's strip, then the prop's box.
    out.chunks.assign(steps.size(), ChunkDesc{});
    for (uint32_t level = 0; level < steps.size(); ++level) {
        ChunkDesc& c = out.chunks[level];
        c.line = lines[level];
        // Quads a tile side at this level. For example, tile 8 with step 2 gives side 4 and 5 × 5
        // vertices.
        const uint32_t step = steps[level], side = t.tile / step;
        std::vector<Vertex> vertices;
        std::vector<uint16_t> indices;
        LevelDescriptorDesc descriptor{uint16_t(level), uint16_t(level), {}};
        for (uint32_t k = 0; k < tiles; ++k) {
            const uint32_t tx = k % tilesX, tz = k / tilesX;
            const float centre[3] = {0.5f * (bounds[k][0] + bounds[k][3]), 0.5f * (bounds[k][1] + bounds[k][4]),
                                     0.5f * (bounds[k][2] + bounds[k][5])};
            // The strip's indices are local to the tile (0..row² - 1), and this offset into the
            // chunk's vertices is recorded instead.
            const uint32_t firstVertex = uint32_t(vertices.size());
            for (uint32_t b = 0; b <= side; ++b)
                for (uint32_t a = 0; a <= side; ++a) {
                    const uint32_t i = tx * t.tile + a * step, j = tz * t.tile + b * step;
                    Vertex v{};
                    // Positions are relative to the tile's box centre, where the tile record
                    // places it.
                    v.p[0] = field.X(i) - centre[0];
                    v.p[1] = field.H(i, j) - centre[1];
                    v.p[2] = field.Z(j) - centre[2];
                    field.Normal(i, j, v.n);
                    // Texture coordinates run texRepeat times across the whole field, so they stay
                    // continuous across tile edges.
                    v.uv[0] = t.texRepeat * float(i) / float(t.nx);
                    v.uv[1] = t.texRepeat * float(j) / float(t.nz);
                    vertices.push_back(v);
                }
            // Rows of the strip, each (x, z), (x, z + 1) along x.
            std::vector<uint16_t> strip;
            const uint32_t row = side + 1;
            // Each row adds 2 × row indices, an even count. For side 2 this gives 0,3,1,4,2,5,
            // then the join 5,3, then 3,6,4,7,5,8: 14 indices.
            for (uint32_t b = 0; b < side; ++b) {
                Join(strip, uint16_t(b * row));
                for (uint32_t a = 0; a <= side; ++a) {
                    strip.push_back(uint16_t(b * row + a));
                    strip.push_back(uint16_t((b + 1) * row + a));
                }
            }
            const uint16_t count = uint16_t(strip.size());
            // The byte offset of the tile's indices (two bytes an index), its first vertex, the
            // tile, and its highest local index, row² - 1.
            c.tileSubMeshes.push_back({uint32_t(indices.size() * 2), firstVertex, 0, uint16_t(k),
                                       uint16_t(row * row - 1)});
            indices.insert(indices.end(), strip.begin(), strip.end());
            TreeDesc tree;
            // A single-node tree spanning the tile's whole strip and its bounds.
            TreeNodeDesc node{0, count, count, 0, 0, {}};
            std::copy(bounds[k].begin(), bounds[k].end(), node.box.begin());
            tree.nodes.push_back(node);
            c.subTrees.push_back(tree);
            descriptor.entries.push_back({uint16_t(k), 0});
        }
        // Every chunk repeats the same box after all tiles. Its indices are local to the box, and
        // the sub-mesh records the highest index (23) and the strip length minus two, i.e. its 32
        // triangles, degenerate ones included.
        if (props) {
            std::vector<Vertex> box;
            std::vector<uint16_t> strip;
            PropBox(t.propSize, box, strip);
            c.propSubMeshes.push_back({uint32_t(indices.size() * 2), uint32_t(vertices.size()), 0,
                                       uint16_t(box.size() - 1), uint16_t(strip.size() - 2)});
            vertices.insert(vertices.end(), box.begin(), box.end());
            indices.insert(indices.end(), strip.begin(), strip.end());
            descriptor.entries.push_back({0, propMaterial});
        }
        c.levels.push_back(descriptor);
        // The indices are stored as raw 16-bit values in host order.
        Append(c.indices, indices.data(), indices.size());
        c.vertices = PackVertices(vertices);
    }

    if (props) {
        const uint32_t firstPlace = t.places.front().line;
        std::vector<PropLevelDesc> table;
        for (uint32_t level = 0; level < steps.size(); ++level)
            table.push_back(
                {uint16_t(tiles), uint16_t(tiles + 1), distances[level], std::max(firstPlace, lines[level])});
        out.propLevelTables = {table};
        out.propLevelTableLines = {firstPlace};
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        // Half the footprint's diagonal, so the bounds hold the box whatever its yaw.
        const float reach = 0.5f * std::sqrt(t.propSize[0] * t.propSize[0] + t.propSize[2] * t.propSize[2]);
        for (const TerrainPlace& place : t.places) {
            PropDesc p;
            // The base sits on the bilinear ground height, and places beyond the field take the
            // edge height.
            p.position = {place.x, field.At(place.x, place.z), place.z};
            // A yaw about y as a quaternion (0, sin θ/2, 0, cos θ/2) scaled to int16. For example,
            // 90° gives 45°, and both parts come to about 23170.
            const float half = place.degrees * kPi / 360.0f;
            p.rotation = {0, int16_t(std::lround(std::sin(half) * 32767.0f)), 0,
                          int16_t(std::lround(std::cos(half) * 32767.0f))};
            p.levelTable = 0;
            p.line = place.line;
            out.props.push_back(p);
            const float top[3] = {p.position[0] + reach, p.position[1] + t.propSize[1], p.position[2] + reach};
            const float bottom[3] = {p.position[0] - reach, p.position[1], p.position[2] - reach};
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], bottom[i]);
                hi[i] = std::max(hi[i], top[i]);
            }
        }
        const uint16_t n = uint16_t(t.places.size());
        // One root node over all places, bounded by the union of their boxes.
        TreeNodeDesc root{0, n, n, 0, 0, {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]}};
        out.propTree.nodes = {root};
        out.propTree.children.clear();
        out.propTree.line = firstPlace;
    }
    return true;
}

}  // namespace lsw
