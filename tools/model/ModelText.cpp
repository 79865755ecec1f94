// The text description of the model writer command, one directive a line,
// "#" to the end of a line a comment; lengths in model units, angles none:
//   set NAME                          the set's symbol (default "models")
//   model NAME                        starts a model; what follows belongs to it
//   material NAME                     a material slot of the model; a model
//                                     without one has the slot "lit"
//   bone NAME PARENT X Y Z            a bone of the model's skeleton at (X, Y, Z)
//                                     from its parent ("-" for none; a parent
//                                     is named before its children)
//   box SX SY SZ [OPTION...]          a box of that size centred on its place
//   sphere RADIUS SEGMENTS RINGS [OPTION...]
//   capsule RADIUS LENGTH SEGMENTS RINGS [OPTION...]   along y, RINGS even
//   grid WIDTH DEPTH NX NZ [OPTION...]                 in the xz plane, facing +y
//   collider sphere RADIUS X Y Z BONE
//   collider capsule RADIUS LENGTH X Y Z BONE          along y from (X, Y, Z)
//   cloth WIDTH HEIGHT NX NY [OPTION...]
//                                     a sheet of (NX + 1) x (NY + 1) particles
//                                     hanging in the xy plane from its top
//                                     edge (its place is that edge's middle);
//                                     the top row is held by the bone (the
//                                     first without one), the rest swings
// A shape's options:
//   at X Y Z                          its centre (default the origin)
//   material NAME|INDEX               its slot (default the model's first)
//   bone NAME                         rigid: the mesh follows that bone (a
//                                     shape of a model with bones that is
//                                     neither rigid nor skinned follows the
//                                     first bone)
//   skin BONE WEIGHT [BONE WEIGHT...] skinned (on the CPU) to up to four
//                                     bones, the weights summing to 1
//   gpu                               with skin: skinned by the vertex shader
//                                     (the palette mode) instead; its default
//                                     material is "litskin"
// A cloth's options are at, material (default "litcloth") and bone.
// Every shape becomes one mesh of its own geometry part with normals and
// texture coordinates, drawn by the model's one render item; a model with
// bones has a skeleton whose bone matrices undo the bones' rest places. A
// cloth becomes a cloth mesh on a part of its own (its texture coordinates
// there), drawn by the same item after the shapes: horizontal constraints
// in pass 0, vertical ones in pass 1.
// A malformed line is refused with its number.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/TextLines.h"

#include "model/ModelWriter.h"
#include "model/cloth/frModelCloth.h"
#include "model/skin/SkinEncoding.h"
#include "render/f3d/f3dFormat.h"

