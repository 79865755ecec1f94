// Model-set descriptions the model-set tests share: a full set touching
// every record kind (two parts, two models, cloth, colliders, a skeleton
// with a blob) and small helpers.
#pragma once
#include <cstdint>
#include <vector>

#include "model/ModelWriter.h"
#include "render/f3d/f3dFormat.h"

namespace model_test {

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 13 + (i >> 3));
    return v;
}

// A skinned mesh (layout of `flags`) of `vertices` vertices on `part`, with
// one section, one batch and the group counts adding up.
inline mdw::MeshDesc SkinnedMesh(uint32_t part, uint32_t decl, uint16_t flags, uint32_t vertices) {
    mdw::MeshDesc m;
    m.part = part;
    m.decl = decl;
    m.flags = flags;
    m.vertexCount = vertices;
    m.groupCounts[0] = uint16_t(vertices);
    m.sections.push_back({vertices / 3, -1, 0});
    m.batches.push_back(mdw::Batch(vertices));
    for (uint32_t i = 0; i < vertices; ++i) m.indices.push_back(uint16_t(i));
    return m;
}

inline mdw::SkeletonDesc FourBones() {
    mdw::SkeletonDesc s;
    s.bones = {"root", "spine", "head", "tail"};
    s.parents = {255, 0, 1, 0};
    s.flags = {"hat", "cape"};
    s.groups = {"face"};
    s.ranges = {0, 2};
    s.targets = {"smile", "frown"};
    s.entries = {"socket"};
    s.matrices = true;
    s.bitArrays = true;
    s.blobTrailing = 5u;
    return s;
}

// Two parts and two models: model 0 draws four meshes and two cloth meshes
// from both parts, with a skeleton, colliders, alternates and a blob;
// model 1 has one material slot without alternates and nothing else.
inline mdw::SetDesc FullSet() {
    mdw::SetDesc d;
    d.decls.push_back({{{"texcoord", 0, f3dFormat_R32G32f_In32}}});
    d.decls.push_back({{{"texcoord", 1, f3dFormat_R32G32f_In32}, {"color", 0, f3dFormat_B8G8R8A8un_In32}}});
    d.parts.push_back({Pattern(20, 1), {7, 8, 9}, Pattern(96, 2)});
    d.parts.push_back({{}, {}, Pattern(64, 3)});
    mdw::ModelDesc m;
    m.name = "hero";
    m.slots = {{"skin", 1, 1}, {"cloth", -2, 3}};
    m.extra = {1, 0, 0};
    m.items = {{0, 4, 0, 3, 4, 6}, {1, 3, 3, 4, 6, 6}, {0, 0, 4, 4, 4, 4}};
    m.draws = {{0, 0}, {1, 1}, {0, 2}, {1, 3}, {1, 0}, {0, 1}};
    // Meshes 0 and 1 share declaration and bits 0-4; mesh 2 differs in bit 4;
    // mesh 3 in bit 5 only.
    m.meshes.push_back(SkinnedMesh(0, 0, 2, 6));
    m.meshes.push_back(SkinnedMesh(1, 0, 2, 3));
    m.meshes.push_back(SkinnedMesh(0, 0, 2 | 16, 3));
    m.meshes.push_back(SkinnedMesh(1, 0, 2 | 32, 3));
    m.meshes[0].batches = {mdw::Batch(3), {6, 0, {{1, {{2, 1}}}}, 1.0f}};
    m.meshes[0].sections = {{1, 0, 1}, {2, -1, 2}};
    mdw::ClothDesc cloth;
    cloth.part = 1;
    cloth.decl = 1;
    cloth.frames = 4;
    cloth.anchored = 2;
    cloth.simulated = 3;
    cloth.constraints[0] = 2;
    cloth.tensionLinks = 1;
    cloth.indices = {0, 1, 2};
    m.cloths = {cloth, cloth};
    m.capsules.push_back({});
    m.capsules.back().bone = 3;
    m.spheres.push_back({});
    m.spheres.back().bone = 1;
    m.skeleton = FourBones();
    m.blobTrailing = 9u;
    d.models.push_back(m);
    mdw::ModelDesc plain;
    plain.name = "prop";
    plain.slots = {{"stone", 0, 0x80}};  // bit 7 is not part of the end
    d.models.push_back(plain);
    return d;
}

}  // namespace model_test