namespace mdw {

namespace {

constexpr uint8_t kTexcoordFormat = f3dFormat_R32G32f_In32;
constexpr uint16_t kCpuSkinned = 2;     // skinned on the CPU, layout 0
constexpr uint16_t kGpuSkinned = 1;     // static layout, blended by the vertex shader
constexpr uint32_t kMaxVertices = 65535;
// What the shapes of one description may hold together: the writer builds
// every part in memory.
constexpr uint32_t kMaxTotalVertices = 131072;
constexpr uint32_t kMaxBones = 255;
constexpr float kPi = 3.14159265f;

struct Vertex {
    float p[3], n[3], uv[2];
};
struct Geometry {
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
};

// Round to nearest; a carry out of the mantissa moves into the exponent.
uint16_t FloatToHalf(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint32_t sign = (x >> 16) & 0x8000u;
    const int32_t exponent = int32_t((x >> 23) & 0xFF) - 127 + 15;
    if (exponent <= 0) return uint16_t(sign);
    if (exponent >= 31) return uint16_t(sign | 0x7BFFu);
    const uint32_t h = (uint32_t(exponent) << 10) + (((x & 0x7FFFFFu) + 0x1000u) >> 13);
    return uint16_t(sign | (h >= 0x7C00u ? 0x7BFFu : h));
}

// Every shape's triangles are wound clockwise as seen from outside it (the
// side its normals face), so the lit effects' back-face culling drops the
// faces turned away from the camera.
void Quad(Geometry& g, const float c[3], const float u[3], const float v[3], const float n[3]) {
    const uint16_t base = uint16_t(g.vertices.size());
    for (int k = 0; k < 4; ++k) {
        const float a = (k == 1 || k == 2) ? 1.0f : -1.0f, b = k >= 2 ? 1.0f : -1.0f;
        Vertex x{};
        for (int i = 0; i < 3; ++i) {
            x.p[i] = c[i] + a * u[i] + b * v[i];
            x.n[i] = n[i];
        }
        x.uv[0] = (a + 1.0f) * 0.5f;
        x.uv[1] = (1.0f - b) * 0.5f;
        g.vertices.push_back(x);
    }
    for (uint16_t i : {0, 1, 2, 0, 2, 3}) g.indices.push_back(uint16_t(base + i));
}

Geometry Box(float sx, float sy, float sz) {
    Geometry g;
    const float h[3] = {sx * 0.5f, sy * 0.5f, sz * 0.5f};
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {1.0f, -1.0f}) {
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            float c[3] = {}, u[3] = {}, v[3] = {}, n[3] = {};
            c[axis] = side * h[axis];
            n[axis] = side;
            u[a] = side * h[a];  // the face's winding turns with its side
            v[b] = h[b];
            Quad(g, c, u, v, n);
        }
    return g;
}

// A sphere of rings x segments quads; with a length (a capsule along y,
// rings even) the equator ring is doubled, the upper half moved up and the
// lower half down by half of it, and the band between is the side.
Geometry Sphere(float radius, uint32_t segments, uint32_t rings, float length) {
    Geometry g;
    const bool capsule = length > 0.0f;
    const uint32_t rows = capsule ? rings + 1 : rings;
    g.vertices.reserve(size_t(rows + 1) * (segments + 1));
    g.indices.reserve(size_t(rows) * segments * 6);
    for (uint32_t r = 0; r <= rows; ++r) {
        const bool lower = capsule && r * 2 > rings;
        const float theta = kPi * float(lower ? r - 1 : r) / float(rings);
        const float y = std::cos(theta), s = std::sin(theta);
        const float shift = capsule ? (lower ? -0.5f * length : 0.5f * length) : 0.0f;
        for (uint32_t k = 0; k <= segments; ++k) {
            const float phi = 2.0f * kPi * float(k) / float(segments);
            Vertex x{};
            x.n[0] = s * std::cos(phi);
            x.n[1] = y;
            x.n[2] = s * std::sin(phi);
            for (int i = 0; i < 3; ++i) x.p[i] = radius * x.n[i];
            x.p[1] += shift;
            x.uv[0] = float(k) / float(segments);
            x.uv[1] = float(r) / float(rows);
            g.vertices.push_back(x);
        }
    }
    const uint32_t row = segments + 1;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t k = 0; k < segments; ++k) {
            const uint16_t a = uint16_t(r * row + k), b = uint16_t(a + 1), c = uint16_t(a + row), d = uint16_t(c + 1);
            for (uint16_t i : {a, b, c, b, d, c}) g.indices.push_back(i);
        }
    return g;
}

Geometry Grid(float width, float depth, uint32_t nx, uint32_t nz) {
    Geometry g;
    g.vertices.reserve(size_t(nx + 1) * (nz + 1));
    g.indices.reserve(size_t(nx) * nz * 6);
    for (uint32_t z = 0; z <= nz; ++z)
        for (uint32_t x = 0; x <= nx; ++x) {
            Vertex v{};
            v.uv[0] = float(x) / float(nx);
            v.uv[1] = float(z) / float(nz);
            v.p[0] = (v.uv[0] - 0.5f) * width;
            v.p[2] = (v.uv[1] - 0.5f) * depth;
            v.n[1] = 1.0f;
            g.vertices.push_back(v);
        }
    const uint32_t row = nx + 1;
    for (uint32_t z = 0; z < nz; ++z)
        for (uint32_t x = 0; x < nx; ++x) {
            const uint16_t a = uint16_t(z * row + x), b = uint16_t(a + 1), c = uint16_t(a + row), d = uint16_t(c + 1);
            for (uint16_t i : {a, c, b, b, c, d}) g.indices.push_back(i);
        }
    return g;
}

struct Bone {
    std::string name;
    int parent;
    float local[3], model[3];
};

struct ModelState {
    ModelDesc desc;
    std::vector<Bone> bones;
    std::vector<Geometry> shapes;  // per mesh
    std::vector<DrawDesc> clothDraws;
    bool anyMaterial = false;
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
};

class Parser : toolio::TextLineParser {
public:
    Parser(SetDesc& d, std::string& n, std::string& e) : TextLineParser(e), set(d), setName(n) {}

    bool Run(const std::string& text) {
        setName = "models";
        if (!EachLine(text, [this] { return Line(); })) return false;
        if (!Finish()) return false;
        if (set.models.empty()) return Fail("no model");
        return true;
    }

private:
    bool Positive(size_t i, float* out) {
        if (!Float(i, out)) return false;
        if (!(*out > 0.0f)) return Fail("size " + words[i] + " is not positive");
        return true;
    }
    int FindBone(const std::string& name) const {
        for (size_t i = 0; model && i < model->bones.size(); ++i)
            if (model->bones[i].name == name) return int(i);
        return -1;
    }
    bool NeedModel() { return model ? true : Fail(words[0] + " outside a model"); }

    bool Line() {
        const std::string& d = words[0];
        if (d == "set") {
            if (words.size() != 2) return Fail("set takes a name");
            setName = words[1];
            return true;
        }
        if (d == "model") {
            if (words.size() != 2) return Fail("model takes a name");
            if (!Finish()) return false;
            for (const ModelDesc& m : set.models)
                if (m.name == words[1]) return Fail("model " + words[1] + " named twice");
            current = ModelState{};
            current.desc.name = words[1];
            model = &current;
            return true;
        }
        if (!NeedModel()) return false;
        if (d == "material") {
            if (words.size() != 2) return Fail("material takes a name");
            if (!model->shapes.empty() || !model->desc.cloths.empty())
                return Fail("materials come before the shapes");
            if (model->desc.slots.size() >= 255) return Fail("too many materials");
            model->desc.slots.push_back({words[1], 0, 0});
            model->anyMaterial = true;
            return true;
        }
        if (d == "bone") return BoneLine();
        if (d == "collider") return ColliderLine();
        if (d == "box" || d == "sphere" || d == "capsule" || d == "grid") return ShapeLine();
        if (d == "cloth") return ClothLine();
        return Fail("unknown directive " + d);
    }

    bool BoneLine() {
        if (words.size() != 6) return Fail("bone takes a name, a parent and three numbers");
        if (!model->shapes.empty() || !model->desc.cloths.empty()) return Fail("bones come before the shapes");
        if (FindBone(words[1]) >= 0) return Fail("bone " + words[1] + " named twice");
        if (model->bones.size() >= kMaxBones) return Fail("too many bones");
        Bone b{words[1], -1, {}, {}};
        if (words[2] != "-") {
            b.parent = FindBone(words[2]);
            if (b.parent < 0) return Fail("unknown bone " + words[2]);
        }
        for (int i = 0; i < 3; ++i) {
            if (!Float(3 + i, &b.local[i])) return false;
            b.model[i] = b.local[i] + (b.parent >= 0 ? model->bones[b.parent].model[i] : 0.0f);
        }
        model->bones.push_back(b);
        return true;
    }

    bool ColliderLine() {
        if (words.size() < 2) return Fail("collider takes a kind");
        const bool capsule = words[1] == "capsule";
        if (!capsule && words[1] != "sphere") return Fail("unknown collider " + words[1]);
        const size_t bone = capsule ? 7 : 6;
        if (words.size() != bone + 1) return Fail("wrong number of collider values");
        float radius, length = 0.0f, at[3];
        if (!Positive(2, &radius) || (capsule && !Positive(3, &length))) return false;
        for (int i = 0; i < 3; ++i)
            if (!Float((capsule ? 4 : 3) + i, &at[i])) return false;
        const int b = FindBone(words[bone]);
        if (b < 0) return Fail("unknown bone " + words[bone]);
        if (capsule) {
            CapsuleDesc c;
            std::memcpy(c.start, at, sizeof at);
            c.radius = radius;
            c.length = length;
            c.bone = uint32_t(b);
            model->desc.capsules.push_back(c);
        } else {
            SphereDesc s;
            std::memcpy(s.centre, at, sizeof at);
            s.radius = radius;
            s.bone = uint32_t(b);
            model->desc.spheres.push_back(s);
        }
        return true;
    }

    bool ShapeLine() {
        const std::string& kind = words[0];
        Geometry g;
        size_t at = 1;
        if (kind == "box") {
            float s[3];
            for (int i = 0; i < 3; ++i)
                if (!Positive(1 + i, &s[i])) return false;
            g = Box(s[0], s[1], s[2]);
            at = 4;
        } else if (kind == "sphere" || kind == "capsule") {
            const bool capsule = kind == "capsule";
            float radius, length = 0.0f;
            uint32_t segments, rings;
            if (!Positive(1, &radius) || (capsule && !Positive(2, &length))) return false;
            at = capsule ? 3 : 2;
            if (!Count(at, 3, 128, &segments) || !Count(at + 1, 2, 128, &rings)) return false;
            if (capsule && rings % 2) return Fail("a capsule's ring count is even");
            g = Sphere(radius, segments, rings, length);
            at += 2;
        } else {
            float width, depth;
            uint32_t nx, nz;
            if (!Positive(1, &width) || !Positive(2, &depth) || !Count(3, 1, 250, &nx) || !Count(4, 1, 250, &nz))
                return false;
            g = Grid(width, depth, nx, nz);
            at = 5;
        }
        if (g.vertices.size() > kMaxVertices) return Fail("too many vertices");
        if (g.vertices.size() > kMaxTotalVertices - totalVertices)
            return Fail("the shapes hold more than " + std::to_string(kMaxTotalVertices) + " vertices in all");
        totalVertices += uint32_t(g.vertices.size());

        float centre[3] = {};
        uint32_t slot = 0;
        bool slotGiven = false, gpu = false;
        int rigid = -1;
        std::vector<std::pair<int, float>> skin;
        while (at < words.size()) {
            const SharedOption shared = ReadSharedOption(at, centre, slot, slotGiven, rigid);
            if (shared == SharedOption::kBad) return false;
            if (shared == SharedOption::kRead) continue;
            const std::string& option = words[at];
            if (option == "gpu") {
                gpu = true;
                ++at;
            } else if (option == "skin") {
                ++at;
                while (at + 1 < words.size() && FindBone(words[at]) >= 0) {
                    float w;
                    if (!Float(at + 1, &w)) return false;
                    if (!(w >= 0.0f)) return Fail("negative weight " + words[at + 1]);
                    skin.push_back({FindBone(words[at]), w});
                    at += 2;
                }
                if (skin.empty()) return Fail(at < words.size() ? "unknown bone " + words[at] : "skin takes bones");
                if (skin.size() > 4) return Fail("more than four bones");
                float sum = 0.0f;
                for (const auto& s : skin) sum += s.second;
                if (std::fabs(sum - 1.0f) > 1e-3f) return Fail("weights sum to " + std::to_string(sum) + ", not 1");
            } else {
                return Fail("unknown option " + option);
            }
        }
        if (rigid >= 0 && !skin.empty()) return Fail("a shape is rigid or skinned, not both");
        if (gpu && skin.empty()) return Fail("gpu needs skin");
        if (gpu && !slotGiven) slot = DefaultSlot("litskin");
        for (Vertex& v : g.vertices)
            for (int i = 0; i < 3; ++i) {
                v.p[i] += centre[i];
                if (v.p[i] < model->lo[i]) model->lo[i] = v.p[i];
                if (v.p[i] > model->hi[i]) model->hi[i] = v.p[i];
            }
        Emit(g, slot, rigid, skin, gpu);
        return true;
    }

    // The options a shape and a cloth share, at words[at]: "at X Y Z" (into
    // place), "material M" and "bone B". kRead moves at past the option;
    // kBad reports its bad value; kOther leaves at on an option of the line's
    // own.
    enum class SharedOption { kRead, kOther, kBad };
    SharedOption ReadSharedOption(size_t& at, float (&place)[3], uint32_t& slot, bool& slotGiven, int& bone) {
        const std::string& option = words[at];
        if (option == "at") {
            for (int i = 0; i < 3; ++i)
                if (!Float(at + 1 + i, &place[i])) return SharedOption::kBad;
            at += 4;
        } else if (option == "material") {
            if (at + 1 >= words.size()) {
                Fail("material takes a name or an index");
                return SharedOption::kBad;
            }
            if (!Slot(words[at + 1], &slot)) return SharedOption::kBad;
            slotGiven = true;
            at += 2;
        } else if (option == "bone") {
            if (at + 1 >= words.size()) {
                Fail("bone takes a name");
                return SharedOption::kBad;
            }
            bone = FindBone(words[at + 1]);
            if (bone < 0) {
                Fail("unknown bone " + words[at + 1]);
                return SharedOption::kBad;
            }
            at += 2;
        } else {
            return SharedOption::kOther;
        }
        return SharedOption::kRead;
    }

    bool ClothLine() {
        float width, height;
        uint32_t nx, ny;
        if (words.size() < 5) return Fail("cloth takes a width, a height and two counts");
        if (!Positive(1, &width) || !Positive(2, &height) || !Count(3, 1, 64, &nx) || !Count(4, 1, 64, &ny))
            return false;
        const uint32_t w = nx + 1, h = ny + 1;
        if (w * h > kMaxTotalVertices - totalVertices)
            return Fail("the shapes hold more than " + std::to_string(kMaxTotalVertices) + " vertices in all");
        totalVertices += w * h;
        float top[3] = {};
        uint32_t slot = 0;
        bool slotGiven = false;
        int bone = 0;
        for (size_t at = 5; at < words.size();) {
            const SharedOption shared = ReadSharedOption(at, top, slot, slotGiven, bone);
            if (shared == SharedOption::kBad) return false;
            if (shared == SharedOption::kOther) return Fail("unknown option " + words[at]);
        }
        if (!slotGiven) slot = DefaultSlot("litcloth");

        // Particle (i, j) is j * w + i: the top row first, so the held
        // particles lead.
        auto id = [w](uint32_t i, uint32_t j) { return uint16_t(j * w + i); };
        const float dx = width / float(nx), dy = height / float(ny);
        std::vector<frClothSkinRecord> skins;
        std::vector<frClothVertexFrame> frames;
        PartDesc part;
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) {
                frClothSkinRecord r{};
                r.bone[0] = uint8_t(bone);
                r.weight[0] = 255;
                r.bind[0] = top[0] - 0.5f * width + float(i) * dx;
                r.bind[1] = top[1] - float(j) * dy;
                r.bind[2] = top[2];
                for (int k = 0; k < 3; ++k) {
                    model->lo[k] = std::min(model->lo[k], r.bind[k]);
                    model->hi[k] = std::max(model->hi[k], r.bind[k]);
                }
                skins.push_back(r);
                // Every frame spans the quad at or before its particle, so
                // the normal (across x down) keeps one side over the whole
                // sheet; the tangent runs across it.
                const uint32_t qi = std::min(i, nx - 1), qj = std::min(j, ny - 1);
                frClothVertexFrame f{};
                f.p = id(i, j);
                f.a = id(qi, qj);
                f.b = id(qi + 1, qj);
                f.c = id(qi, qj + 1);
                const uint8_t normal[4] = {127, 127, 254, 127}, tangent[4] = {127, 254, 127, 254};
                std::memcpy(f.normal, normal, 4);
                std::memcpy(f.tangent, tangent, 4);
                frames.push_back(f);
                const float uv[2] = {float(i) / float(nx), float(j) / float(ny)};
                Append(part.vertices, uv, 8);
            }
        // Constraints between neighbours; one from the held row moves only
        // its free end (a is the held one), and two held ones need none.
        std::vector<frClothConstraint> across, down;
        for (uint32_t j = 1; j < h; ++j)
            for (uint32_t i = 0; i + 1 < w; ++i) across.push_back({id(i, j), id(i + 1, j), dx, 0.5f});
        for (uint32_t j = 0; j + 1 < h; ++j)
            for (uint32_t i = 0; i < w; ++i) down.push_back({id(i, j), id(i, j + 1), dy, j ? 0.5f : 0.0f});

        ClothDesc c;
        c.part = uint32_t(set.parts.size());
        c.decl = 0;
        c.itemMask = 1;
        c.frames = w * h;
        c.anchored = uint16_t(w);
        c.simulated = uint16_t(w * ny);
        c.constraints[0] = uint32_t(across.size());
        c.constraints[1] = uint32_t(down.size());
        // Neighbouring constraints share particles, so none is solved in a
        // group of eight (a group reads all its particles before it writes).
        c.grouped[0] = c.grouped[1] = 0;
        c.stiffness[0] = c.stiffness[1] = 1.0f;
        c.damping = 0.2f;
        c.gain = 1.0f;
        c.windResponse = 1.0f;
        c.iterations = 4;
        Append(c.frameData, frames.data(), frames.size() * sizeof(frClothVertexFrame));
        Append(c.skinData, skins.data(), skins.size() * sizeof(frClothSkinRecord));
        const std::vector<float> ones(c.simulated, 1.0f);
        Append(c.followData, ones.data(), ones.size() * 4);
        Append(c.collisionData, ones.data(), ones.size() * 4);
        Append(c.constraintData, across.data(), across.size() * sizeof(frClothConstraint));
        Append(c.constraintData, down.data(), down.size() * sizeof(frClothConstraint));
        for (uint32_t j = 0; j < ny; ++j)
            for (uint32_t i = 0; i < nx; ++i) {
                const uint16_t a = id(i, j), b = id(i + 1, j), d = id(i, j + 1), e = id(i + 1, j + 1);
                c.indices.insert(c.indices.end(), {a, d, b, b, d, e});
            }
        set.parts.push_back(part);
        model->clothDraws.push_back({uint16_t(slot), uint16_t(model->desc.cloths.size())});
        model->desc.cloths.push_back(std::move(c));
        return true;
    }

    // The slot of that material, added when the model has none of it.
    uint32_t DefaultSlot(const std::string& material) {
        if (!model->anyMaterial && model->desc.slots.empty()) model->desc.slots = {{"lit", 0, 0}};
        for (size_t i = 0; i < model->desc.slots.size(); ++i)
            if (model->desc.slots[i].material == material) return uint32_t(i);
        model->desc.slots.push_back({material, 0, 0});
        model->anyMaterial = true;
        return uint32_t(model->desc.slots.size() - 1);
    }
    bool Slot(const std::string& word, uint32_t* slot) {
        if (!model->anyMaterial) model->desc.slots = {{"lit", 0, 0}};
        for (size_t i = 0; i < model->desc.slots.size(); ++i)
            if (model->desc.slots[i].material == word) {
                *slot = uint32_t(i);
                return true;
            }
        char* end = nullptr;
        const long index = std::strtol(word.c_str(), &end, 10);
        if (!end || *end || word.empty()) return Fail("unknown material " + word);
        if (index < 0 || size_t(index) >= model->desc.slots.size())
            return Fail("material index " + word + " out of range");
        *slot = uint32_t(index);
        return true;
    }

    // One mesh on a part of its own: static layout vertices (half position,
    // packed normal, then the float2 texture coordinate of declaration 0),
    // or, skinned, packed source vertices with the coordinates alone in the
    // part's vertex buffer.
    void Emit(const Geometry& g, uint32_t slot, int rigid, const std::vector<std::pair<int, float>>& skin, bool gpu) {
        PartDesc part;
        MeshDesc mesh;
        mesh.part = uint32_t(set.parts.size());
        mesh.decl = 0;
        mesh.vertexCount = uint32_t(g.vertices.size());
        mesh.itemMask = 1;
        mesh.indices = g.indices;
        mesh.sections.push_back({uint32_t(g.indices.size() / 3), -1, 0});
        mesh.rigidBone = uint16_t(rigid >= 0 ? rigid : 0);
        uint8_t indices[4] = {}, weights[4] = {};
        uint8_t highest = 0;
        if (!skin.empty()) {
            uint32_t total = 0;
            for (size_t k = 0; k < skin.size(); ++k) {
                indices[k] = uint8_t(skin[k].first);
                weights[k] = uint8_t(std::lround(skin[k].second * 255.0f));
                total += weights[k];
                if (indices[k] > highest) highest = indices[k];
            }
            weights[0] = uint8_t(weights[0] + 255 - int(total));  // the bytes sum to 255
        }
        // 28 bytes a vertex skinned on the graphics device, 8 (the texture
        // coordinate) beside a CPU-skinned record, 20 otherwise.
        part.vertices.reserve(g.vertices.size() * (gpu ? 28 : !skin.empty() ? 8 : 20));
        if (gpu) {
            // The palette upload spans the sections' first bones: an empty
            // last section starting at the highest bone takes them all.
            mesh.flags = kGpuSkinned;
            mesh.decl = GpuDecl();
            if (highest) mesh.sections.push_back({mesh.sections[0].end, -1, highest});
            for (const Vertex& v : g.vertices) {
                const uint16_t h[4] = {FloatToHalf(v.p[0]), FloatToHalf(v.p[1]), FloatToHalf(v.p[2]), FloatToHalf(1.0f)};
                Append(part.vertices, h, 8);
                uint8_t n[4];
                const float n4[4] = {v.n[0], v.n[1], v.n[2], 0.0f};
                SkinEncodeUnitVector(n4, n);
                part.vertices.insert(part.vertices.end(), n, n + 4);
                Append(part.vertices, indices, 4);
                Append(part.vertices, weights, 4);
                Append(part.vertices, v.uv, 8);
            }
        } else if (!skin.empty()) {
            mesh.flags = kCpuSkinned;
            mesh.ungrouped = 1;
            mesh.batches.push_back(Batch(mesh.vertexCount));
            for (const Vertex& v : g.vertices) {
                uint8_t record[24] = {};
                std::memcpy(record, indices, 4);
                std::memcpy(record + 4, weights, 4);
                const uint16_t h[4] = {FloatToHalf(v.p[0]), FloatToHalf(v.p[1]), FloatToHalf(v.p[2]), FloatToHalf(1.0f)};
                std::memcpy(record + 8, h, 8);
                const float n[4] = {v.n[0], v.n[1], v.n[2], 0.0f};
                SkinEncodeUnitVector(n, record + 16);
                mesh.packed.insert(mesh.packed.end(), record, record + 24);
                Append(part.vertices, v.uv, 8);
            }
        } else {
            for (const Vertex& v : g.vertices) {
                const uint16_t h[4] = {FloatToHalf(v.p[0]), FloatToHalf(v.p[1]), FloatToHalf(v.p[2]), FloatToHalf(1.0f)};
                Append(part.vertices, h, 8);
                uint8_t n[4];
                const float n4[4] = {v.n[0], v.n[1], v.n[2], 0.0f};
                SkinEncodeUnitVector(n4, n);
                part.vertices.insert(part.vertices.end(), n, n + 4);
                Append(part.vertices, v.uv, 8);
            }
        }
        set.parts.push_back(part);
        model->desc.draws.push_back({uint16_t(slot), uint16_t(model->desc.meshes.size())});
        model->desc.meshes.push_back(std::move(mesh));
        model->shapes.push_back(std::move(g));
    }
    // Declaration 1, made on first use: the blend indices and weights (four
    // bytes each, read as n / 255) and the texture coordinate.
    uint32_t GpuDecl() {
        if (set.decls.size() < 2)
            set.decls.push_back({{{"blendindices", 0, f3dFormat_R8G8B8A8un_In8},
                                  {"blendweight", 0, f3dFormat_R8G8B8A8un_In8},
                                  {"texcoord", 0, kTexcoordFormat}}});
        return 1;
    }
    static void Append(std::vector<uint8_t>& out, const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }

    // Closes the open model: its slots, item, sphere and skeleton.
    bool Finish() {
        if (!model) return true;
        ModelDesc& m = model->desc;
        if (!model->anyMaterial && m.slots.empty()) m.slots = {{"lit", 0, 0}};
        const uint16_t draws = uint16_t(m.draws.size());
        m.draws.insert(m.draws.end(), model->clothDraws.begin(), model->clothDraws.end());
        m.items = {{0, uint16_t(model->bones.size()), 0, draws, draws, uint16_t(m.draws.size())}};
        if (model->lo[0] <= model->hi[0]) {
            float r = 0.0f;
            for (int i = 0; i < 3; ++i) {
                m.sphere[i] = 0.5f * (model->lo[i] + model->hi[i]);
                r += 0.25f * (model->hi[i] - model->lo[i]) * (model->hi[i] - model->lo[i]);
            }
            m.sphere[3] = std::sqrt(r);
        }
        if (!model->bones.empty()) {
            SkeletonDesc s;
            s.matrices = true;
            for (const Bone& b : model->bones) {
                s.bones.push_back(b.name);
                s.parents.push_back(b.parent < 0 ? 255 : uint8_t(b.parent));
                for (float f : {b.local[0], b.local[1], b.local[2], 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}) s.bind.push_back(f);
                // The bone's matrix undoes its rest place: the identity with
                // the negated model-space position in the translation row.
                for (int e = 0; e < 16; ++e)
                    s.boneMatrices.push_back(e % 5 == 0 ? 1.0f : (e >= 12 && e < 15 ? -b.model[e - 12] : 0.0f));
            }
            m.skeleton = s;
        }
        set.models.push_back(m);
        model = nullptr;
        return true;
    }

    SetDesc& set;
    std::string& setName;
    ModelState current;
    ModelState* model = nullptr;
    uint32_t totalVertices = 0;  // of every shape so far
};

}  // namespace

bool ParseModelText(const std::string& text, SetDesc& desc, std::string& setName, std::string& error) {
    desc = SetDesc{};
    desc.decls.push_back({{{"texcoord", 0, kTexcoordFormat}}});
    Parser parser(desc, setName, error);
    return parser.Run(text);
}

}  // namespace mdw
